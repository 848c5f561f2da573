// The desktop's lock waits for the window's own event loop: boxes answered as
// Cancel, the entry dialog left to its user, the lock never run inside a dialog.
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <functional>

#include "gui/entry_dialog.h"
#include "gui/message_box.h"
#include "gui/system_lock.h"
#include "gui_support.h"

using lockwren::gui::EntryDialog;
using lockwren::gui::SystemLockWatch;
using lockwren::testing::child;

namespace {

// Runs `scenario` from an event loop of its own, standing for the program's,
// so that a dialog's loop is a second one as in the program; the loop runs on
// until `done` holds (or 20 s have passed).
void in_event_loop(const std::function<void()>& scenario, const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(0, &loop, [&] {
        scenario();
        check.start(10);
    });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts the locks and where each ran.
struct Locks {
    int count = 0;
    int loop_level = -1;
};

}  // namespace

class TestSystemLock : public QObject {
    Q_OBJECT

  private:
    QWidget window_;
    Locks locks_;
    SystemLockWatch* watch_ = nullptr;

  private slots:
    void init() {
        locks_ = Locks{};
        watch_ = new SystemLockWatch(&window_, [this] {
            ++locks_.count;
            locks_.loop_level = QThread::currentThread()->loopLevel();
            watch_->locked();
        });
        watch_->unlocked();
    }

    void cleanup() {
        delete watch_;
        watch_ = nullptr;
    }

    void locks_at_once_when_idle() {
        int at_once = -1;
        in_event_loop(
            [&] {
                watch_->request_lock();
                at_once = locks_.count;
            },
            [&] { return true; });
        QCOMPARE(at_once, 1);
        QCOMPARE(locks_.loop_level, 1);
        QVERIFY(!watch_->lock_pending());
    }

    void nothing_while_locked() {
        watch_->locked();
        in_event_loop([&] { watch_->request_lock(); }, [&] { return true; });
        QCOMPARE(locks_.count, 0);
        QVERIFY(!watch_->lock_pending());
    }

    void without_a_bus_no_sleep_delay() { QVERIFY(!watch_->holds_sleep_delay()); }

    // Whatever the D-Bus source reports ends in one lock while the vault is
    // open, and in none once it is locked.
    void each_report_of_the_source_locks_an_open_vault() {
        using lockwren::gui::SystemLockSource;
        const struct {
            const char* what;
            void (SystemLockSource::*report)();
        } reports[] = {
            {"session locked", &SystemLockSource::session_locked},
            {"going to sleep", &SystemLockSource::going_to_sleep},
        };
        for (const auto& r : reports) {
            locks_ = Locks{};
            watch_->unlocked();
            in_event_loop([&] { (watch_->source().*r.report)(); }, [&] { return true; });
            QVERIFY2(locks_.count == 1, r.what);
            in_event_loop([&] { (watch_->source().*r.report)(); }, [&] { return true; });
            QVERIFY2(locks_.count == 1, r.what);
        }
    }

    // The delete question and the "Save failed" box: answered as Cancel, and
    // their callers return before the lock.
    void question_answered_no() {
        bool answer = true;
        int when_answered = -1;
        in_event_loop(
            [&] {
                QTimer::singleShot(0, [&] { watch_->request_lock(); });
                answer = lockwren::gui::ask_yes_no(&window_, QStringLiteral("Delete entry"),
                                                   QStringLiteral("Delete?"));
                when_answered = locks_.count;
            },
            [&] { return locks_.count > 0; });
        QVERIFY(!answer);
        QCOMPARE(when_answered, 0);
        QCOMPARE(locks_.count, 1);
        QCOMPARE(locks_.loop_level, 1);
    }

    void error_box_closed() {
        int when_closed = -1;
        in_event_loop(
            [&] {
                QTimer::singleShot(0, [&] { watch_->request_lock(); });
                lockwren::gui::show_error(&window_, QStringLiteral("Save failed"),
                                          QStringLiteral("Could not write vault file:\n"));
                when_closed = locks_.count;
            },
            [&] { return locks_.count > 0; });
        QCOMPARE(when_closed, 0);
        QCOMPARE(locks_.count, 1);
        QCOMPARE(locks_.loop_level, 1);
    }

    // A field's menu open at the lock goes without a choice.
    void open_menu_closed() {
        QMenu menu(&window_);
        menu.addAction(QStringLiteral("Copy"));
        bool shown = false;
        in_event_loop(
            [&] {
                menu.popup(QPoint(10, 10));
                shown = menu.isVisible();
                QTimer::singleShot(0, [&] { watch_->request_lock(); });
            },
            [&] { return locks_.count > 0; });
        QVERIFY(shown);
        QVERIFY(!menu.isVisible());
        QCOMPARE(locks_.count, 1);
    }

    // The entry dialog stays open after the signal; what is typed then is
    // handed out by Save, and the lock follows once its caller has returned.
    void entry_dialog_then_lock_data() {
        QTest::addColumn<bool>("save");
        QTest::newRow("saved") << true;
        QTest::newRow("cancelled") << false;
    }

    void entry_dialog_then_lock() {
        QFETCH(bool, save);
        bool open_after_signal = false;
        int locks_while_open = -1;
        int when_closed = -1;
        QString saved_title;
        in_event_loop(
            [&] {
                EntryDialog dialog(&window_);
                QTimer::singleShot(0, [&] {
                    watch_->request_lock();
                    // A turn of the dialog's loop later: still there, still unlocked.
                    QTimer::singleShot(50, [&] {
                        open_after_signal = dialog.isVisible();
                        locks_while_open = locks_.count;
                        child<QLineEdit>(&dialog, "title_field")->setText(QStringLiteral("typed"));
                        if (save) {
                            dialog._on_save();
                        } else {
                            dialog._on_cancel();
                        }
                    });
                });
                dialog.exec();
                if (dialog.result) saved_title = dialog.result->title;
                when_closed = locks_.count;
            },
            [&] { return locks_.count > 0; });
        QVERIFY(open_after_signal);
        QCOMPARE(locks_while_open, 0);
        QCOMPARE(when_closed, 0);
        QCOMPARE(saved_title, save ? QStringLiteral("typed") : QString());
        QCOMPARE(locks_.count, 1);
        QCOMPARE(locks_.loop_level, 1);
    }

    // Unlocked again before the pending lock ran (it cannot be, but the
    // window tells of it): the old request is dropped.
    void unlock_drops_a_pending_lock() {
        in_event_loop(
            [&] {
                QTimer::singleShot(0, [&] {
                    watch_->request_lock();
                    QVERIFY(watch_->lock_pending());
                    watch_->unlocked();
                });
                lockwren::gui::show_error(&window_, QStringLiteral("Save failed"), QString());
            },
            [&] { return true; });
        QTest::qWait(100);
        QCOMPARE(locks_.count, 0);
    }
};

int main(int argc, char** argv) {
    // No desktop services: the requests are made by hand.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session_bus_socket");
    QApplication app(argc, argv);
    TestSystemLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_system_lock.moc"
