// The lock on the vault's folder held by something else: a save waits for it
// a bounded time, says that it waits, and then gives up without writing or
// losing anything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/error_words.h"
#include "core/files.h"
#include "core/session.h"
#include "core/vault.h"
#include "support/cheap_costs.h"
#include "support/files.h"

using namespace lockwren::core;
using lockwren::testing::CHEAP;
using lockwren::testing::read_bytes;
using lockwren::testing::TempDir;

namespace {

const std::string PASSWORD = "folder lock password";

// What a front end hears of a wait, with a short bound.
struct RecordedWait : FolderWait {
    explicit RecordedWait(int bound) : bound(bound) { set_folder_wait(this); }
    ~RecordedWait() override { set_folder_wait(nullptr); }
    void began(const std::string& folder) override { began_for.push_back(folder); }
    void tick() override { ++ticks; }
    void ended() override { ++ends; }
    int bound_ms() const override { return bound; }
    int bound;
    std::vector<std::string> began_for;
    int ticks = 0, ends = 0;
};

// Another program's lock on `folder` (flock, as `flock DIR cmd` takes it).
struct ForeignLock {
    explicit ForeignLock(const std::string& folder)
        : fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    }
    ~ForeignLock() { release(); }
    void release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fd;
};

}  // namespace

TEST(FolderLock, ASaveGivesUpOnALockHeldTooLongAndKeepsTheChange) {
    TempDir dir;
    save_vault_file(dir.vault(), new_vault_plaintext(), PASSWORD, CHEAP);
    Session session(dir.vault(), CHEAP);
    session.unlock(PASSWORD);
    session.add({"Kept", "", "", "", ""});
    const auto before = read_bytes(dir.vault());
    {
        const RecordedWait wait(1500);
        ForeignLock foreign(dir.path().string());
        try {
            session.save();
            FAIL() << "the save did not give up";
        } catch (const FolderBusyError& e) {
            EXPECT_EQ(e.folder(), dir.path().string());
            EXPECT_EQ(user_message(Action::save, std::current_exception()),
                      "Could not write vault file:\nAnother program kept the folder '" +
                          dir.path().string() +
                          "' locked for 2 seconds, so the vault was not saved. Close that "
                          "program or try again.");
        }
        // It said that it waited, kept the window alive meanwhile, and is done.
        EXPECT_EQ(wait.began_for, std::vector<std::string>{dir.path().string()});
        EXPECT_GT(wait.ticks, 0);
        EXPECT_EQ(wait.ends, 1);
        EXPECT_EQ(read_bytes(dir.vault()), before);
        EXPECT_TRUE(read_bytes(dir.vault() + ".tmp").empty());
    }
    // The change stayed in memory: the next save, with the folder free, writes it.
    session.save();
    Session again(dir.vault(), CHEAP);
    again.unlock(PASSWORD);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again.entries()[0].string_or_empty("title"), "Kept");
}

TEST(FolderLock, ASaveWaitsForALockLetGoWithinTheBound) {
    TempDir dir;
    save_vault_file(dir.vault(), new_vault_plaintext(), PASSWORD, CHEAP);
    Session session(dir.vault(), CHEAP);
    session.unlock(PASSWORD);
    session.add({"After the wait", "", "", "", ""});
    RecordedWait wait(20000);
    ForeignLock foreign(dir.path().string());
    // Let go once the save has said that it waits.
    struct Releaser : FolderWait {
        RecordedWait& inner;
        ForeignLock& lock;
        Releaser(RecordedWait& i, ForeignLock& l) : inner(i), lock(l) { set_folder_wait(this); }
        ~Releaser() override { set_folder_wait(&inner); }
        void began(const std::string& folder) override {
            inner.began(folder);
            lock.release();
        }
        void ended() override { inner.ended(); }
        int bound_ms() const override { return inner.bound; }
    } releaser(wait, foreign);
    session.save();
    EXPECT_EQ(wait.began_for.size(), 1u);
    EXPECT_EQ(wait.ends, 1);
    Session again(dir.vault(), CHEAP);
    again.unlock(PASSWORD);
    EXPECT_EQ(again.size(), 1u);
}

// Two saves of this program taking turns are no wait worth telling.
TEST(FolderLock, AFreeFolderIsTakenAtOnceWithoutAWord) {
    TempDir dir;
    const RecordedWait wait(20000);
    save_vault_file(dir.vault(), new_vault_plaintext(), PASSWORD, CHEAP);
    EXPECT_TRUE(wait.began_for.empty());
    EXPECT_EQ(wait.ends, 0);
}

// Conflict copies beside the vault are taken in under the folder lock: with
// the folder held by another program, the unlock still opens the vault, says
// why the copies wait, and leaves them for the next pass.
TEST(FolderLock, AnUnlockWithCopiesBesideAHeldFolderOpensAndLeavesThem) {
    TempDir dir;
    Value data = new_vault_plaintext();
    data.find("entries")->as_array().push_back(make_entry("Here", "", "", "", ""));
    save_vault_file(dir.vault(), data, PASSWORD, CHEAP);
    Value copy = data;
    copy.find("entries")->as_array().push_back(make_entry("From the copy", "", "", "", ""));
    const std::string copy_path =
        (dir.path() / "vault.sync-conflict-20261214-183809-LF2O5PP.lkwr").string();
    save_vault_file(copy_path, copy, PASSWORD, CHEAP);
    const RecordedWait wait(1500);
    ForeignLock foreign(dir.path().string());
    Session session(dir.vault(), CHEAP);
    const MergeNews news = session.unlock(PASSWORD);
    EXPECT_TRUE(session.unlocked());
    EXPECT_EQ(session.size(), 1u);
    EXPECT_NE(news.problem.find("Another program kept the folder"), std::string::npos)
        << news.problem;
    EXPECT_FALSE(read_bytes(copy_path).empty());
    // Once the folder is free, the next pass takes the copy in.
    foreign.release();
    session.take_in_conflict_copies();
    EXPECT_EQ(session.size(), 2u);
}
