// The three-way merge of vault data by entry "id", as a table of cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/merge.h"
#include "core/session.h"
#include "core/vault.h"

using namespace lockwren::core;

namespace {

// Conflict copies get "new-1", "new-2", ... so that results can be compared.
class CountingIds {
  public:
    // The count goes up before it is used, so a new object begins at "new-1". The entry passed in
    // is ignored: an id depends only on how many were asked for, which is why repeating a merge
    // takes a new object.
    std::string operator()(const Value&) { return "new-" + std::to_string(++n_); }

  private:
    int n_ = 0;
};

// An array of entries is wrapped in a document; an object is a document.
Value doc(const std::string& json) {
    // Only the first character decides, so the text must not be empty and no white space may stand
    // before a '['. "[]" becomes {"version": 1, "entries": []}; any other text is parsed as it
    // stands, which lets a row add "deleted" or top-level members of its own.
    if (json.front() == '[') return parse_json(R"({"version": 1, "entries": )" + json + "}");
    return parse_json(json);
}

// All four documents go through doc(), so one row may mix the array form and the full form. The
// name, up to its first colon, ends up in the name of the test.
struct Case {
    const char* name;
    const char* base;
    const char* mine;
    const char* theirs;
    const char* expected;
};

// Stamps of "modified": T0 < T1 < T2.
#define T0 "\"2026-03-01T10:00:00+00:00\""
// The quotes belong to the macro, so that a stamp can be spliced between raw string pieces as a
// JSON string. This one carries a fraction and the other two do not, so rows that weigh T1 against
// T2 also compare stamps of different forms.
#define T1 "\"2026-03-01T11:00:00.250000+00:00\""
#define T2 "\"2026-03-01T12:00:00+00:00\""
// These have to be macros: the compiler joins neighbouring literals only, so a const char* could
// not stand in the middle of a row's text.
#define A0 R"({"id": "a", "title": "A", "password": "a0", "modified": )" T0 "}"
#define B0 R"({"id": "b", "title": "B", "password": "b0", "modified": )" T0 "}"
#define C0 R"({"id": "c", "title": "C", "password": "c0", "modified": )" T0 "}"

// Order counts in the expected column, of entries and of members, as JSON text is compared. In the
// row on edits of different members the base has title "A" and password "a0"; this window changes
// only the title, at T2, and the file only the password, at T1, so the result takes "A mine",
// "theirs" and T2. Where both changed the password differently, the T2 version keeps the id and
// the T1 version becomes "new-1", with " (conflict)" after its title.
const Case CASES[] = {
    {"nothing changed", "[" A0 "]", "[" A0 "]", "[" A0 "]", "[" A0 "]"},
    {"add/add: the file's addition, then this window's", "[" A0 "]",
     "[" A0 R"(, {"id": "m", "title": "Mine"}])", "[" A0 R"(, {"id": "t", "title": "Theirs"}])",
     "[" A0 R"(, {"id": "t", "title": "Theirs"}, {"id": "m", "title": "Mine"}])"},
    {"add here, delete there", "[" A0 ", " B0 "]",
     "[" A0 ", " B0 R"(, {"id": "n", "title": "New"}])",
     R"({"version": 1, "entries": [)" A0 R"(], "deleted": {"b": )" T2 "}}",
     R"({"version": 1, "entries": [)" A0 R"(, {"id": "n", "title": "New"}], "deleted": {"b": )" T2
     "}}"},
    {"delete here, unchanged there: deleted", "[" A0 ", " B0 "]", "[" A0 "]", "[" A0 ", " B0 "]",
     "[" A0 "]"},
    {"delete there, unchanged here: deleted", "[" A0 ", " B0 "]", "[" A0 ", " B0 "]",
     R"({"version": 1, "entries": [)" B0 R"(], "deleted": {"a": )" T2 "}}",
     R"({"version": 1, "entries": [)" B0 R"(], "deleted": {"a": )" T2 "}}"},
    // A sync tool can put in place another computer's version, which never
    // held what was added here since: an absence without a record is no delete.
    {"the file lacks entries it never recorded as deleted: they stay",
     "[" A0 ", " B0 "]", "[" A0 ", " B0 ", " C0 "]", R"([{"id": "x", "title": "X"}, )" A0 "]",
     R"([{"id": "x", "title": "X"}, )" A0 ", " B0 ", " C0 "]"},
    {"deleted on both sides", "[" A0 ", " B0 "]", "[" A0 "]", "[" A0 "]", "[" A0 "]"},
    {"edit here, delete there: kept, edited, after the file's entries", "[" A0 ", " B0 ", " C0 "]",
     "[" A0 R"(, {"id": "b", "title": "B", "password": "b1", "modified": )" T1 "}, " C0 "]",
     "[" A0 ", " C0 "]",
     "[" A0 ", " C0 R"(, {"id": "b", "title": "B", "password": "b1", "modified": )" T1 "}]"},
    {"delete here, edit there: kept, edited, in its place", "[" A0 ", " B0 ", " C0 "]",
     "[" A0 ", " C0 "]",
     "[" A0 R"(, {"id": "b", "title": "B", "password": "b2", "modified": )" T2 "}, " C0 "]",
     "[" A0 R"(, {"id": "b", "title": "B", "password": "b2", "modified": )" T2 "}, " C0 "]"},
    {"edit/edit to the same content: kept once", "[" A0 "]",
     R"([{"id": "a", "title": "A", "password": "a1", "modified": )" T1 "}]",
     R"([{"id": "a", "title": "A", "password": "a1", "modified": )" T1 "}]",
     R"([{"id": "a", "title": "A", "password": "a1", "modified": )" T1 "}]"},
    {"edit/edit differently, the file's later: this window's becomes the copy", "[" A0 "]",
     R"([{"id": "a", "title": "A", "password": "mine", "modified": )" T1 "}]",
     R"([{"id": "a", "title": "A", "password": "theirs", "modified": )" T2 "}]",
     R"([{"id": "a", "title": "A", "password": "theirs", "modified": )" T2 "}, "
     R"c({"id": "new-1", "title": "A (conflict)", "password": "mine", "modified": )c" T1 "}]"},
    {"edit/edit differently, this window's later: the file's becomes the copy", "[" A0 ", " B0 "]",
     R"([{"id": "a", "title": "A", "password": "mine", "modified": )" T2 "}, " B0 "]",
     R"([{"id": "a", "title": "A", "password": "theirs", "modified": )" T1 "}, " B0 "]",
     R"([{"id": "a", "title": "A", "password": "mine", "modified": )" T2 "}, "
     R"c({"id": "new-1", "title": "A (conflict)", "password": "theirs", "modified": )c" T1 "}, " B0
     "]"},
    {"edit/edit of different members: one entry with both, the later stamp", "[" A0 "]",
     R"([{"id": "a", "title": "A mine", "password": "a0", "modified": )" T2 "}]",
     R"([{"id": "a", "title": "A", "password": "theirs", "modified": )" T1 "}]",
     R"([{"id": "a", "title": "A mine", "password": "theirs", "modified": )" T2 "}]"},
    {"conflict copy of an entry without a title", R"([{"id": "a", "password": "0"}])",
     R"([{"id": "a", "password": "1", "modified": )" T1 "}]",
     R"([{"id": "a", "password": "2", "modified": )" T2 "}]",
     R"([{"id": "a", "password": "2", "modified": )" T2 "}, "
     R"({"id": "new-1", "password": "1", "modified": )" T1 R"c(, "title": " (conflict)"}])c"},
    {"added on both sides with one id: kept twice", "[]",
     R"([{"id": "x", "title": "Mine", "modified": )" T1 "}]",
     R"([{"id": "x", "title": "Theirs", "modified": )" T2 "}]",
     R"([{"id": "x", "title": "Theirs", "modified": )" T2 "}, "
     R"c({"id": "new-1", "title": "Mine (conflict)", "modified": )c" T1 "}]"},
    {"unknown members and member order follow the file; this window's edit wins its member",
     "[" A0 "]", R"([{"id": "a", "title": "A", "password": "mine", "modified": )" T1 "}]",
     R"([{"id": "a", "x-tags": ["work"], "title": "A", "modified": )" T0 R"(, "password": "a0"}])",
     R"([{"id": "a", "x-tags": ["work"], "title": "A", "modified": )" T1
     R"(, "password": "mine"}])"},
    {"a member added here goes after the file's members; one deleted there stays deleted",
     R"([{"id": "a", "title": "A", "x-old": 1, "modified": )" T0 "}]",
     R"([{"id": "a", "title": "A", "x-old": 1, "modified": )" T1 R"(, "url": "u"}])",
     R"([{"id": "a", "title": "A", "modified": )" T0 R"(, "x-new": true}])",
     R"([{"id": "a", "title": "A", "modified": )" T1 R"(, "x-new": true, "url": "u"}])"},
    {"entry order: the file's, then this window's additions in their order",
     "[" A0 ", " B0 ", " C0 "]",
     R"([{"id": "n2", "title": "N2"}, )" A0 ", " B0 R"(, {"id": "n1", "title": "N1"}, )" C0 "]",
     "[" C0 ", " A0 ", " B0 "]",
     "[" C0 ", " A0 ", " B0 R"(, {"id": "n2", "title": "N2"}, {"id": "n1", "title": "N1"}])"},
    {"unknown top-level members follow the member rule; a clash keeps the file's value",
     R"({"version": 1, "x-a": 1, "x-b": 1, "entries": []})",
     R"({"version": 1, "x-a": 2, "x-b": 2, "entries": [], "x-mine": 3})",
     R"({"x-theirs": 4, "version": 1, "entries": [], "x-b": 5, "x-a": 1})",
     R"({"x-theirs": 4, "version": 1, "entries": [], "x-b": 5, "x-a": 2, "x-mine": 3})"},
    {"entries without an id, or repeating one, are kept and never doubled",
     R"([{"title": "no id"}, )" A0 ", " A0 "]", R"([{"title": "no id"}, )" A0 ", " A0 "]",
     R"([{"title": "no id"}, )" A0 ", " A0 R"(, {"title": "new, no id"}])",
     R"([{"title": "no id"}, )" A0 ", " A0 R"(, {"title": "new, no id"}])"},
    // Without an id, an entry is known by its whole content.
    {"an entry without an id deleted here, unchanged there: deleted",
     R"([{"title": "no id"}, )" A0 "]", "[" A0 "]", R"([{"title": "no id"}, )" A0 "]", "[" A0 "]"},
    {"an entry without an id deleted there, unchanged here: deleted",
     R"([{"title": "no id"}, )" A0 "]", R"([{"title": "no id"}, )" A0 "]", "[" A0 "]", "[" A0 "]"},
    {"an entry without an id deleted here, changed there: the changed one stays",
     R"([{"title": "no id", "password": "1"}])", "[]", R"([{"title": "no id", "password": "2"}])",
     R"([{"title": "no id", "password": "2"}])"},
};

class MergeTable : public ::testing::TestWithParam<Case> {};

}  // namespace

