// What an unlock or a save costs: the key derivation against plain libargon2
// and the argon2 command-line tool, then the JSON and AES-GCM work around it.
//
// The machines this runs on are often shared, so absolute times drift from
// run to run; bench/report_kdf.sh turns them into ratios against a reference
// measured in the same run. BM_DeriveKey_Paired interleaves the three
// derivations round by round, which keeps that ratio honest even when the
// load changes halfway through.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_folder.h"
#include "core/argon2/argon2id.h"
#include "core/json_value.h"
#include "core/session.h"
#include "core/vault.h"

extern char** environ;

namespace {

using namespace lockwren::core;

// The tool takes its salt as text, so it must be exactly SALT_SIZE characters
// to derive the same key as a vault header holding these bytes.
constexpr char SALT_TEXT[] = "SALTSALTSALTSALT";
static_assert(sizeof SALT_TEXT - 1 == SALT_SIZE);
const std::string PASSWORD = "correct horse battery staple";

const std::uint8_t* salt_bytes() {
    return reinterpret_cast<const std::uint8_t*>(SALT_TEXT);
}

const KdfParams DEFAULT_COSTS{};

std::string to_hex(const std::uint8_t* p, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

std::string derive_ours() {
    const SecretBytes key = _derive_key(PASSWORD, salt_bytes(), DEFAULT_COSTS);
    return to_hex(key.data(), key.size());
}

// The call most programs make: one thread per lane and libargon2's own malloc.
std::string derive_plain() {
    std::array<std::uint8_t, KEY_SIZE> out{};
    std::string pwd = PASSWORD;
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = out.size();
    ctx.pwd = reinterpret_cast<std::uint8_t*>(pwd.data());
    ctx.pwdlen = static_cast<std::uint32_t>(pwd.size());
    ctx.salt = const_cast<std::uint8_t*>(salt_bytes());
    ctx.saltlen = SALT_SIZE;
    ctx.t_cost = DEFAULT_COSTS.time_cost;
    ctx.m_cost = DEFAULT_COSTS.memory_kb;
    ctx.lanes = DEFAULT_COSTS.parallelism;
    ctx.threads = DEFAULT_COSTS.parallelism;
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    const int rc = argon2_ctx(&ctx, Argon2_id);
    if (rc != ARGON2_OK) return {};
    return to_hex(out.data(), out.size());
}

struct ToolResult {
    std::string hex;    // the key as the tool prints it with -r, newline dropped
    std::string error;  // empty when the tool ran and exited 0
    rusage usage{};     // the child's, from wait4
};

// Runs `argon2` directly, without a shell in between, so the measured time is
// the tool's own start-up plus its hashing and nothing else.
ToolResult derive_tool() {
    const std::string t = std::to_string(DEFAULT_COSTS.time_cost);
    const std::string k = std::to_string(DEFAULT_COSTS.memory_kb);
    const std::string p = std::to_string(DEFAULT_COSTS.parallelism);
    const std::string l = std::to_string(KEY_SIZE);
    std::vector<std::string> args = {"argon2", SALT_TEXT, "-id", "-t", t, "-k",
                                     k,        "-p",      p,     "-l", l, "-r"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return {{}, std::string("pipe: ") + std::strerror(errno)};
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return {{}, std::string("pipe: ") + std::strerror(errno)};
    }
    // dup2 clears close-on-exec on the copies, so the child keeps exactly
    // stdin and stdout of these pipes.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "argon2", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return {{}, std::string("cannot run argon2: ") + std::strerror(rc)};
    }

    // The password is far smaller than a pipe buffer; one write cannot block.
    const ssize_t w = write(in[1], PASSWORD.data(), PASSWORD.size());
    close(in[1]);
    std::string text;
    char buf[256];
    for (;;) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    rusage ru{};
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    if (w != static_cast<ssize_t>(PASSWORD.size())) return {{}, "could not feed the password"};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {{}, "argon2 failed (status " + std::to_string(status) + ")"};
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return {text, {}, ru};
}

struct Agreement {
    std::string keys_error;  // ours and the plain call disagree, or one failed
    std::string tool_error;  // the tool is missing, failed or gave another key
};

// Timing a derivation that gives a different key would compare unlike work,
// so all three are checked against each other once, outside any timing.
const Agreement& agreement() {
    static const Agreement result = [] {
        Agreement a;
        const std::string ours = derive_ours();
        const std::string plain = derive_plain();
        if (plain.empty()) {
            a.keys_error = "plain libargon2 call failed";
        } else if (ours != plain) {
            a.keys_error = "ours " + ours + " != plain libargon2 " + plain;
        }
        const ToolResult tool = derive_tool();
        if (!tool.error.empty()) {
            a.tool_error = tool.error;
        } else if (tool.hex != ours) {
            a.tool_error = "ours " + ours + " != argon2 tool " + tool.hex;
        }
        return a;
    }();
    return result;
}

// Ours and the plain call only need the tool when it is what they are being
// compared with; a missing tool should not hide their own numbers.
bool skip_unless_keys_agree(benchmark::State& state, bool needs_tool) {
    const Agreement& a = agreement();
    const std::string& error = a.keys_error.empty() && needs_tool ? a.tool_error : a.keys_error;
    if (error.empty()) return false;
    state.SkipWithError(error.c_str());
    return true;
}

// Page faults and kernel time explain most of the gap between derivations
// that do the same hashing, so they are reported next to the times.
struct Usage {
    double minor_faults = 0;
    double user_s = 0;
    double sys_s = 0;
};

double seconds(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + 1e-6 * tv.tv_usec;
}

Usage usage_of(const rusage& ru) {
    return {static_cast<double>(ru.ru_minflt), seconds(ru.ru_utime), seconds(ru.ru_stime)};
}

Usage self_usage() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return usage_of(ru);
}

