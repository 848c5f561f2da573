// Saving over a vault file that changed underneath: the unchanged-file check,
// the merge of a version another writer put in place, and the refusals that
// leave the file as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include "core/merge_save.h"
#include "core/session.h"
#include "core/texts.h"
#include "core/vault.h"
#include "support/cheap_costs.h"
#include "support/files.h"

namespace fs = std::filesystem;
using namespace lockwren::core;
using lockwren::testing::CHEAP;
using lockwren::testing::read_bytes;
using lockwren::testing::TempDir;
using lockwren::testing::write_bytes;

namespace {

const std::string PASSWORD = "master password";

Array& entries(Value& doc) {
    return doc.find("entries")->as_array();
}

// Titles stay in the order of the document, unsorted, so these tests also check where a merge puts
// an entry.
std::vector<std::string> titles(const Value& doc) {
    std::vector<std::string> out;
    for (const Value& e : doc.find("entries")->as_array())
        out.push_back(e.string_or_empty("title"));
    return out;
}

std::vector<std::string> titles_on_disk(const std::string& path,
                                        const std::string& password = PASSWORD) {
    // The file is read and decrypted afresh, so the result shows what was really written and not
    // what the test holds in memory.
    return titles(load_vault_file(path, password));
}

// Another writer's version put in place the way synchronisation tools do:
// written beside the vault, then renamed over it (a new inode).
void replace_from_elsewhere(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // Beside the vault means on the same file system, where a rename replaces the old file in one
    // step.
    const std::string other = path + ".sync-tmp";
    write_bytes(other, bytes);
    fs::rename(other, path);
}

// GoogleTest builds a new fixture for each test, so every test starts with a vault of one entry,
// "First", in its own directory, and with file, data and base in agreement.
class MergeSave : public ::testing::Test {
  protected:
    void SetUp() override {
        data = new_vault_plaintext();
        entries(data).push_back(make_entry("First"));
        // The base takes the stamp of the file just written along with the data in it. Later saves
        // compare the disk with that stamp, and a merge uses that data as the common start.
        base.remember(save_vault_file(dir.vault(), data, PASSWORD, CHEAP), data);
    }

    // Both data and base are handed over to be updated: after a merge, data holds the merged
    // entries and base the version now on disk.
    SaveOutcome save() { return save_vault_merging(dir.vault(), data, PASSWORD, base, CHEAP); }

    TempDir dir;
    Value data;
    MergeBase base;
};

}  // namespace

