// What guarding a save against a file changed underneath costs, on a
// 10,000-entry vault with the default key-derivation costs. The reference is
// a plain save (encrypt and replace, no check), measured in the same rounds:
//   check          the unchanged-file check alone (a stat and a SHA-256)
//   guarded        a whole save through the check, the file unchanged
//   merge          a whole save that finds another writer's version, decrypts
//                  it, merges and writes the merge
// The counters are medians in milliseconds and their ratios to the plain save.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_stamp.h"
#include "core/merge.h"
#include "core/merge_save.h"
#include "core/vault.h"

using namespace lockwren;

namespace {

const std::string PASSWORD = "bench password";

core::Value vault_of(int n) {
    core::Value data = core::new_vault_plaintext();
    auto& entries = data.find("entries")->as_array();
    for (int i = 0; i < n; ++i) {
        const std::string s = std::to_string(i);
        entries.push_back(core::make_entry("Account " + s, "user" + s + "@example.org",
                                           "pw-" + s + "-xxxxxxxxxxxx",
                                           "https://site" + s + ".example.com/", "notes " + s));
    }
    return data;
}

std::string temp_vault_path() {
    char tmpl[] = "/tmp/lockwren-bench-merge-XXXXXX";
    return std::string(mkdtemp(tmpl)) + "/vault.lkwr";
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_GuardedSave10k(benchmark::State& state) {
    const std::string path = temp_vault_path();
    const core::Value start = vault_of(10000);
    core::MergeBase base;
    base.remember(core::save_vault_file(path, start, PASSWORD), start);

    core::Value mine = start;
    mine.find("entries")->as_array().push_back(core::make_entry("Added here"));

    // Another writer's version of what was saved here: one entry changed, one
    // added.
    core::Value other = mine;
    other.find("entries")->as_array()[17].set("password", core::Value("changed elsewhere"));
    other.find("entries")->as_array().push_back(core::make_entry("Added elsewhere"));
    const std::vector<std::uint8_t> other_bytes = core::encrypt_vault(other, PASSWORD);
    const std::string other_path = path + ".other";

    std::vector<double> plain, check, guarded, merge;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const core::FileStamp stamp = core::save_vault_file(path, mine, PASSWORD);
        plain.push_back(ms_since(t0));

        t0 = std::chrono::steady_clock::now();
        const core::DiskState s = core::compare_with_disk(path, stamp);
        check.push_back(ms_since(t0));
        if (s != core::DiskState::unchanged) state.SkipWithError("the check saw a change");

        base.remember(stamp, mine);
        core::Value data = mine;
        t0 = std::chrono::steady_clock::now();
        core::save_vault_merging(path, data, PASSWORD, base);
        guarded.push_back(ms_since(t0));

        // The other writer's file put in place (not timed), then a save here.
        state.PauseTiming();
        {
            FILE* f = std::fopen(other_path.c_str(), "wb");
            std::fwrite(other_bytes.data(), 1, other_bytes.size(), f);
            std::fclose(f);
            std::filesystem::rename(other_path, path);
            data = mine;
        }
        state.ResumeTiming();
        t0 = std::chrono::steady_clock::now();
        const core::SaveOutcome outcome = core::save_vault_merging(path, data, PASSWORD, base);
        merge.push_back(ms_since(t0));
        if (outcome != core::SaveOutcome::merged) state.SkipWithError("no merge happened");
        core::scrub_stack();
    }
    state.counters["plain_ms"] = median(plain);
    state.counters["check_ms"] = median(check);
    state.counters["guarded_ms"] = median(guarded);
    state.counters["merge_ms"] = median(merge);
    state.counters["check_over_plain"] = median(check) / median(plain);
    state.counters["guarded_over_plain"] = median(guarded) / median(plain);
    state.counters["merge_over_plain"] = median(merge) / median(plain);
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
BENCHMARK(BM_GuardedSave10k)->Iterations(7)->UseRealTime()->Unit(benchmark::kMillisecond);

// The merge of the vault data alone, without key derivation or files.
void BM_MergeData10k(benchmark::State& state) {
    const core::Value base = vault_of(10000);
    core::Value mine = base, theirs = base;
    mine.find("entries")->as_array()[5].set("title", core::Value("changed here"));
    theirs.find("entries")->as_array()[9000].set("title", core::Value("changed there"));
    theirs.find("entries")->as_array().push_back(core::make_entry("added there"));
    for (auto _ : state) {
        core::Value merged = core::merge_vaults(base, mine, theirs, core::derived_entry_id);
        benchmark::DoNotOptimize(merged);
    }
}
BENCHMARK(BM_MergeData10k)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