void kdf_counters(benchmark::State& state, const Usage& before, const Usage& after) {
    const double n =
        static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["faults"] = (after.minor_faults - before.minor_faults) / n;
    state.counters["user_ms"] = 1e3 * (after.user_s - before.user_s) / n;
    state.counters["sys_ms"] = 1e3 * (after.sys_s - before.sys_s) / n;
}

void BM_DeriveKey_Ours(benchmark::State& state) {
    if (skip_unless_keys_agree(state, false)) return;
    const Usage before = self_usage();
    for (auto _ : state) {
        SecretBytes key = _derive_key(PASSWORD, salt_bytes(), DEFAULT_COSTS);
        benchmark::DoNotOptimize(key.data());
    }
    kdf_counters(state, before, self_usage());
}

void BM_DeriveKey_PlainLibargon2(benchmark::State& state) {
    if (skip_unless_keys_agree(state, false)) return;
    const Usage before = self_usage();
    for (auto _ : state) {
        std::string hex = derive_plain();
        benchmark::DoNotOptimize(hex.data());
    }
    kdf_counters(state, before, self_usage());
}

void BM_DeriveKey_Argon2Tool(benchmark::State& state) {
    if (skip_unless_keys_agree(state, true)) return;
    Usage child;
    for (auto _ : state) {
        ToolResult r = derive_tool();
        if (!r.error.empty()) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        const Usage u = usage_of(r.usage);
        child.minor_faults += u.minor_faults;
        child.user_s += u.user_s;
        child.sys_s += u.sys_s;
    }
    kdf_counters(state, Usage{}, child);
}

