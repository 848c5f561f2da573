// Answering the program's modal windows from a widget test: each helper acts
// once the window is shown, from the event loop the window runs.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

// Runs `act` on the next modal window of type T once it is shown.
template <typename T = QDialog>
void when_modal(std::function<void(QWidget*)> act) {
    QTimer::singleShot(0, [act] {
        QWidget* w = QApplication::activeModalWidget();
        if (!qobject_cast<T*>(w)) {
            when_modal<T>(act);
            return;
        }
        act(w);
    });
}

// The message box that follows the modal window now opening (the entry
// dialog, say): `box` receives "title|text" and the box is accepted.
inline void catch_box_after_dialog(QString& box) {
    QTimer::singleShot(0, [&box] {
        when_modal<QMessageBox>([&box](QWidget* w) {
            auto* m = static_cast<QMessageBox*>(w);
            box = m->windowTitle() + "|" + m->text();
            m->accept();
        });
    });
}
