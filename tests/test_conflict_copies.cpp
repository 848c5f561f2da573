// The copies synchronisation tools leave beside the vault: which names are
// conflict copies, how unlock, save and the idle watch take them in, and
// which are left alone and reported.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "core/conflict_copies.h"
#include "core/json_value.h"
#include "core/merge.h"
#include "core/os_error.h"
#include "core/session.h"
#include "core/texts.h"
#include "core/vault.h"
#include "core/vault_watch.h"
#include "support/cheap_costs.h"
#include "support/files.h"

namespace fs = std::filesystem;
using namespace lockwren::core;
using lockwren::testing::CHEAP;
using lockwren::testing::TempDir;
using lockwren::testing::write_bytes;

namespace {

// The vault's password and the default for a CopyFile. A copy encrypted with another one cannot be
// opened by the session, so it is refused and stays on disk.
const std::string PASSWORD = "master password";
// The three names sort as DROPBOX, NEXTCLOUD, SYNCTHING: a space comes before a dot, and a capital
// A before a small c. The tests expect copies to be found, taken in and reported in that order, so
// changing a name here can reorder expected results further down.
const std::string SYNCTHING = "vault.sync-conflict-20261214-183809-LF2O5PP.lkwr";
const std::string NEXTCLOUD = "vault (conflicted copy 2026-12-14 183809).lkwr";
const std::string DROPBOX = "vault (Alice's conflicted copy 2026-12-14).lkwr";

// One file name and whether it counts as a conflict copy of "vault.lkwr".
struct NameCase {
    std::string name;
    bool copy;
};

TEST(ConflictCopyNames, EachToolsNamingAndNothingElse) {
    // Many refused names differ from an accepted one in a single point: a date of seven digits, a
    // last part in small letters, another stem, another extension, a .tmp ending, or the words
    // without a date. A pattern that grows too loose therefore fails on a row of its own.
    const NameCase cases[] = {
        {SYNCTHING, true},
        {"vault.sync-conflict-20261214-183809-ABCDEFG.lkwr", true},
        {NEXTCLOUD, true},
        {"vault (conflicted copy alice 2026-12-14 183809).lkwr", true},
        {"vault_conflict-20261214-183809.lkwr", true},
        {DROPBOX, true},
        {"vault (Alice’s conflicted copy 2026-12-14).lkwr", true},
        {"vault (Alice's conflicted copy 2026-12-14 (1)).lkwr", true},
        // A tool's own words, as it writes them; a person's name for a file
        // of their own is no copy, whatever it says.
        {"vault (Alice’s Conflicted Copy 2026-12-14).lkwr", false},
        {"vault (backup before cleanup - not a conflicted copy).lkwr", false},
        {"vault (my conflicted copy notes).lkwr", false},
        {"vault (conflicted copy).lkwr", false},
        {"vault (conflicted copy (alice) 2026-12-14 183809).lkwr", false},
        {"vault (Alice's conflicted copy yesterday).lkwr", false},
        {"vault.lkwr", false},
        {"vault.lkwr.tmp", false},
        {"vault.sync-conflict-20261214-183809-LF2O5PP.lkwr.tmp", false},
        {"vault.sync-conflict-2026121-183809-LF2O5PP.lkwr", false},
        {"vault.sync-conflict-20261214-183809-lf2o5pp.lkwr", false},
        {"other.sync-conflict-20261214-183809-LF2O5PP.lkwr", false},
        {"vault (copy).lkwr", false},
        {"vault (conflicted copy 2026-12-14 183809).txt", false},
        {"vault-old.lkwr", false},
        {"vault_conflict-20261214.lkwr", false},
    };
    for (const NameCase& c : cases) {
        // The name is printed with a failure, since the line number is the same for each row;
        // EXPECT lets the remaining rows run.
        EXPECT_EQ(is_conflict_copy_name("vault.lkwr", c.name), c.copy) << c.name;
    }
    // A vault without an extension: the tool's mark is then the end of the name, with nothing
    // after it to match.
    EXPECT_TRUE(is_conflict_copy_name("notes", "notes.sync-conflict-20261214-183809-LF2O5PP"));
}

TEST(ConflictCopyNames, OnlyRegularFilesBesideTheVaultAreFound) {
    TempDir dir;
    write_bytes(dir.path() / SYNCTHING, {1});
    write_bytes(dir.path() / DROPBOX, {1});
    // A folder can carry a matching name too, and reading it as a vault would fail, so the name
    // alone is not enough.
    fs::create_directory(dir.path() / NEXTCLOUD);
    // The link points at a real copy, so a check that follows links would list the same contents
    // twice.
    fs::create_symlink(dir.path() / DROPBOX, dir.path() / "vault_conflict-20261214-183809.lkwr");
    write_bytes(dir.path() / "unrelated.lkwr", {1});
    // SYNCTHING was written first but is expected last: the result is ordered by path, not by age.
    EXPECT_EQ(find_conflict_copies(dir.vault()),
              (std::vector<std::string>{(dir.path() / DROPBOX).string(),
                                        (dir.path() / SYNCTHING).string()}));
}

// ---- the merge table ------------------------------------------------------

const std::string T0 = "2026-12-01T10:00:00+00:00";  // everything was created
// The stamps rise from T0 through T1 and T2 to NOW, and where two sides differ without a common
// version the later one wins. A case may swap the sides, as vault_edited_later does by giving the
// vault T2.
const std::string T1 = "2026-12-02T10:00:00+00:00";  // the vault's side changed
const std::string T2 = "2026-12-03T10:00:00+00:00";  // the copy's side changed
// What the sessions with a fixed clock take for the present. It lies 11 days after T2, so a
// deletion recorded at T1 or T2 is younger than the 13-day-old record that the pruning test
// expects to survive.
const std::string NOW = "2026-12-14T10:00:00+00:00";

// The fixed id is what lets a merge recognise the same entry on both sides. Passing T0 as the
// stamp makes an entry unchanged since it was created.
Value entry_at(const std::string& id, const std::string& title, const std::string& user,
               const std::string& stamp) {
    Value e = make_entry_at(T0, title, user, "", "", "");
    e.set("id", Value(id));
    e.set("modified", Value(stamp));
    return e;
}

// What both sides held before they went apart.
Value shared_start() {
    // Ids and times are fixed, so two calls give matching entries. The tests build the vault and
    // the copy from separate calls and still get no conflict for an entry that neither side
    // touched.
    Value doc = new_vault_plaintext();
    Array& entries = doc.find("entries")->as_array();
    entries.push_back(entry_at("x", "X", "x-user", T0));
    entries.push_back(entry_at("y", "Y", "y-user", T0));
    return doc;
}

using Change = std::function<void(Value&)>;

// Captures by value, because the returned function is kept in the table long after the strings
// passed here are gone. The username stays empty, which is why results show such an entry as "From
// copy/".
Change add(const std::string& id, const std::string& title, const std::string& stamp) {
    return [=](Value& doc) {
        doc.find("entries")->as_array().push_back(entry_at(id, title, "", stamp));
    };
}
// Moves "modified" along with the username, because the merge weighs the two sides by that stamp.
// An id that no entry holds changes nothing and raises no error.
Change edit_user(const std::string& id, const std::string& user, const std::string& stamp) {
    return [=](Value& doc) {
        for (Value& e : doc.find("entries")->as_array()) {
            if (e.string_or_empty("id") == id) {
                e.set("username", Value(user));
                e.set("modified", Value(stamp));
            }
        }
    };
}
// Removes the entry and also leaves a record of it. Absence alone does not delete: in vault_added
// the copy lacks "v" and the vault keeps it, so without the record the removed entry would come
// back from the other side.
Change remove(const std::string& id, const std::string& stamp) {
    return [=](Value& doc) {
        std::erase_if(doc.find("entries")->as_array(),
                      [&](const Value& e) { return e.string_or_empty("id") == id; });
        record_deletion(doc, id, stamp);
    };
}

// One file laid beside the vault before unlock. The last two members have defaults, so a row names
// them only when the copy is meant to be refused.
struct CopyFile {
    std::string name;
    std::vector<Change> changes;  // applied to the shared start
    std::string password = PASSWORD;
    // Overrides the changes and the password: the file then holds just the three bytes of "not".
    bool garbage = false;  // not a vault at all
};

// One row of the table: both sides start from shared_start(), each gets its own changes, and the
// unlock has to produce the result.
struct TableCase {
    // Also becomes the name of the test, so it must be unique and made of letters, digits and
    // underscores only.
    std::string what;
    std::vector<Change> vault_changes;
    std::vector<CopyFile> copies;
    // "title/username" of every entry afterwards, in vault order.
    std::vector<std::string> result;
    // How many copies still lie in the folder afterwards. It must equal the number refused, since
    // a merged copy is removed.
    std::size_t copies_left;
};

// Keeps the order of the entries, so a comparison also checks where a merge put a new or
// conflicting one. Ids, stamps and passwords are left out and need checks of their own.
std::vector<std::string> described(const Value& doc) {
    std::vector<std::string> out;
    for (const Value& e : doc.find("entries")->as_array())
        out.push_back(e.string_or_empty("title") + "/" + e.string_or_empty("username"));
    return out;
}

class CopyTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(CopyTable, UnlockTakesTheCopiesIn) {
    const TableCase& c = GetParam();
    TempDir dir;
    Value vault = shared_start();
    // Changes run in the order listed, each on the result of the one before.
    for (const Change& ch : c.vault_changes) ch(vault);
    write_bytes(dir.vault(), encrypt_vault(vault, PASSWORD, CHEAP));
    std::vector<std::uint8_t> untouched;
    for (const CopyFile& copy : c.copies) {
        Value doc = shared_start();
        for (const Change& ch : copy.changes) ch(doc);
        const auto bytes = copy.garbage ? std::vector<std::uint8_t>{'n', 'o', 't'}
                                        : encrypt_vault(doc, copy.password, CHEAP);
        write_bytes(dir.path() / copy.name, bytes);
    }

