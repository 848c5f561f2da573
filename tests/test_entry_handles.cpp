// Handles: one for every entry of a vault as read, whatever its "id", and
// the same handle for an entry a merge kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/merge.h"
#include "core/session.h"
#include "core/vault.h"
#include "support/cheap_costs.h"
#include "support/files.h"

using namespace lockwren::core;
using lockwren::testing::CHEAP;
using lockwren::testing::TempDir;

namespace {


// Builds an entry with a chosen id, or with none when id is null. The "id" member is then erased
// altogether, which differs from an empty one.
Value with_id(const char* id, const char* title, const char* password = "pw") {
    Value e = make_entry(title, "", password, "", "");
    if (id) {
        e.set("id", Value(std::string(id)));
    } else {
        Object& members = e.as_object();
        std::erase_if(members, [](const Member& m) { return m.first == "id"; });
    }
    return e;
}

// Other software's file: an id, two entries without one (equal titles), and
// an id held twice.
Value awkward_vault() {
    // The order here fixes the indexes that ReachCase uses: 0 is A, 1 and 2 are the twins, 3 and 4
    // are D1 and D2.
    Value data = new_vault_plaintext();
    Array& entries = data.find("entries")->as_array();
    entries.push_back(with_id("a", "A"));
    entries.push_back(with_id(nullptr, "twin", "first"));
    entries.push_back(with_id(nullptr, "twin", "second"));
    entries.push_back(with_id("d", "D1"));
    entries.push_back(with_id("d", "D2"));
    return data;
}

// Gives "title/password" for each entry, in the order of the handles. Titles alone could not tell
// the twins apart; their passwords can.
std::vector<std::string> passwords_and_titles(const Session& s) {
    std::vector<std::string> out;
    for (const EntryHandle h : s.handles()) {
        out.push_back(s.entry(h).title() + "/" + s.entry(h).password());
    }
    return out;
}

// One operation on one entry of awkward_vault(): target is an index into handles(), remove chooses
// between removing and editing, and after is the whole vault that must result.
struct ReachCase {
    const char* name;
    std::size_t target;
    bool remove;
    std::vector<std::string> after;
};

class HandleReach : public ::testing::TestWithParam<ReachCase> {};

}  // namespace

TEST_P(HandleReach, EditAndRemoveReachExactlyTheEntryOfTheHandle) {
    // The path does not exist and is not needed: adopt puts the data straight into the session,
    // and the test does not save.
    Session s("/nonexistent/vault.lkwr", CHEAP,
              [] { return std::string("2026-01-01T00:00:00+00:00"); });
    s.adopt("pw", awkward_vault());
    const std::vector<EntryHandle> handles = s.handles();
    ASSERT_EQ(handles.size(), 5u);
    // A set drops duplicates, so five are left only if the entries without an id and the two
    // sharing "d" each have a handle of their own.
    EXPECT_EQ(std::unordered_set<EntryHandle>(handles.begin(), handles.end()).size(), 5u);
    EXPECT_TRUE(std::all_of(handles.begin(), handles.end(), [](EntryHandle h) { return bool(h); }));

    const EntryHandle target = handles[GetParam().target];
    std::vector<SessionEvent::Kind> heard;
    std::vector<EntryHandle> heard_of;
    Subscription sub = s.listen([&](const SessionEvent& e) {
        heard.push_back(e.kind);
        heard_of.push_back(e.entry);
    });
    if (GetParam().remove) {
        ASSERT_TRUE(s.remove(target));
        EXPECT_FALSE(s.entry(target));
        // Removing through a used handle fails quietly. The list of events below must still hold a
        // single "removed", so the second call may not announce anything.
        EXPECT_FALSE(s.remove(target));
        EXPECT_EQ(heard, std::vector{SessionEvent::Kind::removed});
    } else {
        // The fields are read first and only the password is altered, so the edit leaves the title
        // and the rest as they were.
        EntryFields fields = s.entry(target).fields();
        fields.password = "edited";
        ASSERT_TRUE(s.edit(target, fields));
        EXPECT_EQ(s.entry(target).password(), "edited");
        EXPECT_EQ(heard, std::vector{SessionEvent::Kind::changed});
    }
    // The event must carry the same handle the caller used, once; an id could not say which of the
    // two "d" entries was meant.
    EXPECT_EQ(heard_of, std::vector{target});
    EXPECT_EQ(passwords_and_titles(s), GetParam().after);
    // The others keep theirs.
    for (const EntryHandle h : handles) {
        if (h != target) {
            EXPECT_TRUE(s.entry(h));
        }
    }
}

