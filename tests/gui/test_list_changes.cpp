// The entry list following the session's changes row by row: what the model
// tells its views, and a view keeping its selection and scroll position over
// a merge that did not touch the selected entry.
#include <QAbstractItemModelTester>
#include <QScrollBar>
#include <QTreeView>
#include <QtTest>
#include <functional>

#include "core/merge.h"
#include "core/vault.h"
#include "gui/entry_list_model.h"
#include "list_fixture.h"

namespace {

// What a model told its views, one line per signal.
class ModelLog {
  public:
    explicit ModelLog(QAbstractItemModel* m) {
        QObject::connect(m, &QAbstractItemModel::rowsInserted, &context_,
                         [this](const QModelIndex&, int first, int last) {
                             lines << QStringLiteral("insert %1-%2").arg(first).arg(last);
                         });
        QObject::connect(m, &QAbstractItemModel::rowsRemoved, &context_,
                         [this](const QModelIndex&, int first, int last) {
                             lines << QStringLiteral("remove %1-%2").arg(first).arg(last);
                         });
        QObject::connect(m, &QAbstractItemModel::dataChanged, &context_,
                         [this](const QModelIndex& from, const QModelIndex& to) {
                             lines << QStringLiteral("change %1-%2").arg(from.row()).arg(to.row());
                         });
        QObject::connect(m, &QAbstractItemModel::layoutChanged, &context_,
                         [this] { lines << QStringLiteral("layout"); });
        QObject::connect(m, &QAbstractItemModel::modelReset, &context_,
                         [this] { lines << QStringLiteral("reset"); });
    }
    QStringList lines;

  private:
    QObject context_;
};

EntryListModel* model_of(Fixture& f) {
    return static_cast<EntryListModel*>(f.tree()->model());
}

// A version of the vault written by another window, put in place by a rename.
void write_elsewhere(Fixture& f, const core::Value& data) {
    core::save_vault_file(f.app.session().vault_path(), data, "master password", CHEAP_COSTS);
}

void rename_entry(core::Value& data, std::size_t pos, const char* title) {
    core::Value& e = data.find("entries")->as_array().at(pos);
    e.set("title", core::Value(std::string(title)));
    e.set("modified", core::Value(std::string("2030-01-01T00:00:00+00:00")));
}

struct Step {
    const char* name;
    QString search;
    std::function<void(Fixture&)> act;
    QStringList told;
    QStringList titles;
};

}  // namespace

class ListChanges : public QObject {
    Q_OBJECT
  private slots:
    void the_model_inserts_removes_and_changes_rows();
    void a_merge_keeps_the_selection_and_the_scroll_position();
};

void ListChanges::the_model_inserts_removes_and_changes_rows() {
    const std::vector<Step> steps{
        {"add",
         {},
         [](Fixture& f) {
             f.app.session().add({"d", "", "", "", ""});
         },
         {"insert 3-3"},
         {"a", "b", "c", "d"}},
        {"edit",
         {},
         [](Fixture& f) {
             core::EntryFields fields = model_of(f)->entry_at(1).fields();
             fields.title = "b2";
             f.app.session().edit(model_of(f)->handle_at(1), fields);
         },
         {"change 1-1"},
         {"a", "b2", "c"}},
        {"remove",
         {},
         [](Fixture& f) { f.app.session().remove(model_of(f)->handle_at(1)); },
         {"remove 1-1"},
         {"a", "c"}},
        {"edit_out_of_the_search",
         "a",
         [](Fixture& f) {
             core::EntryFields fields = model_of(f)->entry_at(0).fields();
             fields.title = "z";
             f.app.session().edit(model_of(f)->handle_at(0), fields);
         },
         {"remove 0-0"},
         {}},
        {"add_outside_the_search",
         "a",
         [](Fixture& f) {
             f.app.session().add({"z", "", "", "", ""});
         },
         {},
         {"a"}},
        {"merge",
         {},
         [](Fixture& f) {
             core::Value other = f.saved();
             auto& entries = other.find("entries")->as_array();
             const std::string gone = entries[0].string_or_empty("id");
             rename_entry(other, 2, "c2");
             entries.erase(entries.begin());
             entries.push_back(entry("d", "", ""));
             core::record_deletion(other, gone, "2030-01-01T00:00:00+00:00");
             write_elsewhere(f, other);
             f.app.session().take_in_changes();
         },
         {"remove 0-0", "insert 2-2", "change 1-1"},
         {"b", "c2", "d"}},
        {"merge_reordering",
         {},
         [](Fixture& f) {
             core::Value other = f.saved();
             auto& entries = other.find("entries")->as_array();
             std::swap(entries[0], entries[2]);
             write_elsewhere(f, other);
             f.app.session().take_in_changes();
         },
         {"layout"},
         {"c", "b", "a"}},
    };
    for (const Step& step : steps) {
        Fixture f({entry("a", "", ""), entry("b", "", ""), entry("c", "", "")});
        f.search()->setText(step.search);
        EntryListModel* model = model_of(f);
        QAbstractItemModelTester tester(model,
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
        ModelLog log(model);
        step.act(f);
        QVERIFY2(log.lines == step.told, qPrintable(step.name + (": " + log.lines.join(", "))));
        QVERIFY2(f.titles() == step.titles, step.name);
    }
}

void ListChanges::a_merge_keeps_the_selection_and_the_scroll_position() {
    std::vector<core::Value> entries;
    for (int i = 0; i < 80; ++i) {
        entries.push_back(
            entry(QStringLiteral("entry %1").arg(i, 2, 10, QLatin1Char('0')).toUtf8().constData(),
                  "", ""));
    }
    Fixture f(std::move(entries));
    QVERIFY(testing::show_active(&f.app));
    QScrollBar* scroll = f.tree()->verticalScrollBar();
    QTRY_VERIFY(scroll->maximum() > 40);
    f.tree()->scrollTo(f.tree()->model()->index(45, 0), QAbstractItemView::PositionAtTop);
    // As a click selects: the row becomes the current one too.
    f.tree()->setCurrentIndex(f.tree()->model()->index(50, 0));
    const int scrolled = scroll->value();
    QVERIFY(scrolled > 0);

    // Elsewhere: one entry on screen changed, one below it removed, one added.
    core::Value other = f.saved();
    auto& others = other.find("entries")->as_array();
    const std::string gone = others[70].string_or_empty("id");
    rename_entry(other, 48, "entry 48 changed");
    others.erase(others.begin() + 70);
    others.push_back(entry("added elsewhere", "", ""));
    core::record_deletion(other, gone, "2030-01-01T00:00:00+00:00");
    write_elsewhere(f, other);

    QTRY_COMPARE(f.titles().value(48), QStringLiteral("entry 48 changed"));
    QCOMPARE(f.titles().size(), 80);
    QCOMPARE(f.titles().last(), QStringLiteral("added elsewhere"));
    QCOMPARE(f.screen()->_selected_entry().title(), std::string("entry 50"));
    QCOMPARE(f.tree()->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(scroll->value(), scrolled);
    // The arrow keys go on from the selected row.
    QTest::keyClick(f.tree(), Qt::Key_Down);
    QCOMPARE(f.screen()->_selected_entry().title(), std::string("entry 51"));
    QCOMPARE(scroll->value(), scrolled);
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ListChanges t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_list_changes.moc"
