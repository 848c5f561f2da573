// The entry list screen: search, add, edit, delete, copying and links.
#include <sys/stat.h>

#include <QAbstractItemModelTester>
#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>
#include <functional>

#include "core/vault.h"
#include "gui/app.h"
#include "gui/browser.h"
#include "gui/clipboard.h"
#include "gui/entry_dialog.h"
#include "gui/entry_list_model.h"
#include "gui/ui_util.h"
#include "gui_support.h"
#include "list_fixture.h"

using namespace lockwren;
using namespace lockwren::gui;
using lockwren::testing::CHEAP_COSTS;
using lockwren::testing::child;

class EntryList : public QObject {
    Q_OBJECT
  private slots:
    void shows_entries_in_vault_order_without_selection_or_focus();
    void search_data();
    void search();
    void entries_without_or_with_repeated_ids_survive();
    void add_appends_saves_once_and_respects_the_search();
    void edit_overwrites_in_place_and_renews_modified();
    void edit_adds_missing_members_at_the_end();
    void delete_asks_first();
    void deleting_the_last_entry_leaves_an_empty_list_in_the_file();
    void double_click_outside_rows_edits_the_selected_entry();
    void nothing_selected_does_nothing();
    void failed_save_keeps_the_change_on_screen();
    void urls_open_completed_data();
    void urls_open_completed();
    void clicks_outside_url_cells_open_nothing();
    void pointer_is_a_hand_over_url_cells();
    void text_fields_and_only_they_have_the_menu();
    void the_old_list_shows_nothing_once_locked();
    void indexes_and_flags_answer_as_a_table_model_does();
};

void EntryList::shows_entries_in_vault_order_without_selection_or_focus() {
    Fixture f({entry("b", "u1", "x"), entry("a", "u2", "y")});
    QVERIFY(testing::show_active(&f.app));
    QCOMPARE(f.titles(), (QStringList{"b", "a"}));
    QVERIFY(f.selection_empty());
    QVERIFY(!qobject_cast<QLineEdit*>(QApplication::focusWidget()));
    auto* header = f.tree()->header();
    QCOMPARE(f.tree()->model()->headerData(2, Qt::Horizontal).toString(),
             QStringLiteral("URL (click to open)"));
    QCOMPARE(header->sectionSize(0), 180);
    QCOMPARE(header->sectionSize(1), 160);
    QCOMPARE(header->sectionSize(2), 220);
    QVERIFY(!header->sectionsClickable());
}

void EntryList::search_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("titles");
    QTest::newRow("empty") << "" << QStringList{"foo", "Mail", "Zürich"};
    QTest::newRow("spaces around, upper case") << "  BOB  " << QStringList{"Mail"};
    QTest::newRow("across two fields") << "o b" << QStringList{"foo"};
    QTest::newRow("url") << "example.org" << QStringList{"Mail"};
    QTest::newRow("unicode lower-casing") << QString::fromUtf8("ZÜRICH") << QStringList{"Zürich"};
    QTest::newRow("notes never") << "secretnote" << QStringList{};
    QTest::newRow("password never") << "hunter2" << QStringList{};
}

void EntryList::search() {
    QFETCH(QString, query);
    QFETCH(QStringList, titles);
    Fixture f({entry("foo", "bar", "", "hunter2"), entry("Mail", "bob", "https://example.org"),
               entry("Zürich", "", "", "x", "secretnote")});
    f.select(0);
    f.search()->setText(query);
    QCOMPARE(f.titles(), titles);
    if (!query.isEmpty()) QVERIFY(f.selection_empty());  // no change, no rebuild
}

void EntryList::entries_without_or_with_repeated_ids_survive() {
    core::Value no_id = entry("no id", "", "");
    no_id.as_object().erase(no_id.as_object().begin());
    core::Value twin1 = entry("twin one", "", "");
    core::Value twin2 = entry("twin two", "", "");
    twin2.set("id", core::Value(twin1.string_or_empty("id")));
    Fixture f({std::move(no_id), std::move(twin1), std::move(twin2)});
    QCOMPARE(f.titles(), (QStringList{"no id", "twin one", "twin two"}));
    const std::string before = core::to_json(f.app.session().data());
    // Editing the second twin changes that entry, not the first with the same id.
    f.select(2);
    when_modal([](QWidget* w) { fill_and_save(w, "twin two renamed"); });
    f.screen()->_on_edit();
    QCOMPARE(f.titles(), (QStringList{"no id", "twin one", "twin two renamed"}));
    QCOMPARE(f.saved().find("entries")->as_array()[0].find("id"), nullptr);
    QCOMPARE(f.saved().find("entries")->as_array()[1].string_or_empty("title"),
             std::string("twin one"));
    QVERIFY(before != core::to_json(f.app.session().data()));
}

