// Every way a save can fail or be cut short leaves a vault that opens to
// exactly the old or exactly the new content. The save driver runs under an
// LD_PRELOAD fault injector (or is killed) and the vault is checked afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "faults/fault_docs.h"
#include "support/files.h"

namespace fs = std::filesystem;
using namespace lockwren;
using namespace lockwren::faults;
using lockwren::testing::read_bytes;
using lockwren::testing::read_text;
using lockwren::testing::TempDir;
using lockwren::testing::write_bytes;

extern char** environ;

namespace {

struct Fault {
    std::string call;
    long n = 1;
    std::string mode = "fail";
    std::string err = "EIO";
};

struct Outcome {
    int status = -1;               // exit status, or 128 + signal
    std::string error;             // first line of stderr
    std::vector<std::string> log;  // the injector's lines
};

// Runs the driver; with `stdout_fd` >= 0 its output goes there instead of /dev/null.
pid_t spawn_driver(const std::string& command, const fs::path& vault, const Fault* fault,
                   const fs::path& scratch, int stdout_fd = -1, const std::string& count = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "LOCKWREN_FAULT_", 15) != 0 &&
            std::strncmp(*e, "LD_PRELOAD=", 11) != 0) {
            env.emplace_back(*e);
        }
    }
    env.push_back(std::string("LD_PRELOAD=") + FAULT_INJECTOR);
    env.push_back("LOCKWREN_FAULT_LOG=" + (scratch / "calls.log").string());
    if (fault) {
        env.push_back("LOCKWREN_FAULT_CALL=" + fault->call);
        env.push_back("LOCKWREN_FAULT_N=" + std::to_string(fault->n));
        env.push_back("LOCKWREN_FAULT_MODE=" + fault->mode);
        env.push_back("LOCKWREN_FAULT_ERRNO=" + fault->err);
    }
    std::error_code ec;
    fs::remove(scratch / "calls.log", ec);
    const std::string err_path = (scratch / "stderr.txt").string();
    const std::string path = vault.string();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {SAVE_DRIVER, command.c_str(), path.c_str(),
                          count.empty() ? nullptr : count.c_str(), nullptr};

    const pid_t pid = fork();
    if (pid == 0) {
        const int out = stdout_fd >= 0 ? stdout_fd : ::open("/dev/null", O_WRONLY);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        alarm(60);  // survives execve: a driver stuck in a loop dies instead of the whole test
        execve(SAVE_DRIVER, const_cast<char**>(argv), envp.data());
        _exit(126);
    }
    return pid;
}

int wait_status(pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

Outcome run_driver(const std::string& command, const fs::path& vault, const Fault* fault,
                   const fs::path& scratch) {
    Outcome o;
    o.status = wait_status(spawn_driver(command, vault, fault, scratch));
    std::istringstream err(read_text(scratch / "stderr.txt"));
    std::getline(err, o.error);
    std::istringstream log(read_text(scratch / "calls.log"));
    for (std::string line; std::getline(log, line);) o.log.push_back(line);
    return o;
}

bool fired(const Outcome& o) {
    for (const auto& l : o.log) {
        if (l.rfind("FAULT ", 0) == 0) return true;
    }
    return false;
}

// Only open and rename name files; write, fsync and close work on a descriptor.
std::string expected_error(int err, const std::string& call, const fs::path& vault) {
    std::string text = "[Errno " + std::to_string(err) + "] " + std::strerror(err);
    if (call == "open" || call == "rename" || call == "renameat2") {
        text += ": '" + vault.string() + ".tmp'";
    }
    if (call == "rename" || call == "renameat2") text += " -> '" + vault.string() + "'";
    return text;
}

int errno_value(const std::string& name) {
    static const std::map<std::string, int> values = {
        {"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EACCES", EACCES}, {"EXDEV", EXDEV}};
    return values.at(name);
}

// The scenarios: replacing an existing vault, and creating one where none may exist.
struct Scenario {
    std::string command;
    std::string rename_call;
};
const Scenario SCENARIOS[] = {{"modify", "rename"}, {"create", "renameat2"}};

class Faults : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        old_doc_ = new Value(numbered_vault(3));
        old_bytes_ = new std::vector<std::uint8_t>(core::encrypt_vault(*old_doc_, PASSWORD, CHEAP));
    }
    static void TearDownTestSuite() {
        delete old_doc_;
        delete old_bytes_;
    }

    // Puts the vault a scenario starts from in place, and removes anything else.
    void reset(const Scenario& s) {
        std::error_code ec;
        fs::remove(tmp(), ec);
        fs::remove(vault(), ec);
        if (s.command == "modify") write_bytes(vault(), *old_bytes_);
    }
    Value new_doc(const Scenario& s) const {
        return with_added_entry(s.command == "modify" ? *old_doc_ : core::new_vault_plaintext());
    }
    // The vault as it was before the save: the same bytes, or still no file.
    void expect_untouched(const Scenario& s) {
        if (s.command == "modify") {
            EXPECT_EQ(read_bytes(vault()), *old_bytes_);
        } else {
            EXPECT_FALSE(fs::exists(vault()));
        }
    }
    // How many of each call one save makes, from the injector's log.
    std::map<std::string, long> calls_of_one_save(const Scenario& s) {
        reset(s);
        const Outcome o = run_driver(s.command, vault(), nullptr, dir.path());
        EXPECT_EQ(o.status, 0) << o.error;
        std::map<std::string, long> calls;
        for (const auto& l : o.log) ++calls[l.substr(0, l.find(' '))];
        return calls;
    }

    fs::path vault() const { return dir.path() / "vault.lkwr"; }
    fs::path tmp() const { return dir.path() / "vault.lkwr.tmp"; }

    TempDir dir;
    static inline Value* old_doc_ = nullptr;
    static inline std::vector<std::uint8_t>* old_bytes_ = nullptr;
};