double seconds_of(auto&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Each iteration runs all three once, in an order that rotates, so a burst of
// load from a neighbour lands on all of them alike. The ratios are medians of
// the per-round ratios.
void BM_DeriveKey_Paired(benchmark::State& state) {
    if (skip_unless_keys_agree(state, true)) return;
    std::vector<double> ours_s, plain_s, tool_s, ours_per_tool, plain_per_tool;
    std::size_t round = 0;
    for (auto _ : state) {
        double t_ours = 0, t_plain = 0, t_tool = 0;
        std::string tool_error;
        for (int k = 0; k < 3; ++k) {
            switch ((round + k) % 3) {
                case 0:
                    t_ours = seconds_of([] {
                        SecretBytes key = _derive_key(PASSWORD, salt_bytes(), DEFAULT_COSTS);
                        benchmark::DoNotOptimize(key.data());
                    });
                    break;
                case 1:
                    t_plain = seconds_of([] {
                        std::string hex = derive_plain();
                        benchmark::DoNotOptimize(hex.data());
                    });
                    break;
                default:
                    t_tool = seconds_of([&] { tool_error = derive_tool().error; });
                    break;
            }
        }
        if (!tool_error.empty()) {
            state.SkipWithError(tool_error.c_str());
            break;
        }
        ++round;
        ours_s.push_back(t_ours);
        plain_s.push_back(t_plain);
        tool_s.push_back(t_tool);
        ours_per_tool.push_back(t_ours / t_tool);
        plain_per_tool.push_back(t_plain / t_tool);
    }
    if (ours_s.empty()) return;
    state.counters["ours_ms"] = 1e3 * median(ours_s);
    state.counters["plain_ms"] = 1e3 * median(plain_s);
    state.counters["tool_ms"] = 1e3 * median(tool_s);
    state.counters["ours_per_tool"] = median(ours_per_tool);
    state.counters["plain_per_tool"] = median(plain_per_tool);
}

BENCHMARK(BM_DeriveKey_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);
BENCHMARK(BM_DeriveKey_PlainLibargon2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(15);
BENCHMARK(BM_DeriveKey_Argon2Tool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);
BENCHMARK(BM_DeriveKey_Paired)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

// ---------------------------------------------------------------------------
// Each code path of our Argon2id at the same costs and threads as
// _derive_key, so the rows say what the vector units buy on this processor.

std::string derive_on(argon2::Path path) {
    std::array<std::uint8_t, KEY_SIZE> out{};
    argon2::Input in;
    in.password = reinterpret_cast<const std::uint8_t*>(PASSWORD.data());
    in.password_len = PASSWORD.size();
    in.salt = salt_bytes();
    in.salt_len = SALT_SIZE;
    in.memory_kb = DEFAULT_COSTS.memory_kb;
    in.passes = DEFAULT_COSTS.time_cost;
    in.lanes = DEFAULT_COSTS.parallelism;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    argon2::argon2id(path, in, out.data(), out.size(),
                     std::min<unsigned>(DEFAULT_COSTS.parallelism, cores));
    return to_hex(out.data(), out.size());
}

std::string cpu_model() {
    std::FILE* f = std::fopen("/proc/cpuinfo", "r");
    if (!f) return "unknown processor";
    char line[512];
    std::string model = "unknown processor";
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "model name", 10) == 0) {
            const char* colon = std::strchr(line, ':');
            if (colon) model = colon + 2;
            while (!model.empty() && model.back() == '\n') model.pop_back();
            break;
        }
    }
    std::fclose(f);
    return model;
}

void BM_DeriveKey_Path(benchmark::State& state, argon2::Path path) {
    if (skip_unless_keys_agree(state, false)) return;
    if (derive_on(path) != derive_plain()) {
        state.SkipWithError("this path disagrees with libargon2");
        return;
    }
    state.SetLabel(std::string(argon2::path_name(path)) + " on " + cpu_model() +
                   (path == argon2::fastest_path() ? " (the program's choice)" : ""));
    const Usage before = self_usage();
    for (auto _ : state) {
        std::string hex = derive_on(path);
        benchmark::DoNotOptimize(hex.data());
    }
    kdf_counters(state, before, self_usage());
}

// Every path and the tool once per round, in an order that rotates; the
// ratios are medians of the per-round ratios, as in BM_DeriveKey_Paired.
void BM_DeriveKey_PathsPaired(benchmark::State& state) {
    if (skip_unless_keys_agree(state, true)) return;
    const std::vector<argon2::Path> paths = argon2::paths_that_run_here();
    const std::size_t n = paths.size() + 1;  // the tool last
    std::vector<std::vector<double>> times(n), ratios(paths.size());
    std::size_t round = 0;
    for (auto _ : state) {
        std::vector<double> t(n);
        std::string tool_error;
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t which = (round + k) % n;
            if (which == paths.size()) {
                t[which] = seconds_of([&] { tool_error = derive_tool().error; });
            } else {
                t[which] = seconds_of([&] {
                    std::string hex = derive_on(paths[which]);
                    benchmark::DoNotOptimize(hex.data());
                });
            }
        }
        if (!tool_error.empty()) {
            state.SkipWithError(tool_error.c_str());
            return;
        }
        ++round;
        for (std::size_t i = 0; i < n; ++i) times[i].push_back(t[i]);
        for (std::size_t i = 0; i < paths.size(); ++i) ratios[i].push_back(t[i] / t.back());
    }
    if (round == 0) return;
    state.counters["tool_ms"] = 1e3 * median(times.back());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string name = argon2::path_name(paths[i]);
        state.counters[name + "_ms"] = 1e3 * median(times[i]);
        state.counters[name + "_per_tool"] = median(ratios[i]);
    }
    state.SetLabel(cpu_model() + ", the program uses " + argon2::path_name(argon2::fastest_path()));
}

