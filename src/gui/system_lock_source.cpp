#include "gui/system_lock_source.h"

#include <unistd.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <utility>

namespace lockwren::gui {

namespace {

const QString LOGIN1 = QStringLiteral("org.freedesktop.login1");
const QString MANAGER_PATH = QStringLiteral("/org/freedesktop/login1");
const QString MANAGER = QStringLiteral("org.freedesktop.login1.Manager");
const QString SESSION = QStringLiteral("org.freedesktop.login1.Session");
// KDE and most other desktops send the first, GNOME the second; each under
// an object path of its own choosing, so any path is heard.
const QString SCREEN_SAVERS[] = {QStringLiteral("org.freedesktop.ScreenSaver"),
                                 QStringLiteral("org.gnome.ScreenSaver")};

}  // namespace

SystemLockSource::SystemLockSource(QObject* parent)
    : QObject(parent),
      system_(QDBusConnection::systemBus()),
      session_bus_(QDBusConnection::sessionBus()) {
    // QDBusConnection takes its receivers by slot signature only.
    if (system_.isConnected()) {
        system_.connect(LOGIN1, MANAGER_PATH, MANAGER, QStringLiteral("PrepareForSleep"), this,
                        SLOT(on_prepare_for_sleep(bool)));
        find_session();
    }
    if (session_bus_.isConnected()) {
        for (const QString& saver : SCREEN_SAVERS) {
            session_bus_.connect(QString(), QString(), saver, QStringLiteral("ActiveChanged"), this,
                                 SLOT(on_screen_saver_active(bool)));
        }
    }
}

// The session is asked for by the id the login gave this process's
// environment, else by this process; asked without waiting, so that a bus
// whose logind does not answer never holds the window up.
void SystemLockSource::find_session() {
    const QByteArray id = qgetenv("XDG_SESSION_ID");
    const bool by_id = !id.isEmpty();
    QDBusMessage call = QDBusMessage::createMethodCall(
        LOGIN1, MANAGER_PATH, MANAGER,
        by_id ? QStringLiteral("GetSession") : QStringLiteral("GetSessionByPID"));
    if (by_id) {
        call << QString::fromLocal8Bit(id);
    } else {
        call << static_cast<uint>(getpid());
    }
    auto* watcher = new QDBusPendingCallWatcher(system_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, by_id](QDBusPendingCallWatcher* w) { on_session_found(w, by_id); });
}

void SystemLockSource::on_session_found(QDBusPendingCallWatcher* call, bool by_id) {
    call->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> reply = *call;
    if (reply.isError()) {
        if (by_id) {
            // An id from another seat's login, say: this process may still
            // belong to a session of its own.
            QDBusMessage retry = QDBusMessage::createMethodCall(LOGIN1, MANAGER_PATH, MANAGER,
                                                                QStringLiteral("GetSessionByPID"));
            retry << static_cast<uint>(getpid());
            auto* watcher = new QDBusPendingCallWatcher(system_.asyncCall(retry), this);
            connect(watcher, &QDBusPendingCallWatcher::finished, this,
                    [this](QDBusPendingCallWatcher* w) { on_session_found(w, false); });
        }
        return;
    }
    system_.connect(LOGIN1, reply.value().path(), SESSION, QStringLiteral("Lock"), this,
                    SLOT(on_session_lock()));
}

void SystemLockSource::take_sleep_delay(std::function<bool()> still_wanted) {
    if (!system_.isConnected() || sleep_delay_.isValid() || delay_requested_) return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(LOGIN1, MANAGER_PATH, MANAGER, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Lockwren")
         << QStringLiteral("Lock the open vault first") << QStringLiteral("delay");
    delay_requested_ = true;
    auto* watcher = new QDBusPendingCallWatcher(system_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, still_wanted = std::move(still_wanted)](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                delay_requested_ = false;
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
                if (reply.isError()) return;
                // No longer wanted while the answer was on its way: its
                // descriptor closes with the reply.
                if (!still_wanted()) return;
                sleep_delay_ = reply.value();
            });
}

void SystemLockSource::let_go_of_sleep_delay() {
    // The last copy of the descriptor: logind sees it closed.
    sleep_delay_ = QDBusUnixFileDescriptor();
}

void SystemLockSource::on_session_lock() {
    emit session_locked();
}

void SystemLockSource::on_screen_saver_active(bool active) {
    if (active) emit session_locked();
}

void SystemLockSource::on_prepare_for_sleep(bool going_to_sleep) {
    // On waking up nothing is said: the delay lock is taken again with the
    // next unlock.
    if (going_to_sleep) emit this->going_to_sleep();
}

}  // namespace lockwren::gui