void EntryList::add_appends_saves_once_and_respects_the_search() {
    Fixture f({entry("first", "", "")});
    f.search()->setText(QStringLiteral("first"));
    const QByteArray before = f.file();
    when_modal([](QWidget* w) {
        QCOMPARE(w->windowTitle(), QStringLiteral("Add Entry"));
        fill_and_save(w, "  second  ", "  me  ", "site");
    });
    f.screen()->_on_add();
    const core::Value doc = f.saved();
    const auto& saved = doc.find("entries")->as_array();
    QCOMPARE(saved.size(), std::size_t{2});
    QCOMPARE(saved[1].string_or_empty("title"), std::string("second"));
    QCOMPARE(saved[1].string_or_empty("username"), std::string("  me  "));
    QVERIFY(f.file() != before);
    // Saved, but hidden by the search until the search changes.
    QCOMPARE(f.titles(), (QStringList{"first"}));
    f.search()->clear();
    QCOMPARE(f.titles(), (QStringList{"first", "second"}));
    QVERIFY(f.selection_empty());
    // Cancel writes nothing.
    const QByteArray after_add = f.file();
    when_modal([](QWidget* w) { static_cast<EntryDialog*>(w)->_on_cancel(); });
    f.screen()->_on_add();
    QCOMPARE(f.file(), after_add);
}

void EntryList::edit_overwrites_in_place_and_renews_modified() {
    core::Value two = entry("two", "v", "y");
    two.set("modified", core::Value("2000-01-01T00:00:00+00:00"));
    Fixture f({entry("one", "u", "x"), std::move(two)});
    const QByteArray before = f.file();
    f.select(1);
    // Saving without changes still renews "modified" and writes the file.
    when_modal([](QWidget* w) {
        QCOMPARE(w->windowTitle(), QStringLiteral("Edit Entry"));
        QCOMPARE(child<QLineEdit>(w, "title_field")->text(), QStringLiteral("two"));
        static_cast<EntryDialog*>(w)->_on_save();
    });
    f.screen()->_on_edit();
    QVERIFY(f.file() != before);
    const core::Value saved = f.saved();
    const core::Value& e = saved.find("entries")->as_array()[1];
    QVERIFY(e.string_or_empty("modified") != "2000-01-01T00:00:00+00:00");
    QCOMPARE(e.string_or_empty("title"), std::string("two"));
    QVERIFY(f.selection_empty());
}

void EntryList::edit_adds_missing_members_at_the_end() {
    core::Value sparse =
        core::parse_json(R"({"id": "abc", "custom": [1, 2.50], "title": "old", "created": "c"})");
    Fixture f({std::move(sparse)});
    f.select(0);
    when_modal([](QWidget* w) {
        QCOMPARE(child<QPlainTextEdit>(w, "notes_box")->toPlainText(), QString());
        fill_and_save(w, "new", "user", "url");
    });
    f.screen()->_on_edit();
    core::Value edited = f.saved().find("entries")->as_array()[0];
    // Last, the version the edit replaced (what a later merge tells apart by).
    QCOMPARE(edited.as_object().back().first, std::string("seen"));
    edited.as_object().pop_back();
    std::string json = core::to_json(edited);
    const auto stamp_at = json.find(R"("modified": ")");
    QVERIFY(stamp_at != std::string::npos);
    json.erase(stamp_at + 13, json.find('"', stamp_at + 13) - (stamp_at + 13));
    QCOMPARE(
        json,
        std::string(
            R"({"id": "abc", "custom": [1, 2.50], "title": "new", "created": "c", )"
            R"("username": "user", "password": "", "url": "url", "notes": "", "modified": ""})"));
}