const char* const CALLS[] = {"open", "write", "fsync", "close", "rename"};

TEST_F(Faults, OneSaveMakesEachCallOnceAndNoOthers) {
    for (const Scenario& s : SCENARIOS) {
        SCOPED_TRACE(s.command);
        const auto calls = calls_of_one_save(s);
        // One fchmod: the new file's bits; its owner and group are already
        // the writer's, so no fchown.
        EXPECT_EQ(calls, (std::map<std::string, long>{{"open", 1},
                                                      {"fchmod", 1},
                                                      {"write", 1},
                                                      {"fsync", 1},
                                                      {"close", 1},
                                                      {"flock", 1},
                                                      {s.rename_call, 1}}));
        EXPECT_EQ(core::load_vault_file(vault().string(), PASSWORD), new_doc(s));
    }
}

// Every call of a save failing with every error: the error names the right
// file and cause, the vault is untouched, and the next save goes through.
TEST_F(Faults, EveryFailingCallKeepsTheVaultAndTheNextSaveSucceeds) {
    int injected = 0;
    for (const Scenario& s : SCENARIOS) {
        const auto calls = calls_of_one_save(s);
        for (std::string call : CALLS) {
            if (call == "rename") call = s.rename_call;
            // One past the last call of the kind: no fault may fire.
            for (long n = 1; n <= calls.at(call) + 1; ++n) {
                for (const std::string err : {"ENOSPC", "EIO", "EACCES", "EXDEV"}) {
                    SCOPED_TRACE(s.command + " " + call + " #" + std::to_string(n) + " " + err);
                    reset(s);
                    const Fault f{call, n, "fail", err};
                    const Outcome o = run_driver(s.command, vault(), &f, dir.path());
                    if (n > calls.at(call)) {
                        EXPECT_FALSE(fired(o));
                        EXPECT_EQ(o.status, 0) << o.error;
                        EXPECT_EQ(core::load_vault_file(vault().string(), PASSWORD), new_doc(s));
                        continue;
                    }
                    ASSERT_TRUE(fired(o));
                    ++injected;
                    EXPECT_EQ(o.status, 1);
                    EXPECT_EQ(o.error, expected_error(errno_value(err), call, vault()));
                    expect_untouched(s);

                    const Outcome retry = run_driver(s.command, vault(), nullptr, dir.path());
                    EXPECT_EQ(retry.status, 0) << retry.error;
                    EXPECT_EQ(core::load_vault_file(vault().string(), PASSWORD), new_doc(s));
                    EXPECT_FALSE(fs::exists(tmp()));
                }
            }
        }
    }
    std::cout << "[ faults   ] " << injected << " failing calls injected, 0 vaults lost\n";
    RecordProperty("faults_injected", injected);
}

