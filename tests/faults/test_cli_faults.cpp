// lockwren-cli under every fault the injector can make: whatever fails, the
// program ends with 0, 1 or 2 and says why in its own words; nothing escapes
// as an uncaught exception (abort, status 134) or a crash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/vault.h"
#include "support/files.h"

namespace fs = std::filesystem;
using namespace lockwren;
using lockwren::testing::read_text;
using lockwren::testing::TempDir;

extern char** environ;

namespace {

const std::string MASTER = "master password";

struct CliRun {
    int status = -1;  // exit status, or 128 + signal
    std::string err;
};

// Runs lockwren-cli with `words`, `input` on standard input and, unless
// `call` is empty, every matching call of that kind failing from the start.
CliRun run_cli(const fs::path& scratch, const std::vector<std::string>& words,
               const std::string& input, const std::string& call, const std::string& mode,
               const std::string& n, const std::vector<std::string>& extra_env = {}) {
    const fs::path in = scratch / "stdin", out = scratch / "stdout", err = scratch / "stderr";
    {
        const int fd = ::open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
            ADD_FAILURE() << "cannot write the input";
        ::close(fd);
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LOCKWREN_FAULT_", 15) != 0 &&
            std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
            env.emplace_back(*e);
    // First, so that they win over the defaults below (getenv takes the first).
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    if (!call.empty()) {
        env.push_back(std::string("LD_PRELOAD=") + FAULT_INJECTOR);
        env.push_back("LOCKWREN_FAULT_CALL=" + call);
        env.push_back("LOCKWREN_FAULT_MODE=" + mode);
        env.push_back("LOCKWREN_FAULT_N=" + n);
        env.push_back("LOCKWREN_FAULT_ERRNO=EIO");
        env.push_back("LOCKWREN_FAULT_ARMED=1");
    }
    std::vector<std::string> args{LOCKWREN_CLI};
    args.insert(args.end(), words.begin(), words.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int i = ::open(in.c_str(), O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (i < 0 || o < 0 || e < 0) ::_exit(120);
        ::dup2(i, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(121);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    CliRun r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.err = read_text(err);
    return r;
}

struct Script {
    const char* name;
    std::vector<std::string> words;  // {VAULT} and {DIR} are filled in
    std::string input;
};

}  // namespace

TEST(CliFaults, EveryFaultEndsWithZeroOneOrTwoAndAMessage) {
    // Every kind the injector knows, failing at every call (0) and at the
    // first (1); a short write for write.
    struct Fault {
        std::string call, mode, n;
    };
    std::vector<Fault> faults;
    for (const char* call : {"open", "write", "fsync", "close", "rename", "renameat2",
                             "pthread_create", "mmap", "RAND_bytes", "EVP_CIPHER_CTX_new",
                             "EVP_EncryptInit_ex", "EVP_DecryptInit_ex", "malloc", "prctl"}) {
        faults.push_back({call, "fail", "0"});
        faults.push_back({call, "fail", "1"});
    }
    faults.push_back({"write", "short", "0"});
    const std::vector<Script> scripts = {
        {"generate", {"generate", "12"}, ""},
        {"help", {"--help"}, ""},
        {"ls", {"--vault", "{VAULT}", "ls"}, MASTER + "\n"},
        {"add", {"--vault", "{VAULT}", "add", "--title", "new"}, MASTER + "\n"},
        {"init", {"--vault", "{DIR}/made/vault.lkwr", "init"}, "long enough\nlong enough\n"},
        {"import", {"--vault", "{VAULT}", "import", "csv", "{DIR}/in.csv"}, MASTER + "\n"},
        {"export",
         {"--vault", "{VAULT}", "export", "csv", "{DIR}/out.csv", "--yes"},
         MASTER + "\n"},
        {"export json", {"--vault", "{VAULT}", "export", "json", "{DIR}/out.json", "--yes"},
         MASTER + "\n"},
        {"export to standard output", {"--vault", "{VAULT}", "export", "csv", "-", "--yes"},
         MASTER + "\n"},
        {"add with a TOTP secret and notes",
         {"--vault", "{VAULT}", "add", "--title", "new", "--otp", "-", "--notes", "-"},
         MASTER + "\nJBSWY3DPEHPK3PXP\nrecovery codes\n"},
    };
    TempDir dir;
    for (const Script& s : scripts) {
        for (const Fault& f : faults) {
            SCOPED_TRACE(std::string(s.name) + " under " + f.call + " " + f.mode + " " + f.n);
            // A fresh vault with cheap costs each time: a fault may have
            // changed it, and unlocking stays quick.
            fs::remove_all(dir.path() / "made");
            fs::create_directory(dir.path() / "made");
            core::save_vault_file(dir.vault(), core::new_vault_plaintext(), MASTER, {8, 1, 1});
            lockwren::testing::write_bytes(dir.path() / "in.csv",
                                           {'t', 'i', 't', 'l', 'e', '\n', 'x', '\n'});
            std::vector<std::string> words;
            for (std::string w : s.words) {
                if (w == "{VAULT}") w = dir.vault();
                if (const auto p = w.find("{DIR}"); p != std::string::npos)
                    w.replace(p, 5, dir.path().string());
                words.push_back(w);
            }
            const CliRun r = run_cli(dir.path(), words, s.input, f.call, f.mode, f.n);
            EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << r.status << "\n"
                                                                         << r.err;
            EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
            if (r.status != 0) {
                EXPECT_FALSE(r.err.empty());
            }
        }
    }
}

// A save writes its text on a thread of its own while the key is derived;
// where that thread cannot start, it writes the text itself. It is the first
// thread the command starts (opening a vault at the cheapest costs needs
// none); the derivation's own, at the default costs, start after it.
TEST(CliFaults, ASaveWhoseHelperThreadCannotStartStillSaves) {
    TempDir dir;
    core::save_vault_file(dir.vault(), core::new_vault_plaintext(), MASTER, {8, 1, 1});
    const CliRun add = run_cli(dir.path(), {"--vault", dir.vault(), "add", "--title", "kept"},
                               MASTER + "\n", "pthread_create", "fail", "1");
    ASSERT_EQ(add.status, 0) << add.err;
    const core::Value data = core::load_vault_file(dir.vault(), MASTER);
    ASSERT_EQ(data.find("entries")->as_array().size(), 1u);
    EXPECT_EQ(data.find("entries")->as_array()[0].string_or_empty("title"), "kept");
}

// The random source failing: the generator's own words, as in the window.
TEST(CliFaults, GenerateWithoutARandomSourceSaysSo) {
    TempDir dir;
    const CliRun r = run_cli(dir.path(), {"generate", "12"}, "", "RAND_bytes", "fail", "0");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("No password could be generated: ", 0), 0u) << r.err;
}

// The system refusing the hardening: a command without a vault still runs,
// one with a vault refuses before asking for a password.
TEST(CliFaults, RefusedHardeningStopsOnlyTheCommandsThatOpenAVault) {
    TempDir dir;
    core::save_vault_file(dir.vault(), core::new_vault_plaintext(), MASTER, {8, 1, 1});
    EXPECT_EQ(run_cli(dir.path(), {"generate", "12"}, "", "prctl", "fail", "0").status, 0);
    EXPECT_EQ(run_cli(dir.path(), {"--help"}, "", "prctl", "fail", "0").status, 0);
    const CliRun ls =
        run_cli(dir.path(), {"--vault", dir.vault(), "ls"}, MASTER + "\n", "prctl", "fail", "0");
    EXPECT_EQ(ls.status, 1);
    EXPECT_EQ(ls.err,
              "The system refused to protect this program's memory (no core dumps, no inspection "
              "by other programs), so no vault is opened: [Errno 5] Input/output error\n");
    // Without the fault, the same command runs.
    EXPECT_EQ(run_cli(dir.path(), {"--vault", dir.vault(), "ls"}, MASTER + "\n", "", "", "").status,
              0);
}

// After the rename the folder is synced, so that a save reported as done
// survives a power cut; a file system that refuses to sync a folder (EINVAL)
// does not make the save fail.
TEST(CliFaults, TheFolderIsSyncedAfterTheRenameAndARefusalIsNoFailure) {
    TempDir dir;
    const fs::path folder = dir.path() / "stick";
    fs::create_directory(folder);
    const std::string vault = (folder / "vault.lkwr").string();
    core::save_vault_file(vault, core::new_vault_plaintext(), MASTER, {8, 1, 1});
    const fs::path log = dir.path() / "calls.log";
    for (const char* err : {"EINVAL", "EIO"}) {
        SCOPED_TRACE(err);
        fs::remove(log);
        const CliRun r =
            run_cli(dir.path(), {"--vault", vault, "add", "--title", err}, MASTER + "\n", "fsync",
                    "fail", "0",
                    {"LOCKWREN_FAULT_MATCH=stick", "LOCKWREN_FAULT_ERRNO=" + std::string(err),
                     "LOCKWREN_FAULT_LOG=" + log.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        // The folder's fsync was made, and refused.
        EXPECT_NE(read_text(log).find("fsync"), std::string::npos) << read_text(log);
    }
    const core::Value saved = core::load_vault_file(vault, MASTER);
    EXPECT_EQ(saved.find("entries")->as_array().size(), 2u);
}

// File systems without Unix permissions (FAT and exFAT through FUSE, GVfs's
// shares and phones, some network shares) refuse fchmod and fchown. Creating
// a vault, saving it and exporting from it work there all the same, with
// whatever access the file system gives; a read-only file system or a real
// error still fails, in the words of that error.
TEST(CliFaults, RefusedPermissionBitsAreNoFailure) {
    struct Step {
        const char* name;
        std::vector<std::string> words;  // {VAULT} and {DIR} are filled in
        std::string input;
        const char* file;  // the file the step writes, under {DIR}
    };
    const std::vector<Step> steps = {
        {"create", {"--vault", "{VAULT}", "init"}, MASTER + "\n" + MASTER + "\n", "vault.lkwr"},
        {"save", {"--vault", "{VAULT}", "add", "--title", "Seq1"}, MASTER + "\n", "vault.lkwr"},
        {"export",
         {"--vault", "{VAULT}", "export", "csv", "{DIR}/out.csv", "--yes"},
         MASTER + "\n",
         "out.csv"},
    };
    for (const char* call : {"fchmod", "fchown"}) {
        for (const char* err : {"ENOSYS", "EOPNOTSUPP", "EPERM", "EROFS", "EIO"}) {
            const bool refusal = std::strcmp(err, "EROFS") != 0 && std::strcmp(err, "EIO") != 0;
            // A new file is its writer's already: nothing asks for its owner.
            if (std::strcmp(call, "fchown") == 0 && !refusal) continue;
            TempDir dir;
            for (const Step& step : steps) {
                SCOPED_TRACE(std::string(call) + " " + err + " " + step.name);
                std::vector<std::string> words;
                for (std::string w : step.words) {
                    if (w == "{VAULT}") w = dir.vault();
                    if (w.rfind("{DIR}", 0) == 0) w = dir.path().string() + w.substr(5);
                    words.push_back(w);
                }
                // The vault a save replaces belongs to a group other than the
                // writer's, so that keeping it asks for fchown.
                if (std::string(step.name) == "save") {
                    ASSERT_EQ(::chown(dir.vault().c_str(), 0, 100), 0);
                    ASSERT_EQ(::chmod(dir.vault().c_str(), 0640), 0);
                }
                const CliRun r = run_cli(dir.path(), words, step.input, call, "fail", "0",
                                         {"LOCKWREN_FAULT_MATCH=" + std::string(step.file),
                                          "LOCKWREN_FAULT_ERRNO=" + std::string(err)});
                const fs::path written = dir.path() / step.file;
                if (refusal) {
                    EXPECT_EQ(r.status, 0) << r.err;
                    EXPECT_TRUE(fs::exists(written));
                } else {
                    EXPECT_EQ(r.status, 1);
                    EXPECT_NE(r.err.find("[Errno " + std::to_string(err[1] == 'R' ? EROFS : EIO)),
                              std::string::npos)
                        << r.err;
                    // Nothing half made stays behind: no vault, no export, and
                    // an export's temporary file is gone.
                    if (std::string(step.name) != "save") EXPECT_FALSE(fs::exists(written));
                    for (const auto& f : fs::directory_iterator(dir.path()))
                        EXPECT_EQ(f.path().filename().string().rfind("out.csv.", 0),
                                  std::string::npos);
                    break;  // the later steps need what this one did not make
                }
            }
            if (!refusal) continue;
            // Every step's file is whole: the vault opens with both saves in
            // it, the export holds the entry.
            const core::Value saved = core::load_vault_file(dir.vault(), MASTER);
            ASSERT_EQ(saved.find("entries")->as_array().size(), 1u);
            EXPECT_NE(read_text(dir.path() / "out.csv").find("Seq1"), std::string::npos);
            // Where the group could not be kept, it gains nothing: its bits
            // are cut to those of everyone else (none here).
            if (std::strcmp(call, "fchown") == 0) {
                struct stat st;
                ASSERT_EQ(::stat(dir.vault().c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0600u);
            }
        }
    }
}

// A save keeps the permission bits, the owner and the group of the vault it
// replaces: the other members of a shared group keep their access.
TEST(CliFaults, ASaveKeepsTheVaultsOwnerGroupAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "SKIPPED: needs root to give files away";
    TempDir dir;
    core::save_vault_file(dir.vault(), core::new_vault_plaintext(), MASTER, {8, 1, 1});
    ASSERT_EQ(::chown(dir.vault().c_str(), 65534, 100), 0);
    ASSERT_EQ(::chmod(dir.vault().c_str(), 0640), 0);
    const CliRun r =
        run_cli(dir.path(), {"--vault", dir.vault(), "add", "--title", "kept"}, MASTER + "\n", "",
                "", "");
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::stat(dir.vault().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 100u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(core::load_vault_file(dir.vault(), MASTER).find("entries")->as_array().size(), 1u);
}
