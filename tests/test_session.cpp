// The session: create, unlock, the entry operations, save, lock, and what it
// remembers of the file for a later merge.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>

#include "core/error_words.h"
#include "core/file_stamp.h"
#include "core/hardening.h"
#include "core/merge_save.h"
#include "core/os_error.h"
#include "core/session.h"
#include "core/texts.h"
#include "core/vault.h"
#include "support/cheap_costs.h"
#include "support/files.h"
#include "support/privileges.h"

namespace fs = std::filesystem;
using namespace lockwren::core;
using lockwren::testing::CHEAP;
using lockwren::testing::read_bytes;
using lockwren::testing::read_text;
using lockwren::testing::TempDir;

namespace {

// A clock that reads "2026-01-0N..." and moves one day per reading.
struct FixedClock {
    std::shared_ptr<int> readings = std::make_shared<int>(0);
    Session::Clock clock() const {
        auto r = readings;
        return [r] { return "2026-01-0" + std::to_string(++*r) + "T00:00:00+00:00"; };
    }
};

EntryFields fields(const char* title, const char* username = "", const char* notes = "") {
    return EntryFields{title, username, "secret", "site.example", notes};
}

}  // namespace

TEST(Session, CreateChecksTheRulesThenWritesAnEmptyVaultOnce) {
    TempDir dir;
    Session s(dir.vault(), CHEAP);
    EXPECT_FALSE(s.vault_exists());
    EXPECT_EQ(s.create("short", "short"), CreateCheck::too_short);
    EXPECT_EQ(s.create("long enough", "long enougH"), CreateCheck::mismatch);
    EXPECT_FALSE(s.vault_exists());
    EXPECT_FALSE(s.unlocked());

    ASSERT_EQ(s.create("long enough", "long enough"), CreateCheck::ok);
    EXPECT_TRUE(s.unlocked());
    EXPECT_EQ(s.master_password(), "long enough");
    EXPECT_EQ(to_json(s.data()), R"({"version": 1, "entries": []})");
    const auto bytes = read_bytes(dir.vault());
    EXPECT_EQ(bytes.size(), 91u);
    ASSERT_TRUE(s.base_digest());
    EXPECT_EQ(*s.base_digest(), sha256(bytes));
    EXPECT_EQ(*s.base(), s.data());

    // Another session at the same path never replaces what is there now.
    Session other(dir.vault(), CHEAP);
    EXPECT_THROW(other.create("long enough", "long enough"), VaultExistsError);
    EXPECT_FALSE(other.unlocked());
    EXPECT_EQ(read_bytes(dir.vault()), bytes);
}

// Read-only folders, seen as a normal user sees them even when run as root.
class SessionFiles : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { lockwren::testing::drop_file_override_capabilities(); }
};

TEST_F(SessionFiles, CreateReportsAnUnwritableFolderAndStaysLocked) {
    TempDir dir;
    chmod(dir.path().c_str(), 0555);
    Session s(dir.vault(), CHEAP);
    EXPECT_THROW(s.create("long enough", "long enough"), OsError);
    EXPECT_FALSE(s.unlocked());
}

TEST(Session, UnlockKeepsNothingAfterAFailure) {
    TempDir dir;
    Value data = new_vault_plaintext();
    data.find("entries")->as_array().push_back(make_entry("one"));
    save_vault_file(dir.vault(), data, "right password", CHEAP);
    Session s(dir.vault(), CHEAP);
    EXPECT_THROW(s.unlock("wrong"), VaultAuthError);
    EXPECT_FALSE(s.unlocked());
    EXPECT_EQ(s.base(), nullptr);
    EXPECT_THROW(s.data(), std::logic_error);

    s.unlock("right password");
    EXPECT_EQ(s.data(), data);
    EXPECT_EQ(*s.base_digest(), sha256(read_bytes(dir.vault())));

    Session missing((dir.path() / "none.lkwr").string());
    EXPECT_THROW(missing.unlock("pw"), OsError);
}