    Session s(dir.vault(), CHEAP, [] { return NOW; });
    // The merge is finished when unlock returns: the session's data, the vault file and the folder
    // can all be checked at once.
    const MergeNews news = s.unlock(PASSWORD);
    EXPECT_EQ(described(s.data()), c.result);
    // Written before any copy went: the file holds what the session holds.
    EXPECT_EQ(load_vault_file(dir.vault(), PASSWORD), s.data());
    EXPECT_EQ(find_conflict_copies(dir.vault()).size(), c.copies_left);
    // Each copy must be accounted for exactly once, as merged or as refused; one that is skipped
    // silently makes the sum too small.
    EXPECT_EQ(news.copies_merged.size() + news.copies_refused.size(), c.copies.size());
    EXPECT_EQ(news.copies_refused.size(), c.copies_left);
    // Nothing more to do: a second unlock changes nothing and reports nothing.
    Session again(dir.vault(), CHEAP, [] { return NOW; });
    // Read after the first unlock, so it holds the merged vault. Comparing bytes rather than
    // entries shows that the second unlock did not write the file.
    const auto before = lockwren::testing::read_bytes(dir.vault());
    const MergeNews second = again.unlock(PASSWORD);
    // Only the merged list has to be empty: a refused copy is still in the folder, and this is a
    // new session that has not met it before.
    EXPECT_TRUE(second.copies_merged.empty());
    EXPECT_EQ(lockwren::testing::read_bytes(dir.vault()), before);
}

// In copy_edited, x has stamp T0 in the vault and T2 in the copy, so "x-new" takes the place of X
// and "x-user" follows it as "X (conflict)". In several_copies DROPBOX goes first and adds d,
// NEXTCLOUD then deletes x at T2, and SYNCTHING adds a last. That last copy still holds x from T0,
// so the deletion record must outlive the merge that brought it, or x would return.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyTable,
    ::testing::Values(
        TableCase{"copy_added",
                  {},
                  {{SYNCTHING, {add("a", "From copy", T2)}}},
                  {"X/x-user", "Y/y-user", "From copy/"},
                  0},
        TableCase{"vault_added",
                  {add("v", "From vault", T1)},
                  {{SYNCTHING, {}}},
                  {"X/x-user", "Y/y-user", "From vault/"},
                  0},
        TableCase{"both_added",
                  {add("v", "From vault", T1)},
                  {{NEXTCLOUD, {add("a", "From copy", T2)}}},
                  {"X/x-user", "Y/y-user", "From vault/", "From copy/"},
                  0},
        // Without a common version an edit cannot be told from the old
        // value: the later one stays in place, the other is kept beside it.
        TableCase{"copy_edited",
                  {},
                  {{DROPBOX, {edit_user("x", "x-new", T2)}}},
                  {"X/x-new", "X (conflict)/x-user", "Y/y-user"},
                  0},
        TableCase{"vault_edited_later",
                  {edit_user("x", "x-vault", T2)},
                  {{SYNCTHING, {edit_user("x", "x-copy", T1)}}},
                  {"X/x-vault", "X (conflict)/x-copy", "Y/y-user"},
                  0},
        TableCase{"copy_deleted", {}, {{SYNCTHING, {remove("y", T2)}}}, {"X/x-user"}, 0},
        TableCase{"vault_deleted", {remove("y", T1)}, {{SYNCTHING, {}}}, {"X/x-user"}, 0},
        // Changed after the other side deleted it: the change is kept.
        TableCase{"vault_deleted_copy_edited_later",
                  {remove("y", T1)},
                  {{SYNCTHING, {edit_user("y", "y-later", T2)}}},
                  {"X/x-user", "Y/y-later"},
                  0},
        TableCase{"several_copies",
                  {add("v", "From vault", T1)},
                  {{SYNCTHING, {add("a", "From Syncthing", T2)}},
                   {NEXTCLOUD, {remove("x", T2)}},
                   {DROPBOX, {add("d", "From Dropbox", T2)}}},
                  {"Y/y-user", "From vault/", "From Dropbox/", "From Syncthing/"},
                  0},
        TableCase{"copy_with_another_password",
                  {add("v", "From vault", T1)},
                  {{SYNCTHING, {add("a", "From copy", T2)}, "another password"}},
                  {"X/x-user", "Y/y-user", "From vault/"},
                  1},
        TableCase{"copy_not_a_vault",
                  {},
                  {{SYNCTHING, {}, PASSWORD, true}, {DROPBOX, {add("d", "From Dropbox", T2)}}},
                  {"X/x-user", "Y/y-user", "From Dropbox/"},
                  1}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return info.param.what; });

