// What the desktop says about locking, heard on D-Bus: logind on the system
// bus (the Lock signal of this program's session, the manager's
// PrepareForSleep) and the screen savers' ActiveChanged on the session bus.
// It only listens and reports; what locks, and when, is SystemLockWatch's.
// Where there is no bus or no such service it reports nothing.
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <functional>

class QDBusPendingCallWatcher;

namespace lockwren::gui {

class SystemLockSource : public QObject {
    Q_OBJECT

  public:
    explicit SystemLockSource(QObject* parent);

    // Asks logind to hold the machine's sleep until let go; `still_wanted`,
    // asked when the answer comes, drops a delay no longer needed.
    void take_sleep_delay(std::function<bool()> still_wanted);
    void let_go_of_sleep_delay();
    bool holds_sleep_delay() const { return sleep_delay_.isValid(); }

  Q_SIGNALS:
    // The session locked, or its screen saver started.
    void session_locked();
    // The machine is about to sleep.
    void going_to_sleep();

  private Q_SLOTS:
    void on_session_lock();
    void on_prepare_for_sleep(bool going_to_sleep);
    void on_screen_saver_active(bool active);

  private:
    void find_session();
    void on_session_found(QDBusPendingCallWatcher* call, bool by_id);

    QDBusConnection system_;
    QDBusConnection session_bus_;
    bool delay_requested_ = false;
    QDBusUnixFileDescriptor sleep_delay_;
};

}  // namespace lockwren::gui