BENCHMARK(BM_DeriveKey_PathsPaired)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

[[maybe_unused]] const bool path_benchmarks_registered = [] {
    for (argon2::Path path : argon2::paths_that_run_here()) {
        benchmark::RegisterBenchmark(
            (std::string("BM_DeriveKey_Path/") + argon2::path_name(path)).c_str(),
            BM_DeriveKey_Path, path)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(15);
    }
    return true;
}();

// ---------------------------------------------------------------------------
// The payload: everything an unlock or a save does besides deriving the key.

// Deterministic filler, so two runs time the same document.
std::string filler(std::uint32_t& seed, std::size_t n, std::string_view alphabet) {
    std::string s(n, ' ');
    for (char& c : s) {
        seed = seed * 1664525u + 1013904223u;
        c = alphabet[(seed >> 16) % alphabet.size()];
    }
    return s;
}

// Field lengths of a typical login: a site name, an e-mail address, a
// generated password, a login URL, and a short note on one entry in five.
// make_entry adds the id and the two time stamps.
Value make_vault(std::size_t entries) {
    static constexpr std::string_view lower = "abcdefghijklmnopqrstuvwxyz";
    static constexpr std::string_view pw_chars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&*+-=?@^_";
    static constexpr std::string_view words =
        "abcdefghijklmnopqrstuvwxyz abcdefghijklmnopqrstuvwxyz";
    std::uint32_t seed = 12345;
    Value doc = new_vault_plaintext();
    Array& list = doc.find("entries")->as_array();
    list.reserve(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        std::string site = filler(seed, 6 + i % 7, lower);
        std::string title = site;
        title[0] = static_cast<char>(title[0] - 'a' + 'A');
        std::string user = filler(seed, 5 + i % 6, lower) + "@example.com";
        std::string password = filler(seed, 20, pw_chars);
        std::string url = "https://" + site + ".example.com/login";
        std::string notes = i % 5 == 0 ? filler(seed, 40, words) : std::string();
        list.push_back(make_entry(title, user, password, url, notes));
    }
    return doc;
}

struct Fixture {
    Value doc;
    std::string json;
};

const Fixture& fixture(std::size_t entries) {
    static std::map<std::size_t, Fixture> cache;
    auto it = cache.find(entries);
    if (it == cache.end()) {
        Value doc = make_vault(entries);
        std::string json = to_json(doc);
        it = cache.emplace(entries, Fixture{std::move(doc), std::move(json)}).first;
    }
    return it->second;
}

// KDF work this small is a few microseconds, so what remains is JSON and
// AES-GCM.
const KdfParams CHEAP_KDF{8, 1, 1};

void payload_counters(benchmark::State& state, const Fixture& f, const Usage& before) {
    const Usage after = self_usage();
    const double n =
        static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["faults"] = (after.minor_faults - before.minor_faults) / n;
    const auto entries = static_cast<double>(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(f.json.size()));
    state.counters["entries"] = entries;
    state.counters["bytes_per_entry"] = static_cast<double>(f.json.size()) / entries;
}

// A fresh string every time, grown the way encrypt_vault grows its payload.
void BM_WritePayload(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    const Usage before = self_usage();
    for (auto _ : state) {
        std::string json = to_json(f.doc);
        benchmark::DoNotOptimize(json.data());
    }
    payload_counters(state, f, before);
}

// The same writer into a buffer that keeps its capacity between iterations.
// Against BM_WritePayload this separates the serializer from the page faults
// of a freshly grown string, which glibc may or may not have kept mapped from
// the last save.
void BM_WritePayload_ReusedBuffer(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    std::string json;
    json.reserve(f.json.size());
    const Usage before = self_usage();
    for (auto _ : state) {
        json.clear();
        write_json(f.doc, json);
        benchmark::DoNotOptimize(json.data());
    }
    payload_counters(state, f, before);
}

void BM_ParsePayload(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    if (!(parse_json(f.json) == f.doc)) {
        state.SkipWithError("parse_json does not give back the written document");
        return;
    }
    const Usage before = self_usage();
    for (auto _ : state) {
        Value doc = parse_json(f.json);
        benchmark::DoNotOptimize(&doc);
        // Unlocking keeps the document; dropping it is no part of the cost.
        state.PauseTiming();
        doc.wipe();
        state.ResumeTiming();
    }
    payload_counters(state, f, before);
}

