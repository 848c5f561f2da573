// The window saving over a vault file that another writer replaced: the
// merge shown under the same search, and the refusal shown as Save failed.
#include <QFile>
#include <QFileInfo>
#include <QStatusBar>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/merge_save.h"
#include "core/texts.h"
#include "gui/folder_wait_notice.h"
#include "list_fixture.h"

namespace {

// Another writer's version put in place by a rename, as synchronisation tools do.
void replace_from_elsewhere(const std::string& vault, const std::vector<std::uint8_t>& bytes) {
    const QString other = QString::fromStdString(vault) + ".sync";
    QFile f(other);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    f.close();
    QVERIFY(std::rename(other.toLocal8Bit().constData(), vault.c_str()) == 0);
}

QString add_and_catch_box(Fixture& f, const char* title) {
    QString box;
    when_modal([title](QWidget* w) { fill_and_save(w, title); });
    catch_box_after_dialog(box);
    f.screen()->_on_add();
    return box;
}

}  // namespace

class ChangedFile : public QObject {
    Q_OBJECT
  private slots:
    void merge_is_listed_under_the_same_search();
    void idle_window_takes_in_a_version_written_elsewhere();
    void file_under_another_password_is_refused_and_left_alone();
    void idle_window_takes_in_a_conflict_copy_and_says_so();
    void save_waiting_for_a_held_folder_keeps_the_window_alive_then_gives_up();
};

void ChangedFile::merge_is_listed_under_the_same_search() {
    Fixture f({entry("first", "", "")});
    core::Value other = f.saved();
    other.find("entries")->as_array().push_back(entry("other one", "", ""));
    replace_from_elsewhere(f.app.session().vault_path(),
                           core::encrypt_vault(other, "master password", CHEAP_COSTS));

    f.search()->setText(QStringLiteral("one"));
    when_modal([](QWidget* w) { fill_and_save(w, "new one"); });
    f.screen()->_on_add();
    QCOMPARE(f.search()->text(), QStringLiteral("one"));
    QCOMPARE(f.titles(), (QStringList{"other one", "new one"}));
    const core::Value saved = f.saved();
    QCOMPARE(saved.find("entries")->as_array().size(), std::size_t{3});
    QCOMPARE(saved, f.app.session().data());
}

void ChangedFile::idle_window_takes_in_a_version_written_elsewhere() {
    Fixture f({entry("first", "", ""), entry("second", "", "")});
    f.search()->setText(QStringLiteral("r"));
    f.select(0);
    core::Value other = f.saved();
    auto& others = other.find("entries")->as_array();
    others.insert(others.begin(), entry("other", "", ""));
    const std::vector<std::uint8_t> bytes =
        core::encrypt_vault(other, "master password", CHEAP_COSTS);
    replace_from_elsewhere(f.app.session().vault_path(), bytes);
    QTRY_COMPARE(f.titles(), (QStringList{"other", "first"}));
    QCOMPARE(f.search()->text(), QStringLiteral("r"));
    const core::Value* selected = f.screen()->_selected_entry();
    QVERIFY(selected);
    QCOMPARE(selected->string_or_empty("title"), std::string("first"));
    QCOMPARE(f.app.session().data(), other);
    // Taken in, not written back.
    QCOMPARE(f.file(), QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                  static_cast<qsizetype>(bytes.size())));
}

void ChangedFile::file_under_another_password_is_refused_and_left_alone() {
    Fixture f({entry("first", "", "")});
    replace_from_elsewhere(f.app.session().vault_path(),
                           core::encrypt_vault(f.saved(), "another password", CHEAP_COSTS));
    const QByteArray before = f.file();
    QCOMPARE(add_and_catch_box(f, "kept in memory"),
             QStringLiteral("Save failed|") + from_utf8(core::texts::CHANGED_WRONG_PASSWORD));
    QCOMPARE(f.file(), before);
    QVERIFY(!QFile::exists(QString::fromStdString(f.app.session().vault_path() + ".tmp")));
    QCOMPARE(f.titles(), (QStringList{"first", "kept in memory"}));
}

// A synchronisation tool's conflict copy appearing beside the vault while the
// list sits idle: taken in, written, removed, and said under the list; a copy
// under another password stays and is named.
void ChangedFile::idle_window_takes_in_a_conflict_copy_and_says_so() {
    Fixture f({entry("first", "", "")});
    f.select(0);
    const QString folder = QFileInfo(QString::fromStdString(f.app.session().vault_path())).path();
    core::Value copy = f.saved();
    copy.find("entries")->as_array().push_back(entry("from the copy", "", ""));
    const QString good = folder + "/vault.sync-conflict-20261214-183809-LF2O5PP.lkwr";
    const QString other = folder + "/vault (conflicted copy 2026-12-14 183809).lkwr";
    core::save_vault_file(other.toStdString(), copy, "another password", CHEAP_COSTS);
    core::save_vault_file(good.toStdString(), copy, "master password", CHEAP_COSTS);
    QTRY_COMPARE(f.titles(), (QStringList{"first", "from the copy"}));
    QTRY_VERIFY(!QFile::exists(good));
    QVERIFY(QFile::exists(other));
    QCOMPARE(f.saved().find("entries")->as_array().size(), std::size_t{2});
    const core::Value* selected = f.screen()->_selected_entry();
    QVERIFY(selected);
    QCOMPARE(selected->string_or_empty("title"), std::string("first"));
    auto* notice = child<QLabel>(f.screen(), "merge_notice");
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->text(),
             QStringLiteral("Took in the conflict copy \"vault.sync-conflict-20261214-183809-"
                            "LF2O5PP.lkwr\" and removed it.\nMerged: 1 entry added.\nThe conflict "
                            "copy \"vault (conflicted copy 2026-12-14 183809).lkwr\" does not open "
                            "with this master password; it was left as it is."));
}

// Another program holding the vault's folder: the save waits, the window
// says so and keeps running its timers (drawing, the desktop's pings), a
// lock asked for meanwhile waits for the save, and at the bound the save
// fails with the folder named and the change kept in the list.
void ChangedFile::save_waiting_for_a_held_folder_keeps_the_window_alive_then_gives_up() {
    Fixture f({entry("first", "", "")});
    const FolderWaitNotice notice(&f.app, 3000);
    const QString folder = QFileInfo(QString::fromStdString(f.app.session().vault_path())).path();
    const int held = ::open(folder.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(::flock(held, LOCK_EX) == 0);
    const QByteArray before = f.file();
    QString status;
    bool unlocked_during_wait = false;
    // Fires only if the event loop runs while the save waits.
    QTimer::singleShot(2000, [&] {
        if (auto* bar = f.app.findChild<QStatusBar*>())
            if (bar->isVisible()) status = bar->currentMessage();
        f.app.lock();  // as the desktop's lock would
        unlocked_during_wait = f.app.session().unlocked();
    });
    const QString box = add_and_catch_box(f, "kept in memory");
    ::close(held);
    QCOMPARE(status, QStringLiteral("Waiting for another program to release the folder '") +
                         folder + "'...");
    QVERIFY(unlocked_during_wait);
    QCOMPARE(box, QStringLiteral("Save failed|Could not write vault file:\nAnother program kept "
                                 "the folder '") +
                      folder +
                      "' locked for 3 seconds, so the vault was not saved. Close that program "
                      "or try again.");
    QCOMPARE(f.file(), before);
    QVERIFY(!f.app.findChild<QStatusBar*>()->isVisible());
    // The lock asked for during the save came once the save was over.
    QTRY_VERIFY(!f.app.session().unlocked());
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setStyle(new StarMaskStyle);
    ChangedFile t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_changed_file.moc"
