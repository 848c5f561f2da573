// Entry list speed: a keystroke in the search field until the list holds the
// new rows, and opening the list screen on a large vault. A plain rebuild of
// widget items is measured beside it as the reference.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTreeView>
#include <QTreeWidget>

#include "core/vault.h"
#include "gui/app.h"
#include "gui/ui_util.h"

using namespace lockwren;

namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "lockwren_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

core::Value vault_of(int n) {
    core::Value data = core::new_vault_plaintext();
    auto& entries = data.find("entries")->as_array();
    entries.reserve(n);
    for (int i = 0; i < n; ++i) {
        const std::string s = std::to_string(i);
        entries.push_back(core::make_entry(
            "Account number " + s, "user" + s + "@example.org", "pw-" + s + "-xxxxxxxxxxxx",
            "https://site" + s + ".example.com/login", "notes for entry " + s));
    }
    return data;
}

// Alternates between two queries so every iteration changes the rows.
const QString QUERIES[] = {QStringLiteral("user12"), QStringLiteral("user1")};

void BM_SearchKeystroke_Model(benchmark::State& state) {
    application();
    gui::App app;
    app._on_unlocked("pw", vault_of(static_cast<int>(state.range(0))));
    auto* search = app.current_frame()->findChild<QLineEdit*>(QStringLiteral("search_field"));
    auto* tree = app.current_frame()->findChild<QTreeView*>(QStringLiteral("entry_list"));
    int i = 0;
    for (auto _ : state) {
        search->setText(QUERIES[i++ % 2]);
        benchmark::DoNotOptimize(tree->model()->rowCount());
    }
}
BENCHMARK(BM_SearchKeystroke_Model)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// The reference: clear a QTreeWidget and add an item per matching entry.
void BM_SearchKeystroke_WidgetItems(benchmark::State& state) {
    application();
    const core::Value data = vault_of(static_cast<int>(state.range(0)));
    const auto& entries = data.find("entries")->as_array();
    QTreeWidget tree;
    tree.setColumnCount(3);
    int i = 0;
    for (auto _ : state) {
        const QString query = QUERIES[i++ % 2];
        tree.clear();
        QList<QTreeWidgetItem*> items;
        for (const auto& e : entries) {
            const QString title = gui::from_utf8(e.string_or_empty("title"));
            const QString user = gui::from_utf8(e.string_or_empty("username"));
            const QString url = gui::from_utf8(e.string_or_empty("url"));
            const QString match = (title + ' ' + user + ' ' + url).toLower();
            if (!match.contains(query)) continue;
            items << new QTreeWidgetItem(QStringList{title, user, url});
        }
        tree.addTopLevelItems(items);
        benchmark::DoNotOptimize(tree.topLevelItemCount());
    }
}
BENCHMARK(BM_SearchKeystroke_WidgetItems)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_OpenListScreen(benchmark::State& state) {
    application();
    const core::Value data = vault_of(static_cast<int>(state.range(0)));
    gui::App app;
    for (auto _ : state) {
        state.PauseTiming();
        core::Value copy = data;
        state.ResumeTiming();
        app._on_unlocked("pw", std::move(copy));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_OpenListScreen)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