// Faults the writer must absorb: short writes are completed, an interrupted
// write is retried, and a file system without RENAME_NOREPLACE still gets a
// new vault.
TEST_F(Faults, ShortAndInterruptedWritesAndMissingNoReplaceStillSave) {
    struct Case {
        const char* command;
        Fault fault;
    } cases[] = {
        {"modify", {"write", 1, "short"}},
        {"modify", {"write", 0, "short"}},
        {"create", {"write", 0, "short"}},
        {"modify", {"write", 1, "fail", "EINTR"}},
        {"create", {"renameat2", 1, "fail", "EINVAL"}},
        {"create", {"renameat2", 1, "fail", "ENOSYS"}},
    };
    for (const auto& c : cases) {
        const Scenario& s = SCENARIOS[std::string(c.command) == "modify" ? 0 : 1];
        SCOPED_TRACE(s.command + " " + c.fault.call + " #" + std::to_string(c.fault.n) + " " +
                     c.fault.mode + " " + c.fault.err);
        reset(s);
        const Fault& f = c.fault;
        const Outcome o = run_driver(s.command, vault(), &f, dir.path());
        EXPECT_TRUE(fired(o));
        EXPECT_EQ(o.status, 0) << o.error;
        EXPECT_EQ(core::load_vault_file(vault().string(), PASSWORD), new_doc(s));
        EXPECT_EQ(read_bytes(vault()).size(),
                  core::encrypt_vault(new_doc(s), PASSWORD, CHEAP).size());
        EXPECT_FALSE(fs::exists(tmp()));
        long writes = 0;
        for (const auto& l : o.log) writes += l.rfind("write ", 0) == 0;
        if (f.mode == "short") {
            EXPECT_GT(writes, f.n == 0 ? 5 : 1);
        }
    }
}

// The process dies at, or right after, every call of a save. The vault then
// holds exactly the old content unless the rename itself went through; a
// leftover temporary file is never read and the next save replaces it.
TEST_F(Faults, DyingAtEveryCallLeavesTheOldOrTheNewVault) {
    int deaths = 0;
    for (const Scenario& s : SCENARIOS) {
        const auto calls = calls_of_one_save(s);
        for (std::string call : CALLS) {
            if (call == "rename") call = s.rename_call;
            for (long n = 1; n <= calls.at(call); ++n) {
                for (const std::string mode : {"exit", "exit_after"}) {
                    SCOPED_TRACE(s.command + " " + call + " #" + std::to_string(n) + " " + mode);
                    reset(s);
                    const Fault f{call, n, mode};
                    ASSERT_EQ(run_driver(s.command, vault(), &f, dir.path()).status, 77);
                    ++deaths;
                    const bool renamed = call == s.rename_call && mode == "exit_after";
                    if (renamed) {
                        EXPECT_EQ(core::load_vault_file(vault().string(), PASSWORD), new_doc(s));
                    } else {
                        expect_untouched(s);
                        if (s.command == "modify") {
                            EXPECT_EQ(core::load_vault_file(vault().string(), PASSWORD), *old_doc_);
                        }
                    }
                    EXPECT_EQ(fs::exists(tmp()), !renamed && !(call == "open" && mode == "exit"));

                    const Outcome next = run_driver(s.command, vault(), nullptr, dir.path());
                    if (s.command == "create" && renamed) {
                        EXPECT_EQ(next.status, 2) << "created over an existing vault";
                        EXPECT_EQ(core::load_vault_file(vault().string(), PASSWORD), new_doc(s));
                    } else {
                        EXPECT_EQ(next.status, 0) << next.error;
                        const Value expected = renamed ? with_added_entry(new_doc(s)) : new_doc(s);
                        EXPECT_EQ(core::load_vault_file(vault().string(), PASSWORD), expected);
                        EXPECT_FALSE(fs::exists(tmp()));
                    }
                }
            }
        }
    }
    std::cout << "[ faults   ] " << deaths << " deaths mid-save, 0 vaults lost\n";
    RecordProperty("deaths", deaths);
}

TEST_F(Faults, LeftoverTemporaryFileIsNeverReadAndIsReplaced) {
    const Scenario& s = SCENARIOS[0];
    std::vector<std::uint8_t> garbage(100000);
    std::mt19937 rng(7);
    for (auto& b : garbage) b = static_cast<std::uint8_t>(rng());
    Value other = numbered_vault(50);
    other.set("side", Value("left over"));
    const std::vector<std::vector<std::uint8_t>> leftovers = {
        {}, garbage, core::encrypt_vault(other, PASSWORD, CHEAP)};
    for (const auto& leftover : leftovers) {
        SCOPED_TRACE(leftover.size());
        reset(s);
        write_bytes(tmp(), leftover);
        EXPECT_EQ(core::load_vault_file(vault().string(), PASSWORD), *old_doc_);
        const Outcome o = run_driver(s.command, vault(), nullptr, dir.path());
        EXPECT_EQ(o.status, 0) << o.error;
        EXPECT_EQ(core::load_vault_file(vault().string(), PASSWORD), new_doc(s));
        EXPECT_FALSE(fs::exists(tmp()));
    }
}