TEST_F(MergeSave, UnchangedFileIsSavedAsItIsAndBecomesTheBase) {
    entries(data).push_back(make_entry("Second"));
    EXPECT_EQ(save(), SaveOutcome::written);
    EXPECT_EQ(titles_on_disk(dir.vault()), (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(base.data(), data);
    // The stamp must describe the very bytes on disk; otherwise the next save would take the
    // program's own file for someone else's.
    EXPECT_EQ(base.stamp().digest(), sha256(read_bytes(dir.vault()).data(), base.stamp().size));
    EXPECT_EQ(compare_with_disk(dir.vault(), base.stamp()), DiskState::unchanged);
    EXPECT_FALSE(fs::exists(dir.vault() + ".tmp"));
}

TEST_F(MergeSave, SyncToolReplacementBetweenTwoSavesIsMerged) {
    entries(data).push_back(make_entry("Mine 1"));
    ASSERT_EQ(save(), SaveOutcome::written);

    // The other computer had the file just written, and added an entry and
    // changed the first one's password.
    Value other = load_vault_file(dir.vault(), PASSWORD);
    entries(other).push_back(make_entry("Theirs"));
    // Only the other side touches this member, so the merge can take the new password without a
    // conflict entry.
    entries(other)[0].set("password", Value("changed elsewhere"));
    replace_from_elsewhere(dir.vault(), encrypt_vault(other, PASSWORD, CHEAP));

    entries(data).push_back(make_entry("Mine 2"));
    EXPECT_EQ(save(), SaveOutcome::merged);
    // The file's entries come first, in its order, and then what was added here since the base:
    // "Mine 2" goes after "Theirs".
    const std::vector<std::string> expected{"First", "Mine 1", "Theirs", "Mine 2"};
    EXPECT_EQ(titles(data), expected);
    EXPECT_EQ(titles_on_disk(dir.vault()), expected);
    EXPECT_EQ(entries(data)[0].string_or_empty("password"), "changed elsewhere");

    // The merge is now the base: the next save needs no merge.
    entries(data).pop_back();
    // The base still holds "Mine 2", which was just taken out of the data. As the file is
    // unchanged, the data is written as it stands and the entry is gone from the disk.
    EXPECT_EQ(save(), SaveOutcome::written);
    EXPECT_EQ(titles_on_disk(dir.vault()), (std::vector<std::string>{"First", "Mine 1", "Theirs"}));
}

TEST_F(MergeSave, SameSizeAndOldModificationTimeStillCountAsChanged) {
    struct stat before;
    ASSERT_EQ(::stat(dir.vault().c_str(), &before), 0);
    Value other = load_vault_file(dir.vault(), PASSWORD);
    entries(other)[0].set("title", Value("Tsrif"));  // same length
    std::vector<std::uint8_t> bytes = encrypt_vault(other, PASSWORD, CHEAP);
    // The test proves something only if the sizes match. "Tsrif" has five letters like "First",
    // which keeps the plain text, and with it the encrypted file, at the same length.
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(before.st_size));
    write_bytes(dir.vault(), bytes);  // in place, as some tools do
    const struct utimbuf times { before.st_atime, before.st_mtime };
    // With the old time put back, in whole seconds, neither size nor modification time gives the
    // change away; the content has to.
    ASSERT_EQ(::utime(dir.vault().c_str(), &times), 0);

    entries(data).push_back(make_entry("Second"));
    EXPECT_EQ(save(), SaveOutcome::merged);
    EXPECT_EQ(titles_on_disk(dir.vault()), (std::vector<std::string>{"Tsrif", "Second"}));
}

TEST_F(MergeSave, TheSameBytesPutBackAreNoChange) {
    // The inode is new but the bytes are not. Content decides, so the save below reports written
    // and not merged.
    replace_from_elsewhere(dir.vault(), read_bytes(dir.vault()));
    entries(data).push_back(make_entry("Second"));
    EXPECT_EQ(save(), SaveOutcome::written);
    EXPECT_EQ(titles_on_disk(dir.vault()), (std::vector<std::string>{"First", "Second"}));
}

// A missing file is not read as a delete of its entries: everything in memory is written, "First"
// included.
TEST_F(MergeSave, FileGoneIsWrittenAnew) {
    fs::remove(dir.vault());
    entries(data).push_back(make_entry("Second"));
    EXPECT_EQ(save(), SaveOutcome::written);
    EXPECT_EQ(titles_on_disk(dir.vault()), (std::vector<std::string>{"First", "Second"}));
}

TEST_F(MergeSave, FileThatCannotBeMergedIsLeftByteForByte) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string_view message;
    };
    Value other = load_vault_file(dir.vault(), PASSWORD);
    entries(other).push_back(make_entry("Theirs"));
    const std::string text = "not a vault at all";
    std::vector<std::uint8_t> future = encrypt_vault(other, PASSWORD, CHEAP);
    // One byte is changed in an otherwise well-formed vault under the right password, so the
    // refusal can come only from that byte.
    future[8] = 2;
    const Case cases[] = {
        {"re-encrypted under another password", encrypt_vault(other, "another password", CHEAP),
         texts::CHANGED_WRONG_PASSWORD},
        {"not a vault", {text.begin(), text.end()}, texts::CHANGED_NOT_A_VAULT},
        {"a format version this program does not know", future, texts::CHANGED_NOT_A_VAULT},
    };
    // Data is not reset between the cases, so it gains one "Kept in memory" entry each time; the
    // snapshots are therefore taken inside the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        replace_from_elsewhere(dir.vault(), c.bytes);
        entries(data).push_back(make_entry("Kept in memory"));
        const Value mine = data;
        const Value base_before = base.data();
        // The second attempt shows that a refusal does not make the foreign file the known
        // version. If it did, the next save would find it unchanged and write over it.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                save();
                ADD_FAILURE() << "the save went through";
            } catch (const VaultChangedError& e) {
                EXPECT_EQ(e.what(), c.message);
            }
            EXPECT_EQ(read_bytes(dir.vault()), c.bytes);
            EXPECT_FALSE(fs::exists(dir.vault() + ".tmp"));
            EXPECT_EQ(data, mine);
            EXPECT_EQ(base.data(), base_before);
        }
    }
}