void BM_Encrypt_CheapKdf(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    const Usage before = self_usage();
    for (auto _ : state) {
        std::vector<std::uint8_t> bytes = encrypt_vault(f.doc, PASSWORD, CHEAP_KDF);
        benchmark::DoNotOptimize(bytes.data());
    }
    payload_counters(state, f, before);
}

void BM_Decrypt_CheapKdf(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    const std::vector<std::uint8_t> bytes = encrypt_vault(f.doc, PASSWORD, CHEAP_KDF);
    if (!(decrypt_vault(bytes, PASSWORD) == f.doc)) {
        state.SkipWithError("decrypt_vault does not give back the encrypted document");
        return;
    }
    const Usage before = self_usage();
    for (auto _ : state) {
        Value doc = decrypt_vault(bytes, PASSWORD);
        benchmark::DoNotOptimize(&doc);
        state.PauseTiming();
        doc.wipe();
        state.ResumeTiming();
    }
    payload_counters(state, f, before);
}

BENCHMARK(BM_WritePayload)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritePayload_ReusedBuffer)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ParsePayload)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encrypt_CheapKdf)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decrypt_CheapKdf)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------
// A whole unlock as a process: start vault_tool, derive the key at the
// default costs, decrypt and parse the vault, print it. The argon2 tool above
// (one process, the same costs) is the reference.

#ifdef VAULT_TOOL
const std::string& vault_file(std::size_t entries) {
    static std::map<std::size_t, std::string> files;
    auto it = files.find(entries);
    if (it == files.end()) {
        const auto dir = lockwren::bench::process_folder("lockwren-bench-");
        const std::string path = (dir / ("vault-" + std::to_string(entries) + ".lkwr")).string();
        save_vault_file(path, make_vault(entries), PASSWORD);
        it = files.emplace(entries, path).first;
    }
    return it->second;
}