void EntryList::delete_asks_first() {
    Fixture f({entry("keep", "", ""), entry("Gone 'quoted'", "", "")});
    const QByteArray before = f.file();
    for (auto answer : {QMessageBox::No, QMessageBox::NoButton}) {
        f.select(1);
        QString text;
        answer_question(answer, &text);
        f.screen()->_on_delete();
        QCOMPARE(text,
                 QStringLiteral("Delete entry|Delete 'Gone 'quoted''? This cannot be undone."));
        QCOMPARE(f.titles().size(), 2);
        QCOMPARE(f.file(), before);
    }
    f.select(1);
    answer_question(QMessageBox::Yes);
    f.screen()->_on_delete();
    QCOMPARE(f.titles(), (QStringList{"keep"}));
    QCOMPARE(f.saved().find("entries")->as_array().size(), std::size_t{1});
    QVERIFY(f.selection_empty());
}

void EntryList::deleting_the_last_entry_leaves_an_empty_list_in_the_file() {
    Fixture f({entry("only", "", "")});
    const std::string id = f.app.session().entries()[0].string_or_empty("id");
    f.select(0);
    answer_question(QMessageBox::Yes);
    f.screen()->_on_delete();
    // The deletion is recorded beside the empty list, so that a merge with an
    // older copy keeps it deleted.
    const core::Value saved = f.saved();
    QCOMPARE(core::to_json(*saved.find("entries")), std::string("[]"));
    QCOMPARE(saved.as_object().size(), std::size_t{3});
    const core::Value* deleted = saved.find("deleted");
    QVERIFY(deleted && deleted->is_object());
    QCOMPARE(deleted->as_object().size(), std::size_t{1});
    const core::Value* record = deleted->find(id);
    QVERIFY(record && record->is_object());
    QVERIFY(!record->string_or_empty("at").empty());
}

void EntryList::double_click_outside_rows_edits_the_selected_entry() {
    Fixture f({entry("one", "", ""), entry("two", "", "")});
    QVERIFY(testing::show_active(&f.app));
    f.select(1);
    QString opened;
    when_modal([&opened](QWidget* w) {
        opened = child<QLineEdit>(w, "title_field")->text();
        static_cast<EntryDialog*>(w)->_on_cancel();
    });
    // Below the last row.
    QWidget* viewport = f.tree()->viewport();
    double_click(viewport, QPoint(20, viewport->height() - 5));
    QCOMPARE(opened, QStringLiteral("two"));
    // On a heading.
    opened.clear();
    when_modal([&opened](QWidget* w) {
        opened = child<QLineEdit>(w, "title_field")->text();
        static_cast<EntryDialog*>(w)->_on_cancel();
    });
    double_click(f.tree()->header()->viewport(), QPoint(20, 5));
    QCOMPARE(opened, QStringLiteral("two"));
}

void EntryList::nothing_selected_does_nothing() {
    Fixture f;
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    const QByteArray before = f.file();
    f.screen()->_on_edit();
    f.screen()->_on_delete();
    f.screen()->_on_copy_username();
    f.screen()->_on_copy_password();
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(clipboard_text(), QStringLiteral("untouched"));
    QCOMPARE(f.file(), before);
}

void EntryList::failed_save_keeps_the_change_on_screen() {
    Fixture f({entry("one", "", "")});
    chmod(f.dir.path().toLocal8Bit().constData(), 0555);
    QString box;
    when_modal([](QWidget* w) { fill_and_save(w, "added while read-only"); });
    // The error box follows the dialog.
    QTimer::singleShot(0, [&box] {
        when_modal<QMessageBox>([&box](QWidget* w) {
            if (auto* m = qobject_cast<QMessageBox*>(w)) {
                box = m->windowTitle();
                m->accept();
            }
        });
    });
    f.screen()->_on_add();
    chmod(f.dir.path().toLocal8Bit().constData(), 0700);
    QTRY_COMPARE(box, QStringLiteral("Save failed"));
    QCOMPARE(f.titles(), (QStringList{"one", "added while read-only"}));
    QCOMPARE(f.saved().find("entries")->as_array().size(), std::size_t{1});
}

void EntryList::urls_open_completed_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("opened");
    QTest::newRow("no scheme") << "site/page"
                               << "https://site/page";
    QTest::newRow("capital HTTP") << "HTTP://Site.example/x"
                                  << "HTTP://Site.example/x";
    QTest::newRow("https") << "https://a.example"
                           << "https://a.example";
    QTest::newRow("spaces around") << "  a.example  "
                                   << "https://a.example";
    QTest::newRow("other scheme") << "ftp://files"
                                  << "https://ftp://files";
    // Handed over as typed: no URL parser lower-cases, decodes, re-encodes or refuses.
    QTest::newRow("capital host") << "https://Site.Example/A"
                                  << "https://Site.Example/A";
    QTest::newRow("percent escape") << "a.example/%7euser"
                                    << "https://a.example/%7euser";
    QTest::newRow("international name") << "https://bücher.example/straße"
                                        << "https://bücher.example/straße";
    QTest::newRow("space inside") << "my bank"
                                  << "https://my bank";
    QTest::newRow("shell characters") << "a.example/?q=$(id)&x=`id`;'\"|"
                                      << "https://a.example/?q=$(id)&x=`id`;'\"|";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("only spaces") << "   "
                                 << "";
}

