#include <QApplication>

#include "gui/app.h"
#include "gui/ui_util.h"

int main(int argc, char** argv) {
    // The program takes no command-line arguments: only its own name reaches Qt.
    int qt_argc = argc > 0 ? 1 : 0;
    QApplication application(qt_argc, argv);
    QApplication::setStyle(new lockwren::gui::StarMaskStyle);
    lockwren::gui::App window;
    window.show();
    return QApplication::exec();
}