TEST(ConflictCopies, RefusedCopiesAreToldOnceInTheirOwnWords) {
    TempDir dir;
    write_bytes(dir.vault(), encrypt_vault(shared_start(), PASSWORD, CHEAP));
    write_bytes(dir.path() / SYNCTHING, encrypt_vault(shared_start(), "another password", CHEAP));
    write_bytes(dir.path() / DROPBOX, {'n', 'o', 't'});
    Session s(dir.vault(), CHEAP);
    const MergeNews news = s.unlock(PASSWORD);
    // ASSERT, because the next lines index the list and must not run on a shorter one.
    ASSERT_EQ(news.copies_refused.size(), 2u);
    // The reasons come in the order of the file names, though SYNCTHING was written first. Each
    // names its own file and cause: bytes that are no vault, or a vault under another password.
    EXPECT_EQ(news.copies_refused[0].reason, texts::copy_not_a_vault(DROPBOX));
    EXPECT_EQ(news.copies_refused[1].reason, texts::copy_wrong_password(SYNCTHING));
    // The next save neither reads them again nor repeats the news.
    s.add({"new", "", "", "", ""});
    EXPECT_TRUE(s.save().news.copies_refused.empty());
    // A refused copy must stay, since nothing in it has reached the vault and removing it could
    // lose entries.
    EXPECT_TRUE(fs::exists(dir.path() / SYNCTHING));
    EXPECT_TRUE(fs::exists(dir.path() / DROPBOX));
}

