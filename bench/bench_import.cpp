// Importing 10,000 rows against what every command already pays: one save,
// whose key derivation (64 MiB, 3 passes) dominates it. The two are timed
// round by round in the same run, so their ratio holds on a shared machine.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "core/entry_rules.h"
#include "core/session.h"
#include "core/transfer/import.h"
#include "core/vault.h"

namespace {

using namespace lockwren;
using Clock = std::chrono::steady_clock;

const std::string PASSWORD = "correct horse battery staple";
constexpr int ROWS = 10000;

// A KeePassXC export of ROWS entries: every field quoted, some notes with
// line breaks, some non-ASCII titles.
std::string keepassxc_export() {
    std::string text =
        "\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\",\"Icon\","
        "\"Last Modified\",\"Created\"\n";
    for (int i = 0; i < ROWS; ++i) {
        const std::string n = std::to_string(i);
        text += "\"Root/Group " + std::to_string(i % 20) + "\",\"Site " + n +
                (i % 7 == 0 ? " — Zürich" : "") + "\",\"user" + n + "@example.com\",\"p@ss\"\"" +
                n + "-Xy9!\",\"https://site" + n + ".example/login\",\"" +
                (i % 5 == 0 ? "first line\nsecond line" : "") + "\",\"" +
                // A third of the logins with a two-factor secret, as KeePassXC writes it.
                (i % 3 == 0 ? "otpauth://totp/Site%20" + n +
                                  "?secret=JBSWY3DPEHPK3PXP&period=30&digits=6&issuer=Site"
                            : "") +
                "\",\"0\",\"2024-01-02T03:04:05Z\",\"2023-01-02T03:04:05Z\"\n";
    }
    return text;
}

class ScriptedConsole : public cli::Console {
  public:
    explicit ScriptedConsole(std::deque<std::string> lines) : lines_(std::move(lines)) {}
    std::ostream& out() override { return sink_; }
    std::ostream& err() override { return sink_; }
    bool read_line(std::string_view, std::string& line, bool) override {
        if (lines_.empty()) return false;
        line = lines_.front();
        lines_.pop_front();
        return true;
    }

  private:
    std::deque<std::string> lines_;
    std::ostringstream sink_;
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_Import10000Rows_Paired(benchmark::State& state) {
    char tmpl[] = "/tmp/lockwren-bench-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    const std::string csv_path = (dir / "export.csv").string();
    const std::string text = keepassxc_export();
    {
        std::FILE* f = std::fopen(csv_path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    std::vector<double> read_s, import_s, repeat_s, save_s, command_s;
    for (auto _ : state) {
        // Reading the export: CSV and the KeePassXC columns.
        auto t = Clock::now();
        core::transfer::ImportBatch batch =
            core::transfer::read_import(core::transfer::Format::KeepassxcCsv, text);
        read_s.push_back(seconds_since(t));
        if (batch.records.size() != ROWS) state.SkipWithError("rows went missing");

        // The same, and each row made an entry of an open vault.
        core::Session session((dir / "import.lkwr").string());
        session.adopt(PASSWORD, core::new_vault_plaintext());
        t = Clock::now();
        core::transfer::ImportBatch again =
            core::transfer::read_import(core::transfer::Format::KeepassxcCsv, text);
        if (core::transfer::add_to_session(session, std::move(again)).added != ROWS)
            state.SkipWithError("rows were not added");
        import_s.push_back(seconds_since(t));

        // The same file again: every row compared with 10,000 entries, none added.
        t = Clock::now();
        if (core::transfer::add_to_session(
                session, core::transfer::read_import(core::transfer::Format::KeepassxcCsv, text))
                .added != 0)
            state.SkipWithError("a repeated import added rows");
        repeat_s.push_back(seconds_since(t));

        // The reference: one save of an empty vault with the default costs.
        core::Session empty((dir / "empty.lkwr").string());
        empty.adopt(PASSWORD, core::new_vault_plaintext());
        t = Clock::now();
        empty.save();
        save_s.push_back(seconds_since(t));

        // The whole command: unlock, read, add, one save of 10,000 entries.
        const std::string vault = (dir / "vault.lkwr").string();
        core::save_vault_file(vault, core::new_vault_plaintext(), PASSWORD);
        ScriptedConsole console({PASSWORD});
        t = Clock::now();
        const int status = cli::run({"--vault", vault, "import", "keepassxc-csv", csv_path},
                                    console, cli::Settings{vault, core::KdfParams{}});
        command_s.push_back(seconds_since(t));
        if (status != 0) state.SkipWithError("the import command failed");
    }
    const double save = median(save_s);
    state.counters["read_ms"] = 1e3 * median(read_s);
    state.counters["import_ms"] = 1e3 * median(import_s);
    state.counters["repeat_ms"] = 1e3 * median(repeat_s);
    state.counters["save_ms"] = 1e3 * save;
    state.counters["command_ms"] = 1e3 * median(command_s);
    state.counters["import_per_save"] = median(import_s) / save;
    state.counters["command_per_save"] = median(command_s) / save;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Import10000Rows_Paired)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