TEST(Session, EntryOperationsUseTheClockAndSaveWritesThem) {
    TempDir dir;
    FixedClock clock;
    Session s(dir.vault(), CHEAP, clock.clock());
    ASSERT_EQ(s.create("long enough", "long enough"), CreateCheck::ok);
    const Digest created = *s.base_digest();

    const std::string one_id = s.add(fields("one", "u1"));
    const std::string id = s.add(fields("two", "u2"));
    s.add(fields("three", "u3"));
    EXPECT_EQ(s.entries()[0].string_or_empty("id"), one_id);
    EXPECT_EQ(s.entries()[1].string_or_empty("id"), id);
    const Value& two = *s.find(id);
    EXPECT_EQ(two.string_or_empty("created"), "2026-01-02T00:00:00+00:00");
    EXPECT_EQ(two.string_or_empty("modified"), two.string_or_empty("created"));
    EXPECT_EQ(two.string_or_empty("id").size(), 36u);
    // Changes wait for save: the base is still what was written.
    EXPECT_EQ(*s.base_digest(), created);
    EXPECT_EQ(s.base()->find("entries")->as_array().size(), 0u);

    EXPECT_TRUE(s.edit(id, fields("two renamed", "u2", "line\n")));
    EXPECT_EQ(s.entries()[1].string_or_empty("id"), id);
    EXPECT_EQ(s.find(id)->string_or_empty("created"), "2026-01-02T00:00:00+00:00");
    EXPECT_EQ(s.find(id)->string_or_empty("modified"), "2026-01-04T00:00:00+00:00");
    EXPECT_FALSE(s.edit("missing", fields("nothing")));
    EXPECT_EQ(s.search("renamed"), std::vector<std::size_t>{1});
    EXPECT_EQ(s.search("two"), std::vector<std::size_t>{1});

    EXPECT_TRUE(s.remove(one_id));
    EXPECT_FALSE(s.remove(one_id));
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(&s.entries()[0], s.find(id));
    EXPECT_EQ(s.search("U"), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(s.search("one"), std::vector<std::size_t>{});

    s.save();
    const auto bytes = read_bytes(dir.vault());
    EXPECT_EQ(*s.base_digest(), sha256(bytes));
    EXPECT_NE(*s.base_digest(), created);
    EXPECT_EQ(*s.base(), s.data());
    EXPECT_EQ(load_vault_file(dir.vault(), "long enough"), s.data());
}

TEST_F(SessionFiles, FailedSaveKeepsTheChangeAndTheOldBase) {
    TempDir dir;
    Session s(dir.vault(), CHEAP);
    ASSERT_EQ(s.create("long enough", "long enough"), CreateCheck::ok);
    const Digest before = *s.base_digest();
    s.add(fields("kept"));
    chmod(dir.path().c_str(), 0555);
    EXPECT_THROW(s.save(), OsError);
    chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(s.size(), 1u);
    EXPECT_EQ(*s.base_digest(), before);
    s.save();
    EXPECT_EQ(load_vault_file(dir.vault(), "long enough"), s.data());
}

TEST(Session, FindTakesTheFirstOfRepeatedIds) {
    Session s("/nonexistent/vault.lkwr");
    Value data = new_vault_plaintext();
    auto& entries = data.find("entries")->as_array();
    Value first = make_entry("first");
    Value twin = make_entry("twin");
    twin.set("id", Value(first.string_or_empty("id")));
    const std::string id = first.string_or_empty("id");
    entries.push_back(make_entry("other"));
    entries.push_back(std::move(first));
    entries.push_back(std::move(twin));
    s.adopt("pw", std::move(data));
    EXPECT_EQ(s.find(id), &s.entries()[1]);
    EXPECT_EQ(s.find("missing"), nullptr);
    EXPECT_FALSE(s.base_digest());
}

TEST(Session, LockForgetsEverythingAndTellsTheListeners) {
    TempDir dir;
    Session s(dir.vault(), CHEAP);
    std::vector<SessionEvent::Kind> heard;
    Subscription sub = s.listen([&](const SessionEvent& e) { heard.push_back(e.kind); });
    ASSERT_EQ(s.create("long enough", "long enough"), CreateCheck::ok);
    s.add(fields("one"));
    s.lock();
    EXPECT_FALSE(s.unlocked());
    EXPECT_EQ(heard, (std::vector<SessionEvent::Kind>{SessionEvent::Kind::opened,
                                                      SessionEvent::Kind::added,
                                                      SessionEvent::Kind::closed}));
    EXPECT_EQ(s.base(), nullptr);
    EXPECT_FALSE(s.base_digest());
    EXPECT_THROW(s.entries(), std::logic_error);
    EXPECT_THROW(s.master_password(), std::logic_error);
    EXPECT_THROW(s.add(fields("two")), std::logic_error);
    EXPECT_THROW(s.save(), std::logic_error);
    // The path may change only while locked.
    s.set_vault_path((dir.path() / "other.lkwr").string());
    s.adopt("pw", new_vault_plaintext());
    EXPECT_THROW(s.set_vault_path(dir.vault()), std::logic_error);
}

// In a child process: the settings would outlive the test otherwise.
TEST(Hardening, NoCoreFileAndNotDumpable) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        try {
            harden_process();
        } catch (...) {
            _exit(2);
        }
        rlimit core{};
        getrlimit(RLIMIT_CORE, &core);
        _exit(core.rlim_cur == 0 && core.rlim_max == 0 && prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Session, ChangedMasterPasswordKeepsTheDataAndTheBaseUntilTheSave) {
    TempDir dir;
    Session s(dir.vault(), CHEAP);
    ASSERT_EQ(s.create("old password", "old password"), CreateCheck::ok);
    s.add(fields("kept"));
    s.save();
    const Digest written = *s.base_digest();
    const Value data = s.data();

    s.change_master_password("new password");
    EXPECT_EQ(s.master_password(), "new password");
    EXPECT_EQ(s.data(), data);
    EXPECT_EQ(*s.base_digest(), written);  // nothing written yet
    EXPECT_NO_THROW(load_vault_file(dir.vault(), "old password"));
    s.save();
    EXPECT_NE(*s.base_digest(), written);
    EXPECT_EQ(load_vault_file(dir.vault(), "new password"), data);
    EXPECT_THROW(load_vault_file(dir.vault(), "old password"), VaultAuthError);

    s.lock();
    EXPECT_THROW(s.change_master_password("x"), std::logic_error);
}

namespace {

// Something at a path that is not a file: made by `make`, and a way to end
// any wait on it (a writer for a FIFO) should a call block after all.
struct OddFile {
    const char* kind;
    std::function<void(const std::string&)> make;
};

int bind_socket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE();
    return fd;
}

const std::vector<OddFile>& odd_files() {
    static const std::vector<OddFile> files = {
        {"a named pipe (FIFO)",
         [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a character device", [](const std::string& p) { fs::create_symlink("/dev/null", p); }},
        {"a socket", [](const std::string& p) { bind_socket(p); }},
    };
    return files;
}

// Runs `f` on another thread; a call still waiting after a generous time is
// a failure, and a writer opened on a FIFO lets it go on.
template <typename F>
void without_blocking(const std::string& path, F&& f) {
    auto done = std::async(std::launch::async, std::forward<F>(f));
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "blocked on " << path;
        const int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        done.wait();
        if (w >= 0) ::close(w);
    }
    done.get();
}

}  // namespace

// Unlock, save, the merge's read and the idle watch each refuse a FIFO, a
// device or a socket at the vault path in the program's words, and none waits.
TEST(SessionFiles2, PathsThatAreNotFilesAreRefusedWithoutBlocking) {
    for (const OddFile& odd : odd_files()) {
        SCOPED_TRACE(odd.kind);
        TempDir dir;
        const std::string path = dir.vault();
        const std::string words =
            "The vault path '" + path + "' names " + odd.kind + ", not a file.";
        save_vault_file(path, new_vault_plaintext(), "pw", CHEAP);
        Session idle(path, CHEAP), saving(path, CHEAP);
        idle.unlock("pw");
        saving.unlock("pw");
        saving.add(EntryFields{"t", "", "", "", ""});
        fs::remove(path);
        odd.make(path);
        const std::vector<std::pair<const char*, std::function<void()>>> calls = {
            {"load", [&] { load_vault_file(path, "pw"); }},
            {"unlock", [&] { Session(path, CHEAP).unlock("pw"); }},
            {"merge read", [&] { idle.take_in_changes(); }},
            {"save", [&] { saving.save(); }},
        };
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(name);
            without_blocking(path, [&] {
                try {
                    call();
                    ADD_FAILURE() << "no error";
                } catch (const NotAVaultFileError& e) {
                    EXPECT_EQ(e.what(), words);
                } catch (const VaultChangedError& e) {
                    // The save and the merge see a file changed into no vault.
                    EXPECT_EQ(std::string(e.what()), std::string(texts::CHANGED_NOT_A_VAULT));
                }
            });
        }
        // The idle watch: a changed file, found without reading it.
        without_blocking(
            path, [&] { EXPECT_EQ(compare_with_disk(path, FileStamp{}), DiskState::changed); });
        EXPECT_EQ(user_message(Action::unlock, std::make_exception_ptr(NotAVaultFileError(words))),
                  "Vault file problem: " + words);
    }
}