// edit_second_without_id targets index 2, so "twin/second" becomes "twin/edited" while the twin
// with the same title keeps "first". remove_first_of_repeated_id targets index 3: D1 goes and D2
// stays, though both have the id "d".
INSTANTIATE_TEST_SUITE_P(
    Table, HandleReach,
    ::testing::Values(
        ReachCase{"edit_second_without_id",
                  2,
                  false,
                  {"A/pw", "twin/first", "twin/edited", "D1/pw", "D2/pw"}},
        ReachCase{"remove_first_without_id", 1, true, {"A/pw", "twin/second", "D1/pw", "D2/pw"}},
        ReachCase{"edit_repeated_id",
                  4,
                  false,
                  {"A/pw", "twin/first", "twin/second", "D1/pw", "D2/edited"}},
        ReachCase{"remove_repeated_id", 4, true, {"A/pw", "twin/first", "twin/second", "D1/pw"}},
        ReachCase{"remove_first_of_repeated_id",
                  3,
                  true,
                  {"A/pw", "twin/first", "twin/second", "D2/pw"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The three ways another version comes in.
enum class Route { taken_in_while_idle, merged_by_a_save, conflict_copy_at_a_save };

class MergeRoute : public ::testing::TestWithParam<Route> {};

// The entries kept, changed or not, with or without an id, keep their
// handles; a dropped one's handle finds nothing; an added one gets a new
// handle; the event names the kept entries that changed.
TEST_P(MergeRoute, KeepsTheHandlesOfTheEntriesItKept) {
    TempDir dir;
    Value data = new_vault_plaintext();
    Array& entries = data.find("entries")->as_array();
    entries.push_back(with_id("k", "kept"));
    entries.push_back(with_id("c", "to change"));
    entries.push_back(with_id("g", "to go"));
    entries.push_back(with_id(nullptr, "no id"));
    save_vault_file(dir.vault(), data, "pw", CHEAP);
    Session s(dir.vault(), CHEAP);
    s.unlock("pw");
    // Handles by position: 0 is kept, 1 will change, 2 will go, 3 has no id. The checks after the
    // merge refer back to these.
    const std::vector<EntryHandle> before = s.handles();

    Value other = data;
    Array& theirs = other.find("entries")->as_array();
    theirs[1].set("title", Value(std::string("changed elsewhere")));
    // Must be later than the stamp the entry got when it was made, or the conflict copy would not
    // win the place of "c".
    theirs[1].set("modified", Value(std::string("2030-01-01T00:00:00+00:00")));
    theirs.erase(theirs.begin() + 2);
    theirs.push_back(with_id("n", "new"));
    // The conflict copy has no common version to compare with, so a missing "g" would not count as
    // deleted without this record.
    record_deletion(other, "g", "2030-01-01T00:00:00+00:00");
    const bool copy = GetParam() == Route::conflict_copy_at_a_save;
    // The same contents arrive either as a new version of the vault file itself or as a file
    // beside it, depending on the route.
    save_vault_file(copy
                        ? (dir.path() / "vault.sync-conflict-20261214-183809-LF2O5PP.lkwr").string()
                        : dir.vault(),
                    other, "pw", CHEAP);

    std::vector<EntryHandle> changed;
    int merges = 0;
    // Other kinds of event are passed over, and merges are counted, so a change announced twice
    // fails the test.
    Subscription sub = s.listen([&](const SessionEvent& e) {
        if (e.kind != SessionEvent::Kind::merged) return;
        ++merges;
        changed = e.changed;
    });
    if (GetParam() == Route::taken_in_while_idle) {
        s.take_in_changes();
    } else {
        // The session has no change of its own; the save still has to take in what it finds on
        // disk.
        s.save();
    }
    ASSERT_EQ(merges, 1);

    EXPECT_EQ(s.entry(before[0]).title(), "kept");
    EXPECT_FALSE(s.entry(before[2]));
    EXPECT_EQ(s.entry(before[3]).title(), "no id");
    const std::vector<EntryHandle> after = s.handles();
    const auto added = std::find_if(after.begin(), after.end(),
                                    [&](EntryHandle h) { return s.entry(h).title() == "new"; });
    ASSERT_NE(added, after.end());
    // The new entry may not reuse an earlier handle, not even that of the dropped "g", or whoever
    // still holds that one would reach the wrong entry.
    EXPECT_EQ(std::find(before.begin(), before.end(), *added), before.end());
    // Without a common version (a conflict copy) the later "c" takes its place.
    EXPECT_EQ(s.entry(before[1]).title(), "changed elsewhere");
    // Entries that were kept unchanged, added or dropped are not listed as changed.
    EXPECT_EQ(changed, std::vector{before[1]});
    // A conflict copy also leaves the older "c" as an entry of its own, so the exact count and
    // order hold only for the other two routes: the three kept entries in their old order, then
    // the new one.
    if (!copy) {
        ASSERT_EQ(after.size(), 4u);
        EXPECT_EQ(std::vector(after.begin(), after.begin() + 3),
                  (std::vector{before[0], before[1], before[3]}));
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, MergeRoute,
                         ::testing::Values(Route::taken_in_while_idle, Route::merged_by_a_save,
                                           Route::conflict_copy_at_a_save));