// The versions a merged entry took in ("seen") are the subject of the
// version tests below; here they are left out of the comparison.
Value without_seen(Value doc) {
    // The document came in by value, so "seen" is dropped from a copy and the caller's result
    // keeps it. A document whose "entries" is missing or is no array comes back as it was.
    if (Value* entries = doc.find("entries"); entries && entries->is_array()) {
        for (Value& e : entries->as_array()) {
            if (e.is_object())
                std::erase_if(e.as_object(), [](const Member& m) { return m.first == "seen"; });
        }
    }
    return doc;
}

TEST_P(MergeTable, MergesAsTheRulesSay) {
    const Case& c = GetParam();
    CountingIds ids;
    const Value merged = merge_vaults(doc(c.base), doc(c.mine), doc(c.theirs), ids);
    // The expected text is parsed and written out again, so spacing in the table does not matter,
    // only content and order.
    EXPECT_EQ(to_json(without_seen(merged)), to_json(doc(c.expected)));
    // The same inputs always give the same result.
    CountingIds again;
    // Whole values are compared here, "seen" included, so the recorded versions must repeat as
    // well. The second counter is needed because the first may already have handed out "new-1".
    EXPECT_EQ(merge_vaults(doc(c.base), doc(c.mine), doc(c.theirs), again), merged);
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeTable, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             // The name stops at the first colon, after which rows put their
                             // explanation: "add/add: the file's addition, ..." at index 1 becomes
                             // "add_add_1".
                             for (const char* p = info.param.name; *p && *p != ':'; ++p) {
                                 const char ch = *p;
                                 if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                                     (ch >= '0' && ch <= '9')) {
                                     name += ch;
                                 } else if (!name.empty() && name.back() != '_') {
                                     // A run of other characters gives a single underscore, and
                                     // none at the start of the name.
                                     name += '_';
                                 }
                             }
                             while (!name.empty() && name.back() == '_') name.pop_back();
                             // GoogleTest needs a different name for each parameter; the index
                             // keeps two rows apart even if their words come out the same.
                             return name + "_" + std::to_string(info.index);
                         });