// A vault path that is a link (the program on a stick, the vault in a synced
// folder): the save replaces the file the link names, beside it, and the
// link stays; links in a chain are followed to the end.
TEST(SessionFiles2, SavingThroughALinkReplacesItsTargetAndKeepsTheLink) {
    TempDir dir;
    fs::create_directory(dir.path() / "synced");
    const fs::path target = dir.path() / "synced" / "vault.lkwr";
    const fs::path middle = dir.path() / "middle.lkwr";
    save_vault_file(target.string(), new_vault_plaintext(), "pw", CHEAP);
    fs::create_symlink(target, middle);
    fs::create_symlink("middle.lkwr", dir.vault());  // relative, through another link
    // A link placed at the target's temporary path must not redirect the save.
    const fs::path victim = dir.path() / "victim.txt";
    std::ofstream(victim) << "not a vault";
    fs::create_symlink(victim, target.string() + ".tmp");

    Session s(dir.vault(), CHEAP);
    s.unlock("pw");
    s.add(EntryFields{"through the link", "", "", "", ""});
    s.save();
    EXPECT_TRUE(fs::is_symlink(dir.vault()));
    EXPECT_TRUE(fs::is_symlink(middle));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(load_vault_file(target.string(), "pw").find("entries")->as_array().size(), 1u);
    EXPECT_EQ(read_text(victim), "not a vault");
    EXPECT_FALSE(fs::exists(fs::symlink_status(target.string() + ".tmp")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.vault() + ".tmp")));
    // The next save sees its own file, not a change made elsewhere.
    s.add(EntryFields{"second", "", "", "", ""});
    EXPECT_EQ(s.save().outcome, SaveOutcome::written);
    EXPECT_EQ(load_vault_file(dir.vault(), "pw").find("entries")->as_array().size(), 2u);
}