// The random source, the cipher setup and a huge allocation failing: reported
// as a vault error (exit 2) or as the system's error number (exit 1), never
// as anything else, and the vault is left as it was.
TEST_F(Faults, FailuresBesideTheFileCallsAreVaultOrSystemErrors) {
    const std::string random_failed = "The system's secure random source failed.";
    const std::string no_cipher = "The cipher AES-256-GCM is not available.";
    const std::string no_memory = "[Errno 12] " + std::string(std::strerror(ENOMEM));
    struct Case {
        const char* command;
        const char* call;
        int status;
        std::string error;
    } cases[] = {
        {"modify", "RAND_bytes", 2, random_failed},
        {"create", "RAND_bytes", 2, random_failed},
        {"modify", "EVP_CIPHER_CTX_new", 1, no_memory},
        {"modify", "EVP_EncryptInit_ex", 2, no_cipher},
        {"load", "EVP_DecryptInit_ex", 2, no_cipher},
        {"load", "malloc", 1, no_memory},
    };
    // A file far larger than any vault: reading it needs one big buffer.
    std::vector<std::uint8_t> huge = *old_bytes_;
    huge.resize(8u << 20, 0x5a);
    for (const auto& c : cases) {
        const std::string command = c.command;
        SCOPED_TRACE(command + " " + c.call);
        const Scenario& s = SCENARIOS[command == "create" ? 1 : 0];
        reset(s);
        if (command == "load") write_bytes(vault(), huge);
        const Fault f{c.call, 1, "fail", "EIO"};
        const Outcome o = run_driver(command, vault(), &f, dir.path());
        EXPECT_TRUE(fired(o));
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.error, c.error);
        if (command == "load") {
            EXPECT_EQ(read_bytes(vault()), huge);
            // Without the fault the same file is read and found wanting.
            EXPECT_EQ(run_driver(command, vault(), nullptr, dir.path()).status, 2);
        } else {
            expect_untouched(s);
            EXPECT_FALSE(fs::exists(tmp()));
        }
    }
}

// A thousand-entry vault saved over and over, killed at random moments.
TEST(Kills, SigkillAtRandomMomentsNeverLosesTheVault) {
    constexpr int KILLS = 200;
    TempDir dir;
    const fs::path vault = dir.path() / "vault.lkwr";
    const Value a = numbered_vault(1000);
    const std::string text_a = core::to_json(a);
    const std::string text_b = core::to_json(flipped(a));
    ASSERT_NE(text_a, text_b);
    write_bytes(vault, core::encrypt_vault(a, PASSWORD, CHEAP));

    // Starts a saving loop; returns once it has loaded the vault.
    struct Saver {
        pid_t pid;
        FILE* out;
    };
    auto start = [&] {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        const pid_t pid = spawn_driver("flip", vault, nullptr, dir.path(), fds[1]);
        close(fds[1]);
        FILE* out = fdopen(fds[0], "r");
        char line[64] = {};
        EXPECT_TRUE(fgets(line, sizeof line, out)) << read_text(dir.path() / "stderr.txt");
        EXPECT_STREQ(line, "ready\n");
        return Saver{pid, out};
    };
    auto stop = [](Saver& s) {
        kill(s.pid, SIGKILL);
        EXPECT_EQ(wait_status(s.pid), 128 + SIGKILL);
        long saves = 0;
        char line[64];
        while (fgets(line, sizeof line, s.out)) saves += std::strncmp(line, "saved", 5) == 0;
        fclose(s.out);
        return saves;
    };

    // How long one save takes here, to spread the kills over a few of them.
    Saver cal = start();
    const auto t0 = std::chrono::steady_clock::now();
    char line[64];
    for (int i = 0; i < 5 && fgets(line, sizeof line, cal.out);)
        i += std::strncmp(line, "saved", 5) == 0;
    const auto per_save = (std::chrono::steady_clock::now() - t0) / 5;
    stop(cal);
    const auto window = std::max<std::chrono::microseconds>(
        std::chrono::duration_cast<std::chrono::microseconds>(per_save * 3),
        std::chrono::microseconds(3000));

    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<long> delay(0, window.count());
    int old_side = 0, new_side = 0, tmp_left = 0, lost = 0;
    long saves = 0;
    for (int k = 0; k < KILLS; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k) + ", seed " + std::to_string(seed));
        const std::string before = core::to_json(core::load_vault_file(vault.string(), PASSWORD));
        Saver s = start();
        std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
        const long done = stop(s);
        saves += done;
        tmp_left += fs::exists(vault.string() + ".tmp");
        try {
            const std::string after =
                core::to_json(core::load_vault_file(vault.string(), PASSWORD));
            ASSERT_TRUE(after == text_a || after == text_b);
            (after == before ? old_side : new_side) += 1;
        } catch (const std::exception& e) {
            ++lost;
            ADD_FAILURE() << "vault lost: " << e.what();
            write_bytes(vault, core::encrypt_vault(a, PASSWORD, CHEAP));
        }
    }
    std::cout << "[ kills    ] " << KILLS << " SIGKILLs over " << saves
              << " completed saves (window " << window.count() / 1000.0 << " ms): " << old_side
              << " unchanged, " << new_side << " changed, " << tmp_left << " with a leftover .tmp, "
              << lost << " vaults lost\n";
    RecordProperty("kills", KILLS);
    EXPECT_EQ(lost, 0);
}

}  // namespace