// Offsets are taken into account: 10:00 at -02:00 is 12:00 UTC and so later than 11:00 UTC, while
// 11:00 at +01:00 equals 10:00Z. A stamp that cannot be read ranks before a readable one and equal
// to another unreadable one. So the stamp with "trailing" after it loses to one an hour earlier,
// and "2026-02-30", which is no day, ties with "yesterday".
TEST(MergeStamps, LaterIsLaterWhateverTheForm) {
    struct Row {
        const char* a;
        const char* b;
        int expected;
    } rows[] = {
        {"2026-03-01T10:00:00+00:00", "2026-03-01T10:00:00.000001+00:00", -1},
        {"2026-03-01T10:00:00.5+00:00", "2026-03-01T10:00:00.500000+00:00", 0},
        {"2026-03-01T10:00:00Z", "2026-03-01T11:00:00+01:00", 0},
        {"2026-03-01T10:00:00-02:00", "2026-03-01T11:00:00+00:00", 1},
        {"2025-12-31T23:59:59.999999+00:00", "2026-01-01T00:00:00+00:00", -1},
        {"1969-12-31T23:59:59+00:00", "1970-01-01T00:00:00+00:00", -1},
        {"", "2026-03-01T10:00:00+00:00", -1},
        {"yesterday", "2026-02-30", 0},
        {"2026-03-01T10:00:00+00:00trailing", "2026-03-01T09:00:00+00:00", -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.a) + " vs " + r.b);
        EXPECT_EQ(compare_stamps(r.a, r.b), r.expected);
        // Swapping the two must turn the sign round, or which version counts as later would depend
        // on the side it came from.
        EXPECT_EQ(compare_stamps(r.b, r.a), -r.expected);
    }
}