void EntryList::urls_open_completed() {
    QFETCH(QString, stored);
    QFETCH(QString, opened);
    Fixture f({entry("e", "u", stored.toUtf8().constData())});
    QVERIFY(testing::show_active(&f.app));
    BrowserSpy browser;
    const QRect cell = f.tree()->visualRect(f.tree()->model()->index(0, URL_COLUMN));
    QTest::mouseClick(f.tree()->viewport(), Qt::LeftButton, {}, cell.center());
    // A start that should not happen would have come by the time this one has.
    open_in_browser(QStringLiteral("sentinel"));
    QStringList expected{QStringLiteral("sentinel")};
    if (!opened.isEmpty()) expected << opened;
    expected.sort();
    QTRY_COMPARE(browser.opened_sorted(), expected);
    // The click also selected the row; the stored value is unchanged.
    QVERIFY(!f.selection_empty());
    QCOMPARE(f.entries()[0].string_or_empty("url"), stored.toStdString());
}

void EntryList::clicks_outside_url_cells_open_nothing() {
    Fixture f({entry("e", "u", "https://x.example")});
    QVERIFY(testing::show_active(&f.app));
    BrowserSpy browser;
    const QRect title = f.tree()->visualRect(f.tree()->model()->index(0, 0));
    QTest::mouseClick(f.tree()->viewport(), Qt::LeftButton, {}, title.center());
    QTest::mouseClick(f.tree()->viewport(), Qt::LeftButton, {},
                      QPoint(400, f.tree()->viewport()->height() - 5));
    QTest::mouseClick(f.tree()->header()->viewport(), Qt::LeftButton, {}, QPoint(400, 5));
    open_in_browser(QStringLiteral("sentinel"));
    QTRY_COMPARE(browser.opened(), QStringList{"sentinel"});
    // A double-click on the URL cell opens the address once, then the editor.
    QString edited;
    when_modal([&edited](QWidget* w) {
        edited = w->windowTitle();
        static_cast<EntryDialog*>(w)->_on_cancel();
    });
    const QRect url = f.tree()->visualRect(f.tree()->model()->index(0, URL_COLUMN));
    double_click(f.tree()->viewport(), url.center());
    QTRY_COMPARE(browser.opened_sorted(), (QStringList{"https://x.example", "sentinel"}));
    QCOMPARE(edited, QStringLiteral("Edit Entry"));
}

void EntryList::pointer_is_a_hand_over_url_cells() {
    Fixture f({entry("e", "u", "")});
    QVERIFY(testing::show_active(&f.app));
    QWidget* viewport = f.tree()->viewport();
    const QRect url = f.tree()->visualRect(f.tree()->model()->index(0, URL_COLUMN));
    const QRect title = f.tree()->visualRect(f.tree()->model()->index(0, 0));
    QTest::mouseMove(viewport, title.center());
    QTest::mouseMove(viewport, url.center());
    QTRY_COMPARE(viewport->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(viewport, title.center());
    QTRY_COMPARE(viewport->cursor().shape(), Qt::ArrowCursor);
}

namespace {

QStringList fields_with_menu(QWidget* root) {
    QStringList names;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        const auto menus = w->findChildren<QMenu*>(QStringLiteral("field_context_menu"),
                                                   Qt::FindDirectChildrenOnly);
        if (!menus.isEmpty()) names << w->objectName();
    }
    names.sort();
    return names;
}

}  // namespace

