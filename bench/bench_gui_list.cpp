// Entry list speed: a keystroke in the search field until the list holds the
// new rows, and opening the list screen on a large vault. A plain rebuild of
// widget items is measured beside it as the reference. The unlock from the lock
// screen until the list is painted is measured against an empty vault.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTreeView>
#include <QTreeWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <vector>

#include "bench_folder.h"
#include "core/session.h"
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
        // A real X server when the run has one (tests/with_xvfb.sh), so that
        // painting is real; otherwise nothing is shown anywhere.
        if (qgetenv("QT_QPA_PLATFORM") != "xcb" || qgetenv("DISPLAY").isEmpty())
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

// One entry edited in a large list: the session's event until the list
// model has followed it (the list is not searched).
void BM_EditInList(benchmark::State& state) {
    application();
    const int n = static_cast<int>(state.range(0));
    gui::App app;
    app._on_unlocked("pw", vault_of(n));
    core::Session& session = app.session();
    auto* tree = app.current_frame()->findChild<QTreeView*>(QStringLiteral("entry_list"));
    const core::EntryHandle entry = session.handles()[static_cast<std::size_t>(n / 2)];
    core::EntryFields fields = session.entry(entry).fields();
    int i = 0;
    for (auto _ : state) {
        fields.notes = i++ % 2 ? "one" : "two";
        session.edit(entry, fields);
        benchmark::DoNotOptimize(tree->model()->rowCount());
    }
    fields.wipe();
}
BENCHMARK(BM_EditInList)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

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

// ---------------------------------------------------------------------------
// The unlock as the user sees it: from the password submitted on the lock
// screen (the handler Return runs) until the entry list has painted its rows
// and the X server holds the pixels, over a vault file of 100 or 10,000
// entries and over an empty one, all at the cheapest key-derivation costs. Each round
// unlocks both, in an order that alternates, and locks again after each; the
// median of the per-round differences is what the entries add, in the
// session's part of the unlock and in the window's (building the list screen
// and painting it).

const std::string BENCH_PASSWORD = "correct horse battery staple";

// One vault file per entry count, each alone in a folder of its own so that
// no conflict copies are looked for beside another's file.
const std::string& gui_vault_file(int entries) {
    static std::map<int, std::string> files;
    auto it = files.find(entries);
    if (it == files.end()) {
        const auto folder = bench::process_folder("lockwren-bench-gui-") / std::to_string(entries);
        std::filesystem::create_directories(folder);
        const std::string path = (folder / "vault.lkwr").string();
        core::save_vault_file(path, vault_of(entries), BENCH_PASSWORD, core::KdfParams{8, 1, 1});
        it = files.emplace(entries, path).first;
    }
    return it->second;
}

// Notes each paint a widget receives.
class PaintSpy : public QObject {
  public:
    explicit PaintSpy(QWidget* watched) : watched_(watched) { watched->installEventFilter(this); }
    ~PaintSpy() override {
        if (watched_) watched_->removeEventFilter(this);
    }
    int paints = 0;

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (object == watched_ && event->type() == QEvent::Paint) ++paints;
        return false;
    }

  private:
    QPointer<QWidget> watched_;
};

// Runs the event loop until `widget` has been painted once; the paint is over
// when processEvents returns. False after `limit_ms` without one.
bool wait_for_paint(QWidget* widget, int limit_ms = 20000) {
    PaintSpy spy(widget);
    QElapsedTimer clock;
    clock.start();
    while (spy.paints == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (clock.elapsed() > limit_ms) return false;
    }
    return true;
}

// A reply from the X server about the window's pixels: every drawing request
// sent before it has been carried out by then.
void round_trip_pixels(QWidget* window, QWidget* area) {
    const QPoint at = area->mapTo(window, QPoint(0, 0));
    const QPixmap pixels = window->screen()->grabWindow(window->winId(), at.x(), at.y(), 8, 8);
    benchmark::DoNotOptimize(pixels.cacheKey());
}

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    if (n == 0) return 0;
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Shows the lock screen for `file` and waits until it is painted.
bool show_lock_screen_for(gui::App& app, const std::string& file) {
    if (app.session().unlocked()) app.lock();
    app.session().set_vault_path(file);
    app._show_lock_screen();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return wait_for_paint(app.current_frame());
}