// ---- versions ---------------------------------------------------------------
//
// Two computers start from one vault and change it apart, each with its own
// clock; then one takes in the other's file. Entries are read as
// "title/username", sorted; " (conflict)" marks a conflict entry.

namespace {

// The start of both shared entries. It is earlier than every stamp in the version table, even
// T_BEHIND, by two hours.
const std::string DAY0 = "2026-05-01T10:00:00+00:00";

// Each call builds a new document, so a test can change its copies apart and still get the common
// start again as the base of a three-way merge.
Value shared_vault() {
    Value doc = parse_json(R"({"version": 1, "entries": []})");
    for (const char* id : {"x", "y"}) {
        // The title is the id in upper case: 'x' is 120 in ASCII, and 120 - 32 = 88 is 'X'.
        Value e = make_entry_at(DAY0, std::string(1, id[0] - 32), "user", "pw", "", "");
        // The fixed id is what ties the entries of separately built vaults together; a merge
        // matches entries by it.
        e.set("id", Value(id));
        doc.find("entries")->as_array().push_back(std::move(e));
    }
    return doc;
}

// The pointer leads into the document's own array, so it holds only until entries are added or
// erased. It is null when no entry has the id.
Value* entry_in(Value& doc, const std::string& id) {
    for (Value& e : doc.find("entries")->as_array()) {
        if (e.string_or_empty("id") == id) return &e;
    }
    return nullptr;
}

void edit_user(Value& doc, const std::string& id, const std::string& user,
               const std::string& stamp) {
    // The entry must be present, as the result is used without a test for null.
    Value& e = *entry_in(doc, id);
    // Title, password and the two empty fields are passed as shared_vault() set them, so the user
    // name is the only one of the five that differs.
    apply_edit(e, {e.string_or_empty("title"), user, "pw", "", ""}, stamp);
}

void delete_entry(Value& doc, const std::string& id, const std::string& stamp) {
    Array& all = doc.find("entries")->as_array();
    const auto at = std::find_if(all.begin(), all.end(),
                                 [&](const Value& e) { return e.string_or_empty("id") == id; });
    // Copied before the erase, which ends or overwrites the element; the record made afterwards
    // still needs the entry's content.
    const Value gone = *at;
    all.erase(at);
    // Without this record the merge could not tell a delete from an entry that this computer never
    // held, and the entry would come back from the other side.
    record_deleted_version(doc, gone, stamp);
}

// Ids, stamps, passwords and the order of entries are left out, so two merges that differ only in
// those count as the same result.
std::vector<std::string> shown(const Value& doc) {
    std::vector<std::string> out;
    for (const Value& e : doc.find("entries")->as_array())
        out.push_back(e.string_or_empty("title") + "/" + e.string_or_empty("username"));
    std::sort(out.begin(), out.end());
    return out;
}

// The expected list must be in the order shown() sorts it: "X (conflict)/here" comes before
// "X/there", because a space sorts before '/'.
struct VersionCase {
    const char* name;
    // What each computer did, in this order: first `here`, then `there`.
    std::function<void(Value& here, Value& there)> changes;
    std::vector<std::string> expected;
};

// Stamps from each computer's own clock; "there" runs a day behind in some rows.
const std::string H1 = "2026-05-02T10:00:00+00:00";
const std::string H2 = "2026-05-02T11:00:00+00:00";
// 22 hours before H1, although the rows use it for changes made after those stamped H1: the sign
// of a slow clock.
const std::string T_BEHIND = "2026-05-01T12:00:00+00:00";
const std::string T_AHEAD = "2026-05-03T10:00:00+00:00";

// The rows pin down that what a change had seen decides, not its stamp. Stamps only choose which
// of two concurrent edits stays in place.
const VersionCase VERSION_CASES[] = {
    {"an edit against a delete of the version it started from stays",
     [](Value& here, Value& there) {
         // The delete carries the later stamp by a day, yet it had seen only the starting version,
         // so it cannot remove the edit.
         edit_user(here, "x", "new", H1);
         delete_entry(there, "x", T_AHEAD);
     },
     {"X/new", "Y/user"}},
    {"an edit made after a delete elsewhere stays, whatever the editor's clock",
     [](Value& here, Value& there) {
         delete_entry(here, "x", H1);
         edit_user(there, "x", "late", T_BEHIND);
     },
     {"X/late", "Y/user"}},
    {"a delete of the version the other side still holds removes it",
     [](Value& here, Value& there) {
         delete_entry(here, "x", H1);
         edit_user(there, "y", "y2", T_BEHIND);
     },
     {"Y/y2"}},
    {"an older version adds nothing",
     [](Value& here, Value& there) {
         there = here;
         edit_user(here, "x", "one", H1);
         // This stands for a synchronisation: the other side now holds "one", which "two" was made
         // from. The merge must drop "one" without a conflict entry.
         there = here;
         edit_user(here, "x", "two", H2);
     },
     {"X/two", "Y/user"}},
    {"an edit of an entry the other side deleted later, after seeing the edit, goes",
     [](Value& here, Value& there) {
         edit_user(here, "x", "seen", H1);
         there = here;
         // The delete is stamped before the edit it removes. It still wins, because its vault held
         // that edit when it was made.
         delete_entry(there, "x", T_BEHIND);
     },
     {"Y/user"}},
    {"concurrent edits: the later in place, the other as a conflict entry",
     [](Value& here, Value& there) {
         edit_user(here, "x", "here", H1);
         edit_user(there, "x", "there", T_AHEAD);
     },
     {"X (conflict)/here", "X/there", "Y/user"}},
};

class VersionTable : public ::testing::TestWithParam<VersionCase> {};

}  // namespace