// Runs `argv` with `password` and a line break on stdin and its output thrown
// away; the error text when it fails.
std::string run_with_password(std::vector<std::string> args, const std::string& password) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    if (rc != 0) {
        close(in[1]);
        return "cannot run " + args[0] + ": " + std::strerror(rc);
    }
    const std::string line = password + "\n";
    const ssize_t w = write(in[1], line.data(), line.size());
    close(in[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (w != static_cast<ssize_t>(line.size())) return "could not feed the password";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return args[0] + " failed";
    return {};
}

std::string unlock_process(const std::string& file) {
    return run_with_password({VAULT_TOOL, "dump", file}, PASSWORD);
}

// Runs `run` (a whole process) once untimed, which shows it works and brings
// its files into the page cache, then times it; a failure skips the benchmark.
void time_process(benchmark::State& state, const std::function<std::string()>& run,
                  const std::string& label) {
    const auto failed = [&] {
        const std::string e = run();
        if (!e.empty()) state.SkipWithError(e.c_str());
        return !e.empty();
    };
    if (failed()) return;
    state.SetLabel(label);
    for (auto _ : state) {
        if (failed()) return;
    }
    state.counters["entries"] = static_cast<double>(state.range(0));
}

void BM_Unlock_Process(benchmark::State& state) {
    const std::string& file = vault_file(static_cast<std::size_t>(state.range(0)));
    time_process(
        state, [&] { return unlock_process(file); },
        std::string(argon2::path_name(argon2::fastest_path())) + " on " + cpu_model());
}

BENCHMARK(BM_Unlock_Process)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(15);

// A second reference, where installed: KeePassXC's command line listing a
// KDBX4 database with the same Argon2id costs (64 MiB, 3 passes, 4 lanes) and
// entries of the same shape, written by bench/make_kdbx.py.
const std::string& kdbx_file(std::size_t entries) {
    static std::map<std::size_t, std::string> files;
    auto it = files.find(entries);
    if (it == files.end()) {
        const std::string path = vault_file(entries) + ".kdbx";
        const std::string error = run_with_password(
            {"/usr/bin/python3", MAKE_KDBX, path, std::to_string(entries)}, PASSWORD);
        it = files.emplace(entries, error.empty() ? path : std::string()).first;
    }
    return it->second;
}

void BM_Unlock_KeepassxcCli(benchmark::State& state) {
    if (access("/usr/bin/keepassxc-cli", X_OK) != 0) {
        state.SkipWithError("keepassxc-cli is not installed (Debian package keepassxc)");
        return;
    }
    const std::string& file = kdbx_file(static_cast<std::size_t>(state.range(0)));
    if (file.empty()) {
        state.SkipWithError("no KDBX4 file: bench/make_kdbx.py needs python3-pykeepass");
        return;
    }
    const std::vector<std::string> args{"/usr/bin/keepassxc-cli", "ls", "-q", file};
    time_process(
        state, [&] { return run_with_password(args, PASSWORD); },
        "keepassxc-cli ls, KDBX4, Argon2id 64 MiB t=3 p=4, on " + cpu_model());
}

BENCHMARK(BM_Unlock_KeepassxcCli)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(15);

#ifdef LOCKWREN_CLI
// A vault of `entries` at the cheapest costs, so that a process that opens it
// spends its time on everything but the key derivation.
const std::string& cheap_vault_file(std::size_t entries) {
    static std::map<std::size_t, std::string> files;
    auto it = files.find(entries);
    if (it == files.end()) {
        const std::string path = vault_file(0) + ".cheap-" + std::to_string(entries);
        save_vault_file(path, make_vault(entries), PASSWORD, CHEAP_KDF);
        it = files.emplace(entries, path).first;
    }
    return it->second;
}

std::string cli_ls(const std::string& file) {
    return run_with_password({LOCKWREN_CLI, "--vault", file, "ls"}, PASSWORD);
}

// The unlock as a user runs it, `lockwren-cli ls`, against the argon2 tool
// and keepassxc-cli ls of a KDBX4 file with the same costs and entries, one
// of each per round in an order that rotates; medians of per-round ratios.
void BM_Unlock_CliPaired(benchmark::State& state) {
    if (skip_unless_keys_agree(state, true)) return;
    const auto entries = static_cast<std::size_t>(state.range(0));
    const std::string& file = vault_file(entries);
    const bool kx = access("/usr/bin/keepassxc-cli", X_OK) == 0 && !kdbx_file(entries).empty();
    const std::vector<std::string> kx_args{"/usr/bin/keepassxc-cli", "ls", "-q",
                                           kx ? kdbx_file(entries) : std::string()};
    std::string error = cli_ls(file);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<double> ours, tool, keepassxc, per_tool, per_kx;
    std::size_t round = 0;
    const int n = kx ? 3 : 2;
    for (auto _ : state) {
        double t[3] = {0, 0, 0};
        for (int k = 0; k < n; ++k) {
            const int which = static_cast<int>((round + k) % n);
            t[which] = seconds_of([&] {
                if (which == 0) {
                    error = cli_ls(file);
                } else if (which == 1) {
                    error = derive_tool().error;
                } else {
                    error = run_with_password(kx_args, PASSWORD);
                }
            });
            if (!error.empty()) break;
        }
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        ++round;
        ours.push_back(t[0]);
        tool.push_back(t[1]);
        per_tool.push_back(t[0] / t[1]);
        if (kx) {
            keepassxc.push_back(t[2]);
            per_kx.push_back(t[0] / t[2]);
        }
    }
    state.counters["ours_ms"] = 1e3 * median(ours);
    state.counters["tool_ms"] = 1e3 * median(tool);
    state.counters["ours_per_tool"] = median(per_tool);
    if (kx) {
        state.counters["keepassxc_ms"] = 1e3 * median(keepassxc);
        state.counters["ours_per_keepassxc"] = median(per_kx);
    }
    state.SetLabel(std::string(argon2::path_name(argon2::fastest_path())) + " on " + cpu_model());
}

BENCHMARK(BM_Unlock_CliPaired)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(21);

// What entries add to a whole unlock: `lockwren-cli ls` of an empty vault
// and of one with `entries`, both at the cheapest costs, one of each per
// round; the median of the per-round differences.
void BM_EntriesCost_CliPaired(benchmark::State& state) {
    const auto entries = static_cast<std::size_t>(state.range(0));
    const std::string& empty = cheap_vault_file(0);
    const std::string& full = cheap_vault_file(entries);
    std::string error = cli_ls(full);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<double> empty_s, full_s, added;
    std::size_t round = 0;
    for (auto _ : state) {
        double t_empty = 0, t_full = 0;
        for (int k = 0; k < 2 && error.empty(); ++k) {
            if ((round + k) % 2 == 0) {
                t_empty = seconds_of([&] { error = cli_ls(empty); });
            } else {
                t_full = seconds_of([&] { error = cli_ls(full); });
            }
        }
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        ++round;
        empty_s.push_back(t_empty);
        full_s.push_back(t_full);
        added.push_back(t_full - t_empty);
    }
    state.counters["empty_ms"] = 1e3 * median(empty_s);
    state.counters["full_ms"] = 1e3 * median(full_s);
    state.counters["added_ms"] = 1e3 * median(added);
    state.counters["us_per_entry"] = 1e6 * median(added) / static_cast<double>(entries);
}

BENCHMARK(BM_EntriesCost_CliPaired)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(21);
#endif
#endif

// A save of 10,000 entries at the default costs (encryption and the file
// written and forced to disk) against the key derivation alone, one of each
// per round in an order that rotates; the median of the per-round ratios.
// Beside it, the same save into tmpfs and the disk's own write, force and
// rename of a file of that size, so that the disk's part shows apart, and
// the save of an open session after an edit (what the window does).
void BM_Save_KdfPaired(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
    const auto name = "lockwren-bench-save-" + std::to_string(getpid());
    const auto dir = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "vault.lkwr").string();
    // The same save into memory (tmpfs), where forcing to disk costs nothing:
    // what the program itself adds to the derivation, apart from the disk.
    const std::filesystem::path shm = "/dev/shm";
    const bool has_shm = std::filesystem::is_directory(shm);
    const auto mem_dir = shm / name;
    if (has_shm) std::filesystem::create_directories(mem_dir);
    const std::string mem_path = (mem_dir / "vault.lkwr").string();
    const FileBytes bytes =
        std::make_shared<const std::vector<std::uint8_t>>(encrypt_vault(f.doc, PASSWORD, CHEAP_KDF));
    // The window's save: an entry edited in an open session, whose save also
    // checks the file against the one it opened and looks for conflict copies.
    const std::string session_path = (dir / "session.lkwr").string();
    save_vault_file(session_path, f.doc, PASSWORD);
    Session session(session_path);
    session.unlock(PASSWORD);
    const std::string edited = session.entries()[0].string_or_empty("id");
    std::vector<double> save_s, kdf_s, ratios, mem_ratios, disk_s, session_ratios;
    std::size_t round = 0;
    for (auto _ : state) {
        double t[5] = {0, 0, 0, 0, 0};
        const int n = has_shm ? 5 : 4;
        for (int k = 0; k < n; ++k) {
            switch ((round + k) % n) {
                case 0:
                    t[0] = seconds_of([&] { save_vault_file(path, f.doc, PASSWORD); });
                    break;
                case 1:
                    t[1] = seconds_of([] {
                        SecretBytes key = _derive_key(PASSWORD, salt_bytes(), DEFAULT_COSTS);
                        benchmark::DoNotOptimize(key.data());
                    });
                    break;
                case 2:
                    // The disk's share: writing, forcing and renaming the same size.
                    t[2] = seconds_of([&] { write_vault_file(path, bytes); });
                    break;
                case 3:
                    session.edit(edited, {"Edited", "user", "pw" + std::to_string(round), "", ""});
                    t[4] = seconds_of([&] { session.save(); });
                    break;
                default:
                    t[3] = seconds_of([&] { save_vault_file(mem_path, f.doc, PASSWORD); });
            }
        }
        ++round;
        save_s.push_back(t[0]);
        kdf_s.push_back(t[1]);
        disk_s.push_back(t[2]);
        ratios.push_back(t[0] / t[1]);
        session_ratios.push_back(t[4] / t[1]);
        if (has_shm) mem_ratios.push_back(t[3] / t[1]);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (has_shm) std::filesystem::remove_all(mem_dir, ec);
    state.counters["save_ms"] = 1e3 * median(save_s);
    state.counters["kdf_ms"] = 1e3 * median(kdf_s);
    state.counters["disk_ms"] = 1e3 * median(disk_s);
    state.counters["save_per_kdf"] = median(ratios);
    state.counters["session_save_per_kdf"] = median(session_ratios);
    if (has_shm) state.counters["tmpfs_save_per_kdf"] = median(mem_ratios);
}

BENCHMARK(BM_Save_KdfPaired)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(21);

}  // namespace
