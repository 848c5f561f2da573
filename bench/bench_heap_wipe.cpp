// What wiping every freed heap block costs an unlock and a save (default
// key-derivation costs, a 1,000-entry vault): the same work with the wiping
// switched off is the reference.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/heap_wipe.h"
#include "core/vault.h"

using namespace lockwren;

namespace {

core::Value thousand_entries() {
    core::Value data = core::new_vault_plaintext();
    auto& entries = data.find("entries")->as_array();
    for (int i = 0; i < 1000; ++i) {
        const std::string s = std::to_string(i);
        entries.push_back(core::make_entry("Account " + s, "user" + s + "@example.org",
                                           "pw-" + s + "-xxxxxxxxxxxx",
                                           "https://site" + s + ".example.com/", "notes " + s));
    }
    return data;
}

// The static is initialised by the first call, which makes a fresh folder and saves the vault
// there; later calls return the same path, so the unlock and save benchmarks share one file.
const std::string& vault_path() {
    static const std::string path = [] {
        char tmpl[] = "/tmp/lockwren-bench-XXXXXX";
        const std::string dir = mkdtemp(tmpl);
        const std::string p = dir + "/vault.lkwr";
        // No costs are passed, so the default key derivation applies, and the password must match
        // the one the benchmarks unlock with.
        core::save_vault_file(p, thousand_entries(), "bench password");
        return p;
    }();
    return path;
}

void BM_Unlock(benchmark::State& state) {
    // The argument picks the variant: 0 runs with wiping off, 1 with it on.
    core::heap_wiping = state.range(0) != 0;
    for (auto _ : state) {
        core::Value v = core::load_vault_file(vault_path(), "bench password");
        benchmark::DoNotOptimize(v);
        core::scrub_stack();
    }
    // The switch is global to the process, so it goes back on for whatever runs next.
    core::heap_wiping = true;
}
BENCHMARK(BM_Unlock)->ArgName("wipe")->Arg(0)->Arg(1)->Iterations(20)->UseRealTime()->Unit(
    benchmark::kMillisecond);

void BM_Save(benchmark::State& state) {
    core::heap_wiping = state.range(0) != 0;
    // Built before the loop, so that the timing covers the save and not the making of entries.
    const core::Value data = thousand_entries();
    for (auto _ : state) {
        core::save_vault_file(vault_path(), data, "bench password");
        core::scrub_stack();
    }
    core::heap_wiping = true;
}
BENCHMARK(BM_Save)->ArgName("wipe")->Arg(0)->Arg(1)->Iterations(20)->UseRealTime()->Unit(
    benchmark::kMillisecond);

// Both variants in turns, so that the machine's changing load hits them
// alike; the counters are the medians and their ratio.
void paired(benchmark::State& state, const std::function<void()>& work) {
    // Each round adds one sample to both lists, so 25 iterations run the work 50 times; the time
    // the library reports per iteration covers both variants.
    std::vector<double> off, on;
    for (auto _ : state) {
        for (bool wipe : {false, true}) {
            core::heap_wiping = wipe;
            const auto t0 = std::chrono::steady_clock::now();
            work();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count();
            (wipe ? on : off).push_back(ms);
        }
    }
    core::heap_wiping = true;
    // Takes its vector by value, so sorting leaves the caller's samples in order. With 25 samples
    // it returns v[12], the middle one; an empty vector must not reach it.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["off_ms"] = median(off);
    state.counters["on_ms"] = median(on);
    // A ratio of the two medians, not a median of per-round ratios: 110 ms on and 100 ms off give
    // 1.1.
    state.counters["on_over_off"] = median(on) / median(off);
}

void BM_UnlockPaired(benchmark::State& state) {
    paired(state, [] {
        core::Value v = core::load_vault_file(vault_path(), "bench password");
        benchmark::DoNotOptimize(v);
        core::scrub_stack();
    });
}
BENCHMARK(BM_UnlockPaired)->Iterations(25)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SavePaired(benchmark::State& state) {
    const core::Value data = thousand_entries();
    // The lambda borrows data, which outlives the call to paired.
    paired(state, [&data] {
        core::save_vault_file(vault_path(), data, "bench password");
        core::scrub_stack();
    });
}
BENCHMARK(BM_SavePaired)->Iterations(25)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
