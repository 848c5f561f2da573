// The smallest Qt Widgets program that shows a window: the reference that the
// program's own start-up time is compared with.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("reference"));
    label.resize(640, 420);
    label.show();
    return QApplication::exec();
}