void EntryList::text_fields_and_only_they_have_the_menu() {
    Fixture f({entry("one", "", "")});
    QCOMPARE(fields_with_menu(f.screen()), QStringList{"search_field"});
    QStringList in_dialog;
    when_modal([&in_dialog](QWidget* w) {
        in_dialog = fields_with_menu(w);
        static_cast<EntryDialog*>(w)->_on_cancel();
    });
    f.screen()->_on_add();
    QCOMPARE(in_dialog, (QStringList{"notes_box", "password_field", "title_field", "url_field",
                                     "username_field"}));
    f.app.lock();
    QCOMPARE(fields_with_menu(f.app.current_frame()), QStringList{"master_password_field"});
    QFile::remove(QString::fromStdString(f.app.session().vault_path()));
    f.app._on_unlocked("master password", core::new_vault_plaintext());
    f.app.lock();
    QCOMPARE(fields_with_menu(f.app.current_frame()),
             (QStringList{"confirm_password_field", "master_password_field"}));
}

// Lock drops the vault data at once, while the old screen waits for the event
// loop to delete it: its list must already show and hold nothing.
void EntryList::the_old_list_shows_nothing_once_locked() {
    Fixture f({entry("one", "u", "x"), entry("two", "v", "y")});
    QPointer<QWidget> old_screen = f.screen();
    auto* model = static_cast<EntryListModel*>(f.tree()->model());
    QCOMPARE(model->rowCount(), 2);
    f.app.lock();
    QVERIFY(old_screen);
    QCOMPARE(model->rowCount(), 0);
    QVERIFY(!model->entry_at(0));
    QVERIFY(!model->data(model->index(0, 0), Qt::DisplayRole).isValid());
    // Nor does it show a vault unlocked before it is gone.
    f.app._on_unlocked("master password", f.saved());
    QCOMPARE(model->rowCount(), 0);
    QVERIFY(!model->entry_at(0));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!old_screen);
}

namespace {

// A table of the list's shape that answers for its indexes and flags as Qt's
// own table model does.
class ReferenceTable : public QAbstractTableModel {
  public:
    int rows = 0;
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : rows;
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : 3;
    }
    QVariant data(const QModelIndex&, int) const override { return {}; }
};

// Every index in and around the rows (negative, past the end, under a
// parent), and an index of another model: the list's model answers as the
// reference of the same shape.
void compare_with_reference(const QAbstractItemModel* model) {
    ReferenceTable reference;
    reference.rows = model->rowCount();
    const QModelIndex parents[] = {QModelIndex(), model->index(0, 0)};
    for (const QModelIndex& parent : parents) {
        const QModelIndex reference_parent =
            parent.isValid() ? reference.index(parent.row(), parent.column()) : QModelIndex();
        for (int row = -1; row <= reference.rows + 1; ++row) {
            for (int column = -1; column <= 4; ++column) {
                const QModelIndex ours = model->index(row, column, parent);
                const QModelIndex theirs = reference.index(row, column, reference_parent);
                QCOMPARE(ours.isValid(), theirs.isValid());
                QCOMPARE(ours.row(), theirs.row());
                QCOMPARE(ours.column(), theirs.column());
                QCOMPARE(model->flags(ours), reference.flags(theirs));
            }
        }
    }
    ReferenceTable other;
    other.rows = 1;
    QCOMPARE(model->flags(other.index(0, 0)), reference.flags(other.index(0, 0)));
    QCOMPARE(model->flags(QModelIndex()), reference.flags(QModelIndex()));
}

}  // namespace

void EntryList::indexes_and_flags_answer_as_a_table_model_does() {
    Fixture f({entry("foo", "bar", ""), entry("Mail", "bob", "https://example.org"),
               entry("Zürich", "", "")});
    QAbstractItemModel* model = f.tree()->model();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QString queries[] = {QString(), QStringLiteral("mail"), QStringLiteral("nothing"),
                               QString()};
    const int rows[] = {3, 1, 0, 3};
    for (int i = 0; i < 4; ++i) {
        f.search()->setText(queries[i]);
        QCOMPARE(model->rowCount(), rows[i]);
        compare_with_reference(model);
        if (QTest::currentTestFailed()) return;
    }
    f.select(1);
    QCOMPARE(model->flags(f.tree()->selectionModel()->selectedRows().value(0)),
             Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
    f.app.lock();
    QCOMPARE(model->rowCount(), 0);
    compare_with_reference(model);
}

int main(int argc, char** argv) {
    lockwren::testing::drop_file_override_capabilities();
    QApplication application(argc, argv);
    QApplication::setStyle(new StarMaskStyle);
    int status = 0;
    {
        EntryList t;
        status |= QTest::qExec(&t, argc, argv);
    }
    return status;
}

#include "test_entry_list.moc"
