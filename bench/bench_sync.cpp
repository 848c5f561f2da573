// What taking in conflict copies costs, on a 10,000-entry vault with the
// default key-derivation costs, measured in the same rounds as its references:
//   unlock         Session::unlock with no conflict copy present, against the
//                  read and decrypt it did before copies were looked for
//   save           Session::save with no conflict copy present, against the
//                  guarded save alone (save_vault_merging) it did before
//   copy merge     Session::save with one conflict copy beside the vault (one
//                  entry added there, one changed): the copy decrypted,
//                  merged, written and removed, against the save without it
//   folder lock    taking and leaving the writers' lock on the folder
// The counters are medians in milliseconds and their ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/merge_save.h"
#include "core/session.h"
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

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

void BM_ConflictCopies10k(benchmark::State& state) {
    char tmpl[] = "/tmp/lockwren-bench-sync-XXXXXX";
    const std::string folder = mkdtemp(tmpl);
    const std::string path = folder + "/vault.lkwr";
    char ref_tmpl[] = "/tmp/lockwren-bench-sync-ref-XXXXXX";
    const std::string ref_folder = mkdtemp(ref_tmpl);
    const std::string reference = ref_folder + "/vault.lkwr";
    const std::string copy_path = folder + "/vault.sync-conflict-20261214-183809-LF2O5PP.lkwr";
    const core::Value start = vault_of(10000);
    core::save_vault_file(path, start, PASSWORD);
    core::Value copy = start;
    copy.find("entries")->as_array()[17].set("password", core::Value("changed elsewhere"));
    copy.find("entries")->as_array().push_back(core::make_entry("Added elsewhere"));
    const std::vector<std::uint8_t> copy_bytes = core::encrypt_vault(copy, PASSWORD);

    std::vector<double> old_unlock, unlock, old_save, save, copy_merge, lock;
    for (auto _ : state) {
        // Before: read and decrypt.
        auto t0 = std::chrono::steady_clock::now();
        {
            const core::StampedFile file = core::read_stamped(path);
            core::Value data = core::decrypt_vault(file.bytes(), PASSWORD);
            benchmark::DoNotOptimize(data);
        }
        old_unlock.push_back(ms_since(t0));

        core::Session s(path);
        t0 = std::chrono::steady_clock::now();
        s.unlock(PASSWORD);
        unlock.push_back(ms_since(t0));

        // Before: the guarded save alone, on the same data, in a folder of
        // its own so that the session's file stays as it read it.
        s.add({"Added here", "", "", "", ""});
        core::Value data = s.data();
        core::MergeBase base;
        state.PauseTiming();
        base.remember(core::save_vault_file(reference, start, PASSWORD), start);
        state.ResumeTiming();
        t0 = std::chrono::steady_clock::now();
        core::save_vault_merging(reference, data, PASSWORD, base);
        old_save.push_back(ms_since(t0));

        t0 = std::chrono::steady_clock::now();
        s.save();
        save.push_back(ms_since(t0));

        state.PauseTiming();
        write_file(copy_path, copy_bytes);
        s.add({"Added before the copy", "", "", "", ""});
        state.ResumeTiming();
        t0 = std::chrono::steady_clock::now();
        const core::SaveResult merged = s.save();
        copy_merge.push_back(ms_since(t0));
        if (merged.news.copies_merged.size() != 1) state.SkipWithError("the copy was not taken in");

        t0 = std::chrono::steady_clock::now();
        { const core::FolderLock held(path); }
        lock.push_back(ms_since(t0));

        state.PauseTiming();
        core::save_vault_file(path, start, PASSWORD);
        state.ResumeTiming();
        core::scrub_stack();
    }
    state.counters["old_unlock_ms"] = median(old_unlock);
    state.counters["unlock_ms"] = median(unlock);
    state.counters["unlock_over_old"] = median(unlock) / median(old_unlock);
    state.counters["old_save_ms"] = median(old_save);
    state.counters["save_ms"] = median(save);
    state.counters["save_over_old"] = median(save) / median(old_save);
    state.counters["copy_merge_ms"] = median(copy_merge);
    state.counters["copy_merge_over_save"] = median(copy_merge) / median(save);
    state.counters["lock_ms"] = median(lock);
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(ref_folder);
}
BENCHMARK(BM_ConflictCopies10k)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
