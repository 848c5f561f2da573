// Locks the window when the desktop session locks or the machine is about to sleep.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <functional>

#include "gui/system_lock_source.h"

namespace lockwren::gui {

// The window's policy on the desktop's locks: each report of its
// SystemLockSource (the session locked, the machine about to sleep) calls
// `lock_now` while the vault is open. While it is open it also has the source
// hold logind's sleep delay lock, so that the lock and its wipe are done
// before the machine sleeps; the lock is let go once they are.
//
// `lock_now` runs only from the window's own event loop, never inside a
// dialog's: a question or error box open at that moment is answered as Cancel
// would answer it and an open menu is closed, while the entry dialog is left to
// the user, so that nothing typed there is lost; the lock follows as soon as it
// closes (after its Save, if that was the answer). Before a sleep the delay
// lock is let go at once in that case, as the user may be long in coming back.
class SystemLockWatch : public QObject {
  public:
    SystemLockWatch(QObject* parent, std::function<void()> lock_now);
    ~SystemLockWatch() override;

    // The window tells of each change: the vault opened, the vault locked.
    void unlocked();
    void locked();

    // What every desktop signal ends in: the lock, now or once the window is
    // back in its own event loop.
    void request_lock();
    bool lock_pending() const { return pending_; }
    bool holds_sleep_delay() const { return source_->holds_sleep_delay(); }
    SystemLockSource& source() { return *source_; }

  private:
    void on_going_to_sleep();
    void try_lock();
    void on_about_to_block();
    void dismiss_questions();
    static bool in_nested_loop();

    std::function<void()> lock_now_;
    SystemLockSource* source_;
    bool unlocked_ = false;
    bool pending_ = false;
    // Counts unlocks, so that a release queued at a lock is dropped when an
    // unlock came first.
    unsigned generation_ = 0;
    QMetaObject::Connection idle_watch_;
};

}  // namespace lockwren::gui