// Two windows on one folder both take in the same conflict copy: the second
// read it before the first removed it (here: it is put back). The vault gets
// its conflict entry once.
TEST(ConflictCopies, TheSameCopyTakenInTwiceAddsItOnce) {
    TempDir dir;
    Value vault = shared_start();
    // The vault's edit has the earlier stamp, so the copy's edit at T2 must win and the vault's
    // own value becomes the conflict entry.
    edit_user("x", "x-vault", T1)(vault);
    write_bytes(dir.vault(), encrypt_vault(vault, PASSWORD, CHEAP));
    Value copy = shared_start();
    edit_user("x", "x-copy", T2)(copy);
    const auto copy_bytes = encrypt_vault(copy, PASSWORD, CHEAP);
    Session first(dir.vault(), CHEAP, [] { return NOW; });
    Session second(dir.vault(), CHEAP, [] { return NOW; });
    // Both sessions unlock before the copy exists, so each still holds "x-vault" when the copy
    // arrives and neither has taken it in yet.
    first.unlock(PASSWORD);
    second.unlock(PASSWORD);

    write_bytes(dir.path() / SYNCTHING, copy_bytes);
    first.take_in_conflict_copies();
    write_bytes(dir.path() / SYNCTHING, copy_bytes);
    // The second session holds the old data, while the vault file already contains the first one's
    // merge. It has to join both with the copy without adding a second "X (conflict)".
    second.take_in_conflict_copies();
    const std::vector<std::string> once{"X/x-copy", "X (conflict)/x-vault", "Y/y-user"};
    EXPECT_EQ(described(second.data()), once);
    EXPECT_EQ(described(load_vault_file(dir.vault(), PASSWORD)), once);
    EXPECT_FALSE(fs::exists(dir.path() / SYNCTHING));
}