// A save keeps the permission bits of the file it replaces, whatever the
// umask; a new vault is its owner's alone.
TEST(SessionFiles2, SavesKeepPermissionBitsAndNewVaultsAreOwnerOnly) {
    for (const mode_t umask_now : {mode_t{022}, mode_t{0}, mode_t{077}}) {
        const mode_t before = ::umask(umask_now);
        for (const mode_t bits : {mode_t{0600}, mode_t{0640}, mode_t{0644}, mode_t{0400}}) {
            SCOPED_TRACE(std::to_string(umask_now) + " " + std::to_string(bits));
            TempDir dir;
            save_vault_file(dir.vault(), new_vault_plaintext(), "pw", CHEAP);
            ::chmod(dir.vault().c_str(), bits);
            save_vault_file(dir.vault(), new_vault_plaintext(), "pw", CHEAP);
            struct stat st;
            ASSERT_EQ(::stat(dir.vault().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, bits);
        }
        TempDir dir;
        Session s(dir.vault(), CHEAP);
        ASSERT_EQ(s.create("long enough", "long enough"), CreateCheck::ok);
        struct stat st;
        ASSERT_EQ(::stat(dir.vault().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ::umask(before);
    }
}

// A change of the master password while another writer replaced the file with
// a version under the old one: that version is opened with the old password
// too, merged, and everything is written under the new one.
TEST(SessionFiles2, NewMasterPasswordMergesAVersionWrittenUnderTheOldOne) {
    TempDir dir;
    Value data = new_vault_plaintext();
    data.find("entries")->as_array().push_back(make_entry("mine"));
    save_vault_file(dir.vault(), data, "old password", CHEAP);
    Session s(dir.vault(), CHEAP);
    s.unlock("old password");
    s.change_master_password("new password");
    Value theirs = load_vault_file(dir.vault(), "old password");
    theirs.find("entries")->as_array().push_back(make_entry("theirs"));
    save_vault_file(dir.vault(), theirs, "old password", CHEAP);

    EXPECT_EQ(s.save().outcome, SaveOutcome::merged);
    std::vector<std::string> titles;
    const Value saved = load_vault_file(dir.vault(), "new password");
    for (const Value& e : saved.find("entries")->as_array())
        titles.push_back(e.string_or_empty("title"));
    EXPECT_EQ(titles, (std::vector<std::string>{"mine", "theirs"}));
    EXPECT_THROW(load_vault_file(dir.vault(), "old password"), VaultAuthError);
    // A version under a third password is still refused.
    save_vault_file(dir.vault(), theirs, "third password", CHEAP);
    s.add(EntryFields{"more", "", "", "", ""});
    EXPECT_THROW(s.save(), VaultChangedError);
}