// The same result whichever side is the vault and which the conflict copy,
// and taking in the same copy again changes nothing; a three-way merge over
// the shared start agrees.
TEST_P(VersionTable, NoEditLostAndTheSameResultEveryWay) {
    const VersionCase& c = GetParam();
    Value here = shared_vault(), there = shared_vault();
    c.changes(here, there);
    const Value merged = merge_conflict_copy(here, there, derived_entry_id);
    EXPECT_EQ(shown(merged), c.expected);
    // The sides change roles here: what was the vault is now the conflict copy.
    const Value other_way = merge_conflict_copy(there, here, derived_entry_id);
    EXPECT_EQ(shown(other_way), c.expected);
    const Value twice = merge_conflict_copy(merged, there, derived_entry_id);
    EXPECT_EQ(shown(twice), c.expected);
    // Each result may already hold a conflict entry made on its own. Merging the two must neither
    // double that entry nor make a conflict out of it.
    const Value both_ways = merge_conflict_copy(merged, other_way, derived_entry_id);
    EXPECT_EQ(shown(both_ways), c.expected);
    const Value three_way = merge_vaults(shared_vault(), here, there, derived_entry_id);
    EXPECT_EQ(shown(three_way), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionTable, ::testing::ValuesIn(VERSION_CASES),
                         [](const ::testing::TestParamInfo<VersionCase>& info) {
                             std::string name;
                             // Unlike the merge table's names, these run to the end of the text
                             // and drop digits: "an older version adds nothing" at index 3 becomes
                             // "an_older_version_adds_nothing_3".
                             for (const char* p = info.param.name; *p; ++p) {
                                 const char ch = *p;
                                 if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
                                     name += ch;
                                 } else if (!name.empty() && name.back() != '_') {
                                     name += '_';
                                 }
                             }
                             return name + "_" + std::to_string(info.index);
                         });

