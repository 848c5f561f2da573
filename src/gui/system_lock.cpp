#include "gui/system_lock.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <utility>

namespace lockwren::gui {

SystemLockWatch::SystemLockWatch(QObject* parent, std::function<void()> lock_now)
    : QObject(parent), lock_now_(std::move(lock_now)), source_(new SystemLockSource(this)) {
    connect(source_, &SystemLockSource::session_locked, this, &SystemLockWatch::request_lock);
    connect(source_, &SystemLockSource::going_to_sleep, this, &SystemLockWatch::on_going_to_sleep);
}

SystemLockWatch::~SystemLockWatch() {
    if (idle_watch_) disconnect(idle_watch_);
}

void SystemLockWatch::unlocked() {
    unlocked_ = true;
    pending_ = false;
    if (idle_watch_) disconnect(idle_watch_);
    ++generation_;
    // Locked (or about to sleep) while logind's answer was on its way: the
    // delay is not kept.
    source_->take_sleep_delay([this] { return unlocked_ && !pending_; });
}

void SystemLockWatch::locked() {
    unlocked_ = false;
    pending_ = false;
    if (idle_watch_) disconnect(idle_watch_);
    // Let go once the screens the lock dropped are deleted, which the event
    // loop does first; an unlock before then keeps the delay lock it holds.
    QTimer::singleShot(0, this, [this, generation = generation_] {
        if (generation == generation_ && !unlocked_) source_->let_go_of_sleep_delay();
    });
}

void SystemLockWatch::on_going_to_sleep() {
    request_lock();
    // The boxes are gone and the lock follows within the event loop's next
    // turn; the entry dialog, still open, waits for the user, and the sleep
    // need not wait for that.
    if (pending_ && QApplication::activeModalWidget()) source_->let_go_of_sleep_delay();
}

void SystemLockWatch::request_lock() {
    if (!unlocked_) return;
    pending_ = true;
    dismiss_questions();
    try_lock();
}

bool SystemLockWatch::in_nested_loop() {
    // The program's own loop is the first; a dialog or message box runs a
    // second, whose caller expects the screen it started from still there.
    return QThread::currentThread()->loopLevel() > 1;
}

void SystemLockWatch::try_lock() {
    if (!pending_ || !unlocked_) return;
    if (in_nested_loop()) {
        if (!idle_watch_) {
            idle_watch_ = connect(QAbstractEventDispatcher::instance(),
                                  &QAbstractEventDispatcher::aboutToBlock, this,
                                  &SystemLockWatch::on_about_to_block);
        }
        return;
    }
    if (idle_watch_) disconnect(idle_watch_);
    pending_ = false;
    lock_now_();
}

// Called each time an event loop has nothing left to do. Only looks: the
// lock, and the dismissing of a box opened meanwhile (a "Save failed" after
// the entry dialog's Save), run as events of their own.
void SystemLockWatch::on_about_to_block() {
    if (!pending_) return;
    if (!in_nested_loop()) {
        disconnect(idle_watch_);
        QTimer::singleShot(0, this, &SystemLockWatch::try_lock);
        return;
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget* window : windows) {
        if ((qobject_cast<const QMessageBox*>(window) || qobject_cast<const QMenu*>(window)) &&
            window->isVisible()) {
            QTimer::singleShot(0, this, [this] {
                if (pending_) dismiss_questions();
            });
            return;
        }
    }
}

// A question or error box is answered as Cancel (or its only button) would
// answer it, and a menu closed without a choice.
void SystemLockWatch::dismiss_questions() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (!window->isVisible()) continue;
        if (auto* box = qobject_cast<QMessageBox*>(window)) {
            box->reject();
        } else if (auto* menu = qobject_cast<QMenu*>(window)) {
            menu->close();
        }
    }
}

}  // namespace lockwren::gui
