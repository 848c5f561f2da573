// The vault's text rules, one table per rule: trimming, notes, lower-casing
// and search, the address a link opens, the create rules and an edit's
// member order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/entry_versions.h"
#include "core/json_value.h"
#include "core/session.h"
#include "core/text_rules.h"
#include "core/vault.h"
#include "support/positions.h"

using namespace lockwren::core;
using lockwren::testing::positions_of;

namespace {

// Shared by the trimming, notes, lower-casing and address suites. The lambda at the end of each
// table makes name the last part of the test's name, so it has to be unique within its table and
// hold just letters, digits and underscores.
struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the same namespace as
// Case. A failing row then shows its name instead of a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

}  // namespace

class TitleTrim : public ::testing::TestWithParam<Case> {};

TEST_P(TitleTrim, RemovesTheWhiteSpaceSetAtBothEnds) {
    EXPECT_EQ(trim_white_space(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TitleTrim,
    ::testing::Values(
        Case{"ascii", "  second  ", "second"}, Case{"only_spaces", " \t\r\n\v\f ", ""},
        Case{"empty", "", ""}, Case{"inner_space_stays", " a  b ", "a  b"},
        Case{"separators_1c_to_1f", "\x1c\x1d a \x1e\x1f", "a"},
        Case{"nel_nbsp_ogham", "\u0085\u00a0\u1680a\u1680", "a"},
        Case{"en_quad_to_hair_space", "\u2000\u2005\u200ax\u2009", "x"},
        Case{"line_and_paragraph_separators", "\u2028x\u2029", "x"},
        Case{"narrow_nbsp_math_ideographic", "\u202f\u205f\u3000x\u3000", "x"},
        // Not White_Space: zero-width space, byte order mark, Mongolian vowel separator.
        Case{"zero_width_space_stays", "\u200bx\u200b", "\u200bx\u200b"},
        Case{"bom_stays", "\ufeffx", "\ufeffx"}, Case{"mvs_stays", "\u180ex", "\u180ex"},
        Case{"astral_kept", " \U0001F511 ", "\U0001F511"}),
    [](const auto& info) { return std::string(info.param.name); });

class Notes : public ::testing::TestWithParam<Case> {};

// What goes is the unbroken run of line breaks at the very end. "a\n " stays whole because its
// last character is a space, while "a\n\nb\n" loses one break and keeps the two inside.
TEST_P(Notes, LoseOnlyTheirTrailingLineBreaks) {
    EXPECT_EQ(without_trailing_line_breaks(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Notes,
                         ::testing::Values(Case{"several", "PIN in the safe\n\n\n",
                                                "PIN in the safe"},
                                           Case{"only_breaks", "\n\n", ""}, Case{"empty", "", ""},
                                           Case{"inner_breaks_stay", "a\n\nb\n", "a\n\nb"},
                                           Case{"trailing_spaces_stay", "a  \n", "a  "},
                                           Case{"space_after_break_stays", "a\n ", "a\n "},
                                           Case{"leading_breaks_stay", "\n\na", "\n\na"}),
                         [](const auto& info) { return std::string(info.param.name); });

class LowerCase : public ::testing::TestWithParam<Case> {};

TEST_P(LowerCase, FollowsFullUnicodeRules) {
    EXPECT_EQ(lower_case(GetParam().input), GetParam().expected);
}

// Lower-casing needs the whole text, not one character at a time, because the form of Σ depends on
// its neighbours. The length can change too: İ is two bytes and its result, i with U+0307, three,
// while ẞ goes from three bytes to two. Offsets into the result therefore do not fit the original.
INSTANTIATE_TEST_SUITE_P(
    Table, LowerCase,
    ::testing::Values(Case{"ascii", "BoB", "bob"}, Case{"latin1", "ZÜRICH", "zürich"},
                      // Σ ends a word as ς and stays σ inside one.
                      Case{"final_sigma", "ΟΔΟΣ", "οδος"}, Case{"medial_sigma", "ΣΟΦΙΑ", "σοφια"},
                      Case{"final_sigma_before_space", "ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},
                      // Full mapping: one capital becomes two code points.
                      Case{"dotted_capital_i", "İSTANBUL", "i̇stanbul"},
                      // Root locale: no Turkish rules for the plain I.
                      Case{"plain_capital_i", "ISPARTA", "isparta"},
                      Case{"capital_sharp_s", "STRAẞE", "straße"},
                      Case{"sharp_s_stays", "straße", "straße"},
                      Case{"astral_deseret", "\U00010400", "\U00010428"}, Case{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// found holds positions counted from 0 in the order the test adds its entries. Whole vectors are
// compared, so an extra hit or another order fails as much as a missing one.
struct SearchCase {
    const char* name;
    std::string typed;
    std::vector<std::size_t> found;
};

void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << c.name;
}

}  // namespace

class Search : public ::testing::TestWithParam<SearchCase> {};

// Title, username and URL are searched, joined by single spaces; notes and
// passwords never are.
TEST_P(Search, FindsByTheMatchTextInVaultOrder) {
    Session s("/nonexistent/vault.lkwr");
    Value data = new_vault_plaintext();
    // This reference points into data, so the entries have to be added before data is moved into
    // the session.
    auto& entries = data.find("entries")->as_array();
    // Its search text begins "foo bar", which is how the query "o b" matches over the border
    // between title and username. A hit for "hunter2" would mean that passwords are searched.
    entries.push_back(make_entry("foo", "bar", "hunter2", "", ""));
    entries.push_back(make_entry("Mail", "bob", "x", "https://example.org", ""));
    entries.push_back(make_entry("Zürich", "", "x", "", "secretnote"));
    entries.push_back(make_entry("ΟΔΟΣ", "", "x", "", ""));
    entries.push_back(make_entry("İstanbul", "", "x", "", ""));
    entries.push_back(make_entry("Straße", "", "x", "", ""));
    // An entry with nothing but an id must not upset the search: its absent fields read as empty,
    // so it turns up at position 6 for the queries that find everything.
    Value sparse(Object{{"id", Value("no-fields")}});
    entries.push_back(sparse);
    s.adopt("pw", std::move(data));
    EXPECT_EQ(positions_of(s, s.search(GetParam().typed)), GetParam().found);
}

// The query is trimmed and lower-cased before it is matched: "  BOB  " becomes "bob" and hits the
// username at position 1, and white space alone becomes empty and finds all seven. Spaces inside
// the query stay, or "o b" could not match. Σ at a word's end becomes ς in query and title alike,
// so both spellings of οδος find position 3.
INSTANTIATE_TEST_SUITE_P(
    Table, Search,
    ::testing::Values(
        SearchCase{"empty_finds_all", "", {0, 1, 2, 3, 4, 5, 6}},
        SearchCase{"white_space_only_finds_all", " \u3000 ", {0, 1, 2, 3, 4, 5, 6}},
        SearchCase{"spaces_around_upper_case", "  BOB  ", {1}},
        SearchCase{"across_two_fields", "o b", {0}}, SearchCase{"url", "example.org", {1}},
        SearchCase{"unicode_lower_casing", "ZÜRICH", {2}},
        SearchCase{"notes_never", "secretnote", {}}, SearchCase{"password_never", "hunter2", {}},
        SearchCase{"final_sigma", "οδος", {3}}, SearchCase{"final_sigma_upper_query", "ΟΔΟΣ", {3}},
        SearchCase{"dotted_capital_i", "İSTANBUL", {4}},
        SearchCase{"dotted_capital_i_lowered", "i̇stanbul", {4}},
        SearchCase{"capital_sharp_s", "STRAẞE", {5}},
        // Lower-casing is not case folding: ß is not ss.
        SearchCase{"no_folding_of_sharp_s", "strasse", {}}),
    [](const auto& info) { return std::string(info.param.name); });

class BrowserAddress : public ::testing::TestWithParam<Case> {};

TEST_P(BrowserAddress, IsTheTrimmedUrlWithHttpsWhereItHasNoHttpScheme) {
    EXPECT_EQ(browser_address(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrowserAddress,
    ::testing::Values(Case{"empty", "", ""}, Case{"blank", " \u3000\t", ""},
                      Case{"no_scheme", "site/page", "https://site/page"},
                      Case{"https_kept", "https://x.example", "https://x.example"},
                      Case{"upper_case_scheme_kept", "HTTP://Site.example/x",
                           "HTTP://Site.example/x"},
                      Case{"mixed_case_https_kept", "hTtPs://x", "hTtPs://x"},
                      Case{"other_scheme_prefixed", "ftp://files", "https://ftp://files"},
                      Case{"trimmed", "  https://x.example  ", "https://x.example"},
                      Case{"space_inside_kept", "my bank", "https://my bank"},
                      Case{"percent_kept", "x/%7e", "https://x/%7e"},
                      Case{"scheme_needs_both_slashes", "http:/x", "https://http:/x"},
                      Case{"http_prefix_only", "httpx://y", "https://httpx://y"},
                      Case{"international_kept", "bücher.example", "https://bücher.example"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct CreateCase {
    const char* name;
    std::string password;
    std::string confirmation;
    CreateCheck expected;
};

void PrintTo(const CreateCase& c, std::ostream* os) {
    *os << c.name;
}

}  // namespace

class CreateRules : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateRules, LengthInCharactersComesBeforeTheMatch) {
    EXPECT_EQ(check_new_master_password(GetParam().password, GetParam().confirmation),
              GetParam().expected);
}

// The first row breaks both rules and expects too_short, which fixes the order of the checks.
// Length is counted in code points: seven keys are 28 bytes yet too short, and e plus U+0301 four
// times makes eight. Eight precomposed é pass the length check but do not match e with U+0301
// eight times, though both look alike.
INSTANTIATE_TEST_SUITE_P(
    Table, CreateRules,
    ::testing::Values(
        CreateCase{"seven_with_other_confirmation", "1234567", "other", CreateCheck::too_short},
        CreateCase{"empty", "", "", CreateCheck::too_short},
        CreateCase{"seven_astral_28_bytes", "🔑🔑🔑🔑🔑🔑🔑", "🔑🔑🔑🔑🔑🔑🔑", CreateCheck::too_short},
        CreateCase{"eight_astral", "🔑🔑🔑🔑🔑🔑🔑🔑", "🔑🔑🔑🔑🔑🔑🔑🔑", CreateCheck::ok},
        // Four letters with combining accents are eight code points: no normalisation.
        CreateCase{"combining_marks_count", "e\u0301e\u0301e\u0301e\u0301",
                   "e\u0301e\u0301e\u0301e\u0301", CreateCheck::ok},
        CreateCase{"eight_spaces_untrimmed", "        ", "        ", CreateCheck::ok},
        CreateCase{"mismatch", "12345678", "12345679", CreateCheck::mismatch},
        CreateCase{"confirmation_trailing_space", "12345678", "12345678 ", CreateCheck::mismatch},
        CreateCase{
            "precomposed_is_not_combining", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
            "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", CreateCheck::mismatch}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// after leaves out "seen", whose value depends on the version token; the test checks that member
// by itself and takes it off before comparing.
struct EditCase {
    const char* name;
    std::string before;  // the entry as JSON
    std::string after;
};

void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

}  // namespace

class EditOrder : public ::testing::TestWithParam<EditCase> {};

// Members keep their places; missing ones follow in field order, "modified"
// last, then "seen" naming the version the edit replaced; "id", "created"
// and unknown members are left alone.
TEST_P(EditOrder, KeepsPlacesAndAppendsMissingMembers) {
    Value entry = parse_json(GetParam().before);
    // The token has to be taken before apply_edit changes the entry, since "seen" must name the
    // version that was replaced.
    const std::string replaced = version_token(entry);
    apply_edit(entry, EntryFields{"T", "U", "P", "L", "N"}, "2026-01-02T03:04:05+00:00");
    // back() on an empty object is undefined behaviour, so the test stops here if nothing is left.
    ASSERT_FALSE(entry.as_object().empty());
    EXPECT_EQ(entry.as_object().back().first, "seen");
    EXPECT_EQ(to_json(entry.as_object().back().second), "[\"" + replaced + "\"]");
    entry.as_object().pop_back();
    EXPECT_EQ(to_json(entry), GetParam().after);
}

// In the shuffled row "notes" changes from the number 1 to "N" where it stands and the null
// "modified" is filled in place, so "modified" is not last: the missing "username", "password" and
// "url" follow the old members. In "only_id" it is missing itself and comes after the fields.
INSTANTIATE_TEST_SUITE_P(
    Table, EditOrder,
    ::testing::Values(
        EditCase{"complete",
                 R"({"id": "i", "title": "t", "username": "u", "password": "p", "url": "l", )"
                 R"("notes": "n", "created": "c", "modified": "m"})",
                 R"({"id": "i", "title": "T", "username": "U", "password": "P", "url": "L", )"
                 R"("notes": "N", "created": "c", "modified": "2026-01-02T03:04:05+00:00"})"},
        EditCase{"only_id", R"({"id": "i"})",
                 R"({"id": "i", "title": "T", "username": "U", "password": "P", "url": "L", )"
                 R"("notes": "N", "modified": "2026-01-02T03:04:05+00:00"})"},
        EditCase{"shuffled_with_unknown_members",
                 R"({"notes": 1, "x": [true], "id": "i", "modified": null, "title": "t"})",
                 R"({"notes": "N", "x": [true], "id": "i", "modified": )"
                 R"("2026-01-02T03:04:05+00:00", "title": "T", "username": "U", "password": "P", )"
                 R"("url": "L"})"},
        EditCase{"created_missing_stays_missing", R"({"url": "l", "id": "i"})",
                 R"({"url": "L", "id": "i", "title": "T", "username": "U", "password": "P", )"
                 R"("notes": "N", "modified": "2026-01-02T03:04:05+00:00"})"}),
    [](const auto& info) { return std::string(info.param.name); });