// Found by the property test: three computers, one edit each way and a
// delete of the version that stood in place beside a conflict entry. Every
// order of taking the three in ends with the surviving version in place, once.
TEST(VersionMerge, ADeletedVersionGivesItsPlaceToTheConcurrentOneInEveryOrder) {
    Value first = shared_vault(), second = shared_vault(), third = shared_vault();
    edit_user(third, "x", "third", H1);
    edit_user(second, "x", "second", T_AHEAD);
    // This has to come before the delete below. The first computer then holds "second" as a live
    // entry, the second computer only the record of its delete, and the third an edit that neither
    // has seen.
    first = merge_conflict_copy(first, second, derived_entry_id);
    delete_entry(second, "x", T_AHEAD);
    std::vector<const Value*> order{&first, &second, &third};
    // next_permutation covers all six orders only when it starts from the sorted one. The pointers
    // are sorted by address, which has no other meaning here.
    std::sort(order.begin(), order.end());
    do {
        // A copy, so that the three vaults stay as they were for the next order. When first and
        // third meet before second, "second" has the later stamp and stands in place, with "third"
        // as the conflict entry; the delete then has to give "third" its place and its plain title
        // back.
        Value all = *order[0];
        for (std::size_t i = 1; i < order.size(); ++i)
            all = merge_conflict_copy(all, *order[i], derived_entry_id);
        EXPECT_EQ(shown(all), (std::vector<std::string>{"X/third", "Y/user"}));
        for (const Value* side : order) all = merge_conflict_copy(all, *side, derived_entry_id);
        EXPECT_EQ(shown(all), (std::vector<std::string>{"X/third", "Y/user"}));
    } while (std::next_permutation(order.begin(), order.end()));
}