TEST(ConflictCopies, ACopyArrivingWhileUnlockedJoinsTheNextSave) {
    TempDir dir;
    write_bytes(dir.vault(), encrypt_vault(shared_start(), PASSWORD, CHEAP));
    Session s(dir.vault(), CHEAP);
    // With no copy in the folder there is no news, so what the save reports later can only come
    // from the file written next.
    EXPECT_TRUE(s.unlock(PASSWORD).empty());
    Value copy = shared_start();
    add("c", "From copy", T2)(copy);
    write_bytes(dir.path() / SYNCTHING, encrypt_vault(copy, PASSWORD, CHEAP));
    // A change of the session's own, so that one save has to carry both this entry and the one
    // from the copy. The returned id is used to find it again.
    const std::string mine = s.add({"Mine", "", "", "", ""});
    const SaveResult saved = s.save();
    // A save that took something in says so in its outcome, which lets a caller tell that the data
    // now holds more than the user entered.
    EXPECT_EQ(saved.outcome, SaveOutcome::merged);
    EXPECT_EQ(saved.news.copies_merged,
              (std::vector<std::string>{(dir.path() / SYNCTHING).string()}));
    // The news lists only what came from outside: "Mine" was added here and is not in it.
    ASSERT_EQ(saved.news.entries.size(), 1u);
    EXPECT_EQ(saved.news.entries[0].title, "From copy");
    EXPECT_TRUE(s.find(mine));
    EXPECT_TRUE(s.find("c"));
    EXPECT_FALSE(fs::exists(dir.path() / SYNCTHING));
}

TEST(ConflictCopies, AFailedWriteKeepsTheCopyAndTheData) {
    TempDir dir;
    write_bytes(dir.vault(), encrypt_vault(shared_start(), PASSWORD, CHEAP));
    Session s(dir.vault(), CHEAP);
    s.unlock(PASSWORD);
    Value copy = shared_start();
    add("c", "From copy", T2)(copy);
    write_bytes(dir.path() / SYNCTHING, encrypt_vault(copy, PASSWORD, CHEAP));
    // A copy of the data before the save, to show that a merge which could not be written leaves
    // no trace in memory.
    const Value before = s.data();
    // A folder where the temporary file goes: the write fails, also for root.
    fs::create_directory(dir.vault() + ".tmp");
    // The copy is merged before the write is tried, so this failure falls between the two steps:
    // the vault on disk does not have "c" yet, and removing the copy now would lose it.
    EXPECT_THROW(s.save(), OsError);
    fs::remove(dir.vault() + ".tmp");
    EXPECT_EQ(s.data(), before);
    EXPECT_TRUE(fs::exists(dir.path() / SYNCTHING));
    // The same session tries again with the obstacle gone. That "c" arrives now shows the failed
    // attempt did not mark the copy as dealt with.
    s.save();
    EXPECT_TRUE(s.find("c"));
    EXPECT_FALSE(fs::exists(dir.path() / SYNCTHING));
}

// ---- the record of deletions ---------------------------------------------