// Two writers on one machine, each adding in a loop on a slow storage device
// (every fsync takes 60 ms), as two scripts running lockwren-cli add would:
// every add reported as saved is in the vault at the end. In the second round
// one writer is killed midway; the vault still opens and holds every add
// either writer reported.
TEST_F(Faults, TwoWritersNeverLoseAReportedAdd) {
    write_bytes(vault(), core::encrypt_vault(core::new_vault_plaintext(), PASSWORD, CHEAP));
    const Fault slow{"fsync", 0, "delay", "EIO"};
    std::vector<std::string> reported;
    for (const bool kill_one : {false, true}) {
        SCOPED_TRACE(kill_one ? "one writer killed" : "both writers finish");
        std::vector<fs::path> outputs;
        std::vector<pid_t> pids;
        for (const char* name : {"a", "b"}) {
            const fs::path scratch = dir.path() / (std::string(name) + (kill_one ? "2" : "1"));
            fs::create_directories(scratch);
            outputs.push_back(scratch / "out.txt");
            const int out = ::open(outputs.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            pids.push_back(spawn_driver("adds", vault(), &slow, scratch, out, "12"));
            ::close(out);
        }
        if (kill_one) {
            // Once the first writer has saved a few times, at no chosen point.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::count(
                       std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(outputs[0])),
                       std::istreambuf_iterator<char>(), '\n') < 3 &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::mt19937 pick(std::random_device{}());
            std::this_thread::sleep_for(std::chrono::milliseconds(pick() % 80));
            ::kill(pids[0], SIGKILL);
        }
        for (const pid_t pid : pids) {
            const int status = wait_status(pid);
            EXPECT_TRUE(status == 0 || (kill_one && pid == pids[0] && status == 128 + SIGKILL))
                << status;
        }
        int failed = 0;
        for (const fs::path& out : outputs) {
            std::istringstream lines(read_text(out));
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind("added ", 0) == 0) reported.push_back(line.substr(6));
                if (line.rfind("failed ", 0) == 0) {
                    ++failed;
                    ADD_FAILURE() << line;
                }
            }
        }
        // The lock makes the writers take turns: none is refused either.
        EXPECT_EQ(failed, 0);
    }
    const Value saved = core::load_vault_file(vault().string(), PASSWORD);
    std::set<std::string> ids;
    for (const Value& e : saved.find("entries")->as_array()) ids.insert(e.string_or_empty("id"));
    EXPECT_GE(reported.size(), 24u + 3u);
    for (const std::string& id : reported)
        EXPECT_TRUE(ids.count(id)) << id << " was reported saved";
}

// On a file system that refuses locks the save goes on without one.
TEST_F(Faults, ASaveWhereLocksAreRefusedStillWrites) {
    reset(SCENARIOS[0]);
    const Fault refused{"flock", 0, "fail", "ENOLCK"};
    const Outcome o = run_driver("modify", vault(), &refused, dir.path());
    EXPECT_EQ(o.status, 0) << o.error;
    EXPECT_TRUE(fired(o));
    EXPECT_EQ(core::load_vault_file(vault().string(), PASSWORD), new_doc(SCENARIOS[0]));
    EXPECT_FALSE(fs::exists(tmp()));
}