TEST_F(MergeSave, IdleWindowTakesInAVersionWrittenElsewhereWithoutWriting) {
    // An unchanged file gives false: there was nothing to take in.
    EXPECT_FALSE(merge_from_disk(dir.vault(), data, PASSWORD, base));

    Value other = load_vault_file(dir.vault(), PASSWORD);
    entries(other).push_back(make_entry("Theirs"));
    const std::vector<std::uint8_t> bytes = encrypt_vault(other, PASSWORD, CHEAP);
    replace_from_elsewhere(dir.vault(), bytes);
    EXPECT_TRUE(merge_from_disk(dir.vault(), data, PASSWORD, base));
    // Nothing had been changed here since the base, so the merge comes out equal to the other
    // version.
    EXPECT_EQ(data, other);
    EXPECT_EQ(read_bytes(dir.vault()), bytes);
    // That version is now the base: a save writes without merging again.
    EXPECT_EQ(compare_with_disk(dir.vault(), base.stamp()), DiskState::unchanged);
    entries(data).push_back(make_entry("Mine"));
    EXPECT_EQ(save(), SaveOutcome::written);
    EXPECT_EQ(titles_on_disk(dir.vault()), (std::vector<std::string>{"First", "Theirs", "Mine"}));
}

// Two sessions on one file, as two windows on one folder, with a sync tool's
// replacement between two saves of the second.
TEST(SessionMerge, NeitherSessionLosesTheOthersWork) {
    TempDir dir;
    Session one(dir.vault(), CHEAP);
    ASSERT_EQ(one.create("long enough", "long enough"), CreateCheck::ok);
    // Opened before the first session adds anything, so its base is the vault as created, and its
    // first save below meets a changed file.
    Session two(dir.vault(), CHEAP);
    two.unlock("long enough");

    const std::string from_one = one.add({"From one", "", "", "", ""});
    EXPECT_EQ(one.save().outcome, SaveOutcome::written);
    const std::string from_two = two.add({"From two", "", "", "", ""});
    const MergeNews* heard = nullptr;
    std::vector<EntryChange> told;
    Subscription sub = two.listen([&](const SessionEvent& e) {
        if (e.kind == SessionEvent::Kind::merged) {
            heard = e.news;
            // The entries are copied while the event is being handled; afterwards the pointer is
            // only tested for null.
            told = e.news->entries;
        }
    });
    const SaveResult merged = two.save();
    EXPECT_EQ(merged.outcome, SaveOutcome::merged);
    EXPECT_TRUE(heard);
    // Found again by its id, wherever the merge put it.
    EXPECT_EQ(two.find(from_two)->string_or_empty("title"), "From two");
    // Only the entry from the other session counts as news. The one added here is in the merged
    // vault but is not reported.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, EntryChange::Kind::added);
    EXPECT_EQ(told[0].id, from_one);
    EXPECT_EQ(merged.news.entries.size(), 1u);
    // Both titles match although the search text is in lower case. The places are 0 and 1 because
    // the file's entry comes before the one added here.
    EXPECT_EQ(two.search("from"), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(titles_on_disk(dir.vault(), "long enough"),
              (std::vector<std::string>{"From one", "From two"}));

    Value synced = two.data();
    entries(synced).push_back(make_entry("Synced"));
    replace_from_elsewhere(dir.vault(), encrypt_vault(synced, "long enough", CHEAP));
    // This session has not yet seen "From two" or "Synced". Its save must carry out the delete and
    // still take in both.
    one.remove(from_one);
    EXPECT_EQ(one.save().outcome, SaveOutcome::merged);
    EXPECT_EQ(titles_on_disk(dir.vault(), "long enough"),
              (std::vector<std::string>{"From two", "Synced"}));
    // The idle second session takes the same in without writing.
    EXPECT_FALSE(two.take_in_changes().entries.empty());
    // After the delete and the additions have gone both ways, the two sessions hold equal
    // documents, not just the same titles.
    EXPECT_EQ(two.data(), one.data());

    replace_from_elsewhere(dir.vault(), encrypt_vault(synced, "another password", CHEAP));
    const auto before = read_bytes(dir.vault());
    one.add({"Kept here", "", "", "", ""});
    try {
        one.save();
        ADD_FAILURE() << "saved over a vault under another password";
    } catch (const VaultChangedError& e) {
        EXPECT_EQ(e.what(), texts::CHANGED_WRONG_PASSWORD);
    }
    EXPECT_EQ(read_bytes(dir.vault()), before);
    // "From two", "Synced" and "Kept here": the refused save leaves the new entry in memory, where
    // a later save can still write it.
    EXPECT_EQ(one.size(), 3u);
}