TEST(Deletions, RecordsOlderThanTheLimitArePrunedAndBothSidesJoin) {
    Value doc = new_vault_plaintext();
    record_deletion(doc, "old", "2026-06-01T00:00:00+00:00");
    record_deletion(doc, "recent", "2026-12-01T00:00:00+00:00");
    // A time that cannot be read has no age to compare; the expected text shows that pruning drops
    // such a record too.
    record_deletion(doc, "bad", "yesterday");
    prune_deletions(doc, "2026-12-14T00:00:00+00:00");  // 196 and 13 days later
    EXPECT_EQ(
        to_json(doc),
        R"({"version": 1, "entries": [], "deleted": {"recent": "2026-12-01T00:00:00+00:00"}})");
    // A year later the last record goes as well, and the "deleted" member goes with it instead of
    // staying behind empty.
    prune_deletions(doc, "2027-12-14T00:00:00+00:00");
    EXPECT_EQ(to_json(doc), R"({"version": 1, "entries": []})");

    // Each side's records, the later time where both hold an id.
    Value mine = new_vault_plaintext(), theirs = new_vault_plaintext();
    record_deletion(mine, "a", T1);
    record_deletion(mine, "b", T2);
    record_deletion(theirs, "b", T1);
    record_deletion(theirs, "c", T2);
    // Id b has T2 in mine and T1 in theirs, so T2 is kept; a and c are each known to one side and
    // pass through. The comparison is on JSON text, so it also fixes the order b, c, a.
    const Value merged = merge_vaults(new_vault_plaintext(), mine, theirs, derived_entry_id);
    EXPECT_EQ(to_json(*merged.find("deleted")),
              "{\"b\": \"" + T2 + "\", \"c\": \"" + T2 + "\", \"a\": \"" + T1 + "\"}");
}

// A delete that the merge in its save undid (the entry was changed elsewhere
// meanwhile) is news in the program's words, for the window and the command
// line alike.
TEST(Deletions, ADeleteTheSaveUndidIsTold) {
    TempDir dir;
    write_bytes(dir.vault(), encrypt_vault(shared_start(), PASSWORD, CHEAP));
    Session here(dir.vault(), CHEAP, [] { return NOW; });
    here.unlock(PASSWORD);
    Value elsewhere = load_vault_file(dir.vault(), PASSWORD);
    // Entry 0 is x, the first that shared_start() adds.
    apply_edit(elsewhere.find("entries")->as_array()[0], {"X", "changed", "", "", ""}, T2);
    // Writes the vault file without going through the session, which still holds the version it
    // read at unlock.
    save_vault_file(dir.vault(), elsewhere, PASSWORD, CHEAP);
    std::vector<std::string> told;
    const Subscription sub = here.listen([&](const SessionEvent& e) {
        if (e.kind == SessionEvent::Kind::merged && e.news)
            for (const std::string& line : news_lines(*e.news)) told.push_back(line);
    });

    // The session deletes x without knowing of the edit on disk; the two meet only in the save
    // below.
    here.remove("x");
    const SaveResult saved = here.save();
    // ASSERT, since the next line dereferences what find returns.
    ASSERT_TRUE(here.find("x"));
    EXPECT_EQ(here.find("x")->string_or_empty("username"), "changed");
    ASSERT_EQ(saved.news.deletes_undone.size(), 1u);
    EXPECT_EQ(saved.news.deletes_undone[0].id, "x");
    // The entry that came back is reported as an undone delete only, not a second time as a
    // changed entry.
    EXPECT_TRUE(saved.news.entries.empty());
    EXPECT_EQ(told, std::vector<std::string>{texts::delete_undone("X")});
}

// A three-way merge keeps its rules where the base knows the entry: deleted
// here, changed in the file, the change is kept although a record names it.
TEST(Deletions, TheBaseStillDecidesForEntriesItHolds) {
    const Value base = shared_start();
    Value mine = base;
    // The deletion at T2 is later than the edit at T1, so by stamps alone x would stay deleted.
    // The base shows that theirs changed x after the two parted, and that decides for the edit.
    remove("x", T2)(mine);
    Value theirs = base;
    edit_user("x", "x-changed", T1)(theirs);
    const Value merged = merge_vaults(base, mine, theirs, derived_entry_id);
    EXPECT_EQ(described(merged), (std::vector<std::string>{"X/x-changed", "Y/y-user"}));
}

// ---- the idle watch ---------------------------------------------------------