// Notes when the window starts to build the list screen: the moment a widget
// is added to the window's screen holder, which happens only once the
// session's unlock has returned (the file read, decrypted, parsed, copied as
// the merge base, its bytes wiped, and conflict copies looked for).
class BuildSpy : public QObject {
  public:
    using Clock = std::chrono::steady_clock;
    explicit BuildSpy(QWidget* holder) : holder_(holder) { holder->installEventFilter(this); }
    ~BuildSpy() override { holder_->removeEventFilter(this); }
    Clock::time_point started{};

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (object == holder_ && event->type() == QEvent::ChildAdded &&
            started == Clock::time_point{})
            started = Clock::now();
        return false;
    }

  private:
    QWidget* holder_;
};

// One unlock from the lock screen until the list is painted, split where the
// window starts to build the list screen. False when the list did not appear
// with `rows` rows.
struct UnlockTimes {
    double session = 0;
    double window = 0;
    double total() const { return session + window; }
};

bool unlock_to_list(gui::App& app, int rows, UnlockTimes& times) {
    using Clock = std::chrono::steady_clock;
    auto* screen = dynamic_cast<gui::UnlockFrame*>(app.current_frame());
    if (!screen) return false;
    screen->findChild<QLineEdit*>(QStringLiteral("master_password_field"))
        ->setText(QString::fromStdString(BENCH_PASSWORD));
    BuildSpy build(app.centralWidget());
    const auto start = Clock::now();
    screen->_on_unlock();
    auto* tree = app.current_frame()->findChild<QTreeView*>(QStringLiteral("entry_list"));
    if (!tree || !wait_for_paint(tree->viewport())) return false;
    round_trip_pixels(&app, tree->viewport());
    const auto end = Clock::now();
    if (tree->model()->rowCount() != rows || build.started == Clock::time_point{}) return false;
    times.session = std::chrono::duration<double>(build.started - start).count();
    times.window = std::chrono::duration<double>(end - build.started).count();
    return true;
}

void BM_UnlockToList_Paired(benchmark::State& state) {
    application();
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("needs an X server: run it under tests/with_xvfb.sh");
        return;
    }
    const int entries = static_cast<int>(state.range(0));
    const std::string files[2] = {gui_vault_file(0), gui_vault_file(entries)};
    const int rows[2] = {0, entries};
    gui::App app;
    app.show();
    QElapsedTimer clock;
    clock.start();
    while (!app.windowHandle() || !app.windowHandle()->isExposed()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (clock.elapsed() > 20000) {
            state.SkipWithError("the window was never shown");
            return;
        }
    }
    // The first unlock of each fills the caches of fonts and styles.
    for (int k = 0; k < 2; ++k) {
        UnlockTimes unused;
        if (!show_lock_screen_for(app, files[k]) || !unlock_to_list(app, rows[k], unused)) {
            state.SkipWithError("the entry list did not appear");
            return;
        }
    }
    std::vector<double> empty, full, added, session_added, window_added;
    std::size_t round = 0;
    for (auto _ : state) {
        UnlockTimes t[2];
        for (int k = 0; k < 2; ++k) {
            const int which = static_cast<int>((round + k) % 2);
            if (!show_lock_screen_for(app, files[which]) ||
                !unlock_to_list(app, rows[which], t[which])) {
                state.SkipWithError("the entry list did not appear");
                return;
            }
        }
        ++round;
        empty.push_back(t[0].total());
        full.push_back(t[1].total());
        added.push_back(t[1].total() - t[0].total());
        session_added.push_back(t[1].session - t[0].session);
        window_added.push_back(t[1].window - t[0].window);
    }
    app.lock();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.counters["empty_ms"] = 1e3 * median_of(empty);
    state.counters["full_ms"] = 1e3 * median_of(full);
    state.counters["added_ms"] = 1e3 * median_of(added);
    state.counters["session_added_ms"] = 1e3 * median_of(session_added);
    state.counters["window_added_ms"] = 1e3 * median_of(window_added);
}
// 100 entries fill the list's screen as well: what the window adds beyond
// that grows with the entries.
BENCHMARK(BM_UnlockToList_Paired)
    ->Arg(100)
    ->Arg(10000)
    ->Iterations(51)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
