// A save that fails at one of its system calls, seen from the window: run
// under the fault injector (LD_PRELOAD), once for each call and error, with
// LOCKWREN_FAULT_CALL and LOCKWREN_FAULT_ERRNO telling which.
#include <dlfcn.h>

#include <QFile>
#include <cstring>

#include "core/os_error.h"
#include "list_fixture.h"

namespace {

int expected_errno() {
    const QByteArray name = qgetenv("LOCKWREN_FAULT_ERRNO");
    if (name == "ENOSPC") return ENOSPC;
    if (name == "EIO") return EIO;
    if (name == "EACCES") return EACCES;
    if (name == "EXDEV") return EXDEV;
    return 0;
}

// The error text the message must carry: the temporary file for the open,
// both names for the rename, no file for the calls on a descriptor.
QString expected_error(const std::string& vault) {
    const QByteArray call = qgetenv("LOCKWREN_FAULT_CALL");
    const core::OsError e = call.startsWith("rename")
                                ? core::OsError(expected_errno(), vault + ".tmp", vault)
                            : call == "open" ? core::OsError(expected_errno(), vault + ".tmp")
                                             : core::OsError(expected_errno());
    return QString::fromStdString(e.what());
}

// The save's own file calls; the other faults are the random source, the
// cipher setup and allocation.
bool file_call() {
    const QByteArray call = qgetenv("LOCKWREN_FAULT_CALL");
    for (const char* c : {"open", "write", "fsync", "close", "rename", "renameat2"}) {
        if (call == c) return true;
    }
    return false;
}

bool arm() {
    using Arm = void (*)();
    auto fn = reinterpret_cast<Arm>(dlsym(RTLD_DEFAULT, "lockwren_fault_arm"));
    if (fn) fn();
    return fn != nullptr;
}

// The injector fails every call on files named like the vault once armed, the
// test's own reads included; a symbolic link of another name reads the file
// that is at the vault path now.
QByteArray current_file(const std::string& vault) {
    const QString link = QString::fromStdString(vault) + "-now";
    QFile::remove(link);
    QFile::link(QString::fromStdString(vault), link);
    QFile f(link);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

}  // namespace

class GuiFaults : public QObject {
    Q_OBJECT
  private slots:
    void failed_save_keeps_the_change_and_the_old_file();
    void failed_create_says_why();
    void failures_beside_the_file_calls_leave_every_screen_usable();
};

void GuiFaults::failed_save_keeps_the_change_and_the_old_file() {
    if (!file_call()) QSKIP("not a file call");
    if (qgetenv("LOCKWREN_FAULT_CALL") == "renameat2") QSKIP("saves replace with rename");
    Fixture f({entry("old", "", "")});
    const QByteArray before = current_file(f.app.session().vault_path());
    QVERIFY2(arm(), "run this test under the fault injector");
    QString box;
    when_modal([](QWidget* w) { fill_and_save(w, "added"); });
    catch_box_after_dialog(box);
    f.screen()->_on_add();
    QTRY_VERIFY(!box.isEmpty());
    QCOMPARE(box, "Save failed|Could not write vault file:\n" +
                      expected_error(f.app.session().vault_path()));
    QCOMPARE(f.titles(), (QStringList{"old", "added"}));
    QCOMPARE(f.entries().size(), std::size_t{2});
    QCOMPARE(current_file(f.app.session().vault_path()), before);
}

void GuiFaults::failed_create_says_why() {
    if (!file_call()) QSKIP("not a file call");
    if (qgetenv("LOCKWREN_FAULT_CALL") == "rename")
        QSKIP("a new vault is put in place with renameat2");
    QTemporaryDir dir;
    int calls = 0;
    QWidget window;
    core::Session session(testing::vault_in(dir), CHEAP_COSTS);
    auto* screen = new CreateVaultFrame(&window, session, [&calls] { ++calls; });
    child<QLineEdit>(screen, "master_password_field")->setText(QStringLiteral("long enough"));
    child<QLineEdit>(screen, "confirm_password_field")->setText(QStringLiteral("long enough"));
    QVERIFY(arm());
    screen->_on_create();
    QCOMPARE(screen->warning_label->text(),
             "Could not create vault file: " + expected_error(testing::vault_in(dir)));
    QCOMPARE(calls, 0);
    QVERIFY(!QFile::exists(QString::fromStdString(testing::vault_in(dir))));
}

// The random source failing everywhere from the moment of arming; the cipher
// setup or one huge allocation failing while a vault is opened. Each screen
// shows a message in its usual place and stays as it was.
void GuiFaults::failures_beside_the_file_calls_leave_every_screen_usable() {
    const QByteArray call = qgetenv("LOCKWREN_FAULT_CALL");
    if (call == "RAND_bytes") {
        const QString failed = QStringLiteral("The system's secure random source failed.");
        Fixture f({entry("old", "", "")});
        const QByteArray before = current_file(f.app.session().vault_path());
        QTemporaryDir dir;
        QWidget window;
        int calls = 0;
        core::Session session(testing::vault_in(dir), CHEAP_COSTS);
        auto* create = new CreateVaultFrame(&window, session, [&calls] { ++calls; });
        child<QLineEdit>(create, "master_password_field")->setText(QStringLiteral("long enough"));
        child<QLineEdit>(create, "confirm_password_field")->setText(QStringLiteral("long enough"));
        QVERIFY2(arm(), "run this test under the fault injector");

        create->_on_create();
        QCOMPARE(create->warning_label->text(), "Could not create vault file: " + failed);
        QCOMPARE(calls, 0);
        QVERIFY(!QFile::exists(QString::fromStdString(testing::vault_in(dir))));

        // Adding needs a new id; editing saves, which needs a salt.
        QStringList boxes;
        const auto record_box = [&boxes] {
            when_modal<QMessageBox>([&boxes](QWidget* w) {
                auto* m = static_cast<QMessageBox*>(w);
                boxes << m->windowTitle() + "|" + m->text();
                m->accept();
            });
        };
        when_modal<EntryDialog>([](QWidget* w) { fill_and_save(w, "added"); });
        QTimer::singleShot(0, record_box);
        f.screen()->_on_add();
        QTRY_COMPARE(boxes.size(), 1);
        QCOMPARE(f.titles(), QStringList{"old"});

        f.select(0);
        when_modal<EntryDialog>([](QWidget* w) { fill_and_save(w, "renamed"); });
        QTimer::singleShot(0, record_box);
        f.screen()->_on_edit();
        QTRY_COMPARE(boxes.size(), 2);
        QCOMPARE(f.titles(), QStringList{"renamed"});
        QCOMPARE(boxes, QStringList(2, "Save failed|Could not write vault file:\n" + failed));
        QCOMPARE(current_file(f.app.session().vault_path()), before);

        // The dialog's Generate reports it and leaves the dialog open.
        QString generate_box;
        bool still_open = false;
        when_modal<EntryDialog>([&](QWidget* w) {
            auto* d = static_cast<EntryDialog*>(w);
            when_modal<QMessageBox>([&generate_box](QWidget* b) {
                generate_box = static_cast<QMessageBox*>(b)->text();
                static_cast<QMessageBox*>(b)->accept();
            });
            d->_generate_password();
            still_open = d->isVisible();
            d->_on_cancel();
        });
        f.screen()->_on_add();
        QCOMPARE(generate_box, "No password could be generated: " + failed);
        QVERIFY(still_open);
        return;
    }
    if (call == "EVP_DecryptInit_ex" || call == "malloc") {
        QTemporaryDir dir;
        const std::string path = testing::vault_in(dir);
        core::save_vault_file(path, core::new_vault_plaintext(), "right password", CHEAP_COSTS);
        if (call == "malloc") {
            // Far larger than a vault: reading it takes one huge buffer.
            QFile file(QString::fromStdString(path));
            QVERIFY(file.resize(8 << 20));
        }
        QWidget window;
        int calls = 0;
        core::Session session(path, CHEAP_COSTS);
        auto* unlock = new UnlockFrame(&window, session, [&calls] { ++calls; });
        auto* field = child<QLineEdit>(unlock, "master_password_field");
        field->setText(QStringLiteral("right password"));
        QVERIFY2(arm(), "run this test under the fault injector");
        unlock->_on_unlock();
        QCOMPARE(unlock->warning_label->text(),
                 call == "malloc"
                     ? QStringLiteral("Could not read vault file: [Errno 12] ") +
                           QString::fromUtf8(std::strerror(ENOMEM))
                     : QStringLiteral(
                           "Could not read vault file: The cipher AES-256-GCM is not available."));
        QCOMPARE(calls, 0);
        QCOMPARE(field->text(), QStringLiteral("right password"));
        return;
    }
    QSKIP("a file call");
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setStyle(new StarMaskStyle);
    GuiFaults t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_gui_faults.moc"