TEST(VaultWatch, TakesInACopyOnceTheFolderSettlesAndOnlyWhenIdle) {
    TempDir dir;
    write_bytes(dir.vault(), encrypt_vault(shared_start(), PASSWORD, CHEAP));
    Session s(dir.vault(), CHEAP);
    s.unlock(PASSWORD);
    std::vector<MergeNews> told;
    Subscription sub = s.listen([&](const SessionEvent& e) {
        if (e.kind == SessionEvent::Kind::merged) told.push_back(*e.news);
    });
    // A change has to rest for 300 ms before the watch takes it in.
    VaultWatch watch(s, std::chrono::milliseconds(300));
    using std::chrono::milliseconds;
    // The test hands the watch its times, so nothing sleeps. Counted from here the polls fall at
    // 0, 10, 110, 510 and 520 ms: the copy is seen at 10, is too fresh at 110, and has settled by
    // 510.
    auto t = VaultWatch::Clock::now();
    watch.poll(true, t);
    EXPECT_TRUE(told.empty());

    Value copy = shared_start();
    add("c", "From copy", T2)(copy);
    write_bytes(dir.path() / SYNCTHING, encrypt_vault(copy, PASSWORD, CHEAP));
    watch.poll(true, t += milliseconds(10));  // seen, not settled
    watch.poll(true, t += milliseconds(100));
    EXPECT_TRUE(told.empty());
    watch.poll(false, t += milliseconds(400));  // settled, but a dialog is open
    EXPECT_TRUE(told.empty());
    EXPECT_TRUE(fs::exists(dir.path() / SYNCTHING));
    // Only 10 ms after the refused poll: being busy puts the merge off but does not start the wait
    // again.
    watch.poll(true, t += milliseconds(10));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].copies_merged.size(), 1u);
    EXPECT_TRUE(s.find("c"));
    EXPECT_FALSE(fs::exists(dir.path() / SYNCTHING));
    // Its own write is not news.
    watch.poll(true, t += milliseconds(400));
    // Taking in the copy rewrote the vault file and removed the copy. Two polls, each past the
    // settling time, give the watch the chance to notice that and, wrongly, to report it.
    watch.poll(true, t += milliseconds(400));
    EXPECT_EQ(told.size(), 1u);
}

TEST(VaultWatch, AVersionWrittenElsewhereIsTakenInWithoutWriting) {
    TempDir dir;
    write_bytes(dir.vault(), encrypt_vault(shared_start(), PASSWORD, CHEAP));
    Session s(dir.vault(), CHEAP);
    s.unlock(PASSWORD);
    // Without a settling time two polls are still made for each change: one can notice it and the
    // next act on it.
    VaultWatch watch(s, std::chrono::milliseconds(0));
    Value other = shared_start();
    add("o", "Other", T2)(other);
    const auto bytes = encrypt_vault(other, PASSWORD, CHEAP);
    write_bytes(dir.path() / "elsewhere", bytes);
    // The rename puts the complete file in place in one step, so no poll can meet a half-written
    // vault.
    fs::rename(dir.path() / "elsewhere", dir.vault());
    watch.poll(true);
    watch.poll(true);
    EXPECT_TRUE(s.find("o"));
    // The bytes are still those of the other writer: the session merged in memory and left the
    // file alone.
    EXPECT_EQ(lockwren::testing::read_bytes(dir.vault()), bytes);

    // One it cannot take in is left alone, and so is the data; the next save
    // says why.
    const auto refused = encrypt_vault(other, "another password", CHEAP);
    write_bytes(dir.path() / "elsewhere", refused);
    fs::rename(dir.path() / "elsewhere", dir.vault());
    const Value held = s.data();
    watch.poll(true);
    watch.poll(true);
    EXPECT_EQ(s.data(), held);
    EXPECT_EQ(lockwren::testing::read_bytes(dir.vault()), refused);
    // A try block instead of EXPECT_THROW, because the message is checked as well. An exception of
    // another type leaves the test and fails it.
    try {
        s.save();
        ADD_FAILURE() << "the save wrote over a file it cannot read";
    } catch (const VaultChangedError& e) {
        EXPECT_EQ(e.what(), texts::CHANGED_WRONG_PASSWORD);
    }
}

}  // namespace
