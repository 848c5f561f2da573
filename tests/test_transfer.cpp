// CSV reading and writing, the import readers of other managers' exports, and
// the CSV export with its private atomic write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/entry_rules.h"
#include "core/json_value.h"
#include "core/os_error.h"
#include "core/session.h"
#include "core/transfer/csv.h"
#include "core/transfer/export.h"
#include "core/transfer/import.h"
#include "core/vault.h"
#include "support/files.h"

namespace fs = std::filesystem;
using namespace lockwren::core;
using namespace lockwren::core::transfer;
using lockwren::testing::read_text;
using lockwren::testing::TempDir;

namespace {

// The first number is the line a row starts on, counted from 1. A row that could not be read has
// its error set and its fields given as {}, which the loop does not compare.
struct CsvCase {
    const char* name;
    std::string text;
    // line, fields, error of every row
    std::vector<std::tuple<std::size_t, std::vector<std::string>, std::string>> rows;
};

const std::string CLOSE = "a quoted field is not closed before the end of the file";
const std::string AFTER = "text after the closing quote of a field";
const std::string STRAY = "a quote inside a field that does not start with one";

}  // namespace

TEST(CsvReader, FollowsRfc4180AndTheCommonVariants) {
    const std::vector<CsvCase> cases = {
        {"plain LF", "a,b\nc,d\n", {{1, {"a", "b"}, ""}, {2, {"c", "d"}, ""}}},
        {"CRLF, no final break", "a,b\r\nc,d", {{1, {"a", "b"}, ""}, {2, {"c", "d"}, ""}}},
        {"lone CR", "a\rb\r", {{1, {"a"}, ""}, {2, {"b"}, ""}}},
        {"byte-order mark", "\xEF\xBB\xBFtitle\nx\n", {{1, {"title"}, ""}, {2, {"x"}, ""}}},
        {"empty fields", ",,\n,x,\n", {{1, {"", "", ""}, ""}, {2, {"", "x", ""}, ""}}},
        {"trailing comma at the end", "a,", {{1, {"a", ""}, ""}}},
        {"quoted comma and doubled quote",
         "\"a,b\",\"say \"\"hi\"\"\",\"\"\n",
         {{1, {"a,b", "say \"hi\"", ""}, ""}}},
        {"line breaks inside quotes keep their bytes and count as lines",
         "\"1\n2\r\n3\",x\nnext\n",
         {{1, {"1\n2\r\n3", "x"}, ""}, {4, {"next"}, ""}}},
        {"blank lines carry no row", "a\n\n\r\nb\n", {{1, {"a"}, ""}, {4, {"b"}, ""}}},
        {"spaces are data", " a , b \n", {{1, {" a ", " b "}, ""}}},
        {"non-ASCII bytes pass through", "Zürich,日本\n", {{1, {"Zürich", "日本"}, ""}}},
        {"unclosed quote runs to the end",
         "ok\n\"open,\nmore\n",
         {{1, {"ok"}, ""}, {2, {}, CLOSE}}},
        {"text after a closing quote, then the next line reads",
         "\"a\"b,c\nd\n",
         {{1, {}, AFTER}, {2, {"d"}, ""}}},
        {"stray quote in a plain field", "ab\"c,d\ne\n", {{1, {}, STRAY}, {2, {"e"}, ""}}},
        {"empty text", "", {}},
    };
    for (const CsvCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<csv::Row> rows = csv::parse(c.text);
        ASSERT_EQ(rows.size(), c.rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& [line, fields, error] = c.rows[i];
            EXPECT_EQ(rows[i].line, line) << "row " << i;
            EXPECT_EQ(rows[i].error, error) << "row " << i;
            if (error.empty()) {
                EXPECT_EQ(rows[i].fields, fields) << "row " << i;
            }
        }
    }
}

TEST(CsvWriter, QuotesOnlyWhatNeedsItAndReadsBackUnchanged) {
    // Quotes go round a field that holds a comma, a quote or a line break, that starts or ends
    // with white space, or that starts with a byte-order mark; quotes inside are doubled. The
    // inner space of "in side" and non-ASCII letters need none.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {" lead", "\" lead\""},
        {"trail\t", "\"trail\t\""},
        {"in side", "in side"},
        {"Grüße", "Grüße"},
        {"\xEF\xBB\xBFmark", "\"\xEF\xBB\xBFmark\""},
    };
    std::vector<std::string_view> all;
    // By reference, because all keeps views of these strings: a copy would be gone at the end of
    // each turn and leave its view dangling.
    for (const auto& [field, written] : cases) {
        std::string out;
        csv::append_field(out, field);
        EXPECT_EQ(out, written);
        all.push_back(field);
    }
    // The marked field first: at the start of a file it must not pass for a BOM.
    std::rotate(all.begin(), all.end() - 1, all.end());
    std::string text;
    // The same row twice puts the marked field both at the start of the text, where an unquoted
    // mark would be dropped, and at the start of a later row. Both have to come back with the mark
    // in place.
    csv::append_row(text, all);
    csv::append_row(text, all);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    const auto rows = csv::parse(text);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        EXPECT_EQ(row.error, "");
        ASSERT_EQ(row.fields.size(), all.size());
        for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(row.fields[i], all[i]);
    }
}

namespace {

struct Expected {
    std::size_t line;
    std::string title, username, password, url, notes;
};

// The order of both lists matters, since they are compared index by index. skipped pairs the line
// of a row that was left out with the reason given for it.
struct ImportCase {
    Format format;
    const char* file;
    std::vector<Expected> records;
    std::vector<std::pair<std::size_t, std::string>> skipped;
};

const std::string NO_TITLE = "no title, and no URL to name the entry after";

}  // namespace

// Each fixture was written from the format's documented columns; together they
// hold quoting, line breaks inside fields, a byte-order mark, empty fields,
// non-ASCII text, duplicate titles and damaged rows.
TEST(ImportReaders, ReadEveryFormatsFixture) {
    const std::vector<ImportCase> cases = {
        {Format::Csv,
         "plain.csv",
         {{2, "Bank", "alice", "pa,ss\"word", "https://bank.example", ""},
          {3, "Mail", "bob@example.com", "s3cret", "https://mail.example/login",
           "first line\nsecond line"},
          {5, "Zürich — 日本", "jörg", "pässwörd", "", "Grüße"},
          {6, "Bank", "carol", "other", "", "duplicate title"},
          {7, "untitled.example", "dave", "pw", "https://untitled.example:8443/path", ""},
          {11, "  Spaced  ", "", "", "", "notes with trailing breaks\n\n"}},
         {{8, NO_TITLE}, {9, "2 fields where the header has 6"}, {10, STRAY}}},
        {Format::KeepassxcCsv,
         "keepassxc.csv",
         {{2, "GitHub", "octo", "gh-pass", "https://github.com", "two\nlines"},
          {4, "Intranet", "me@corp", "p\"q", "http://intranet.local", ""},
          {6, "nameless.example", "nameless", "pw", "https://nameless.example/a", ""},
          {7, "Ünïcödé ✓", "ユーザー", "密码", "", ""},
          {8, "GitHub", "second", "gh2", "https://github.com", ""}},
         {{5, "in the recycle bin"}, {9, AFTER}}},
        {Format::BitwardenCsv,
         "bitwarden.csv",
         {{2, "Twitter", "tw_user", "tw_pass", "https://twitter.com", ""},
          {5, "Bank", "b", "p,w", "https://bank.example", "multi\nline"},
          {8, "Café", "josé", "ñ", "https://café.example", ""}},
         {{3, "a secure note, not a login"}, {7, NO_TITLE}, {9, CLOSE}}},
        {Format::BitwardenJson,
         "bitwarden.json",
         {{7, "GitLab", "gl", "glpass\"q", "https://gitlab.com", "line one\nline two"},
          {40, "Nulls", "", "only", "", ""},
          {47, "Ελληνικά", "χρήστης", "κωδικός", "", ""},
          {59, "GitLab", "second", "x", "https://gitlab.com", ""},
          {65, "sso.example.org", "u", "p", "https://sso.example.org/login", ""}},
         {{27, "a secure note, not a login"},
          {34, "a card, not a login"},
          {53, "\"name\" is not of the documented kind"}}},
        {Format::ChromeCsv,
         "chrome.csv",
         {{2, "accounts.google.com", "me@gmail.com", "g-pass", "https://accounts.google.com/signin",
           ""},
          {3, "example.com", "a user", "pw with, comma", "https://example.com/", "a\nnote"},
          {5, "noname.example", "u", "p", "https://noname.example/login", ""},
          {6, "übung.de", "ü", "ö", "https://übung.de/", ""},
          {7, "example.com", "second", "pw2", "https://example.com/", ""}},
         {{8, "6 fields where the header has 5"}}},
        {Format::FirefoxCsv,
         "firefox.csv",
         {{2, "www.mozilla.org", "ff_user", "ff_pass", "https://www.mozilla.org", ""},
          {3, "intranet.example", "admin", "p\"w", "https://user@intranet.example:8443", ""},
          {4, "www.mozilla.org", "second", "ff2", "https://www.mozilla.org", ""},
          {6, "кириллица.example", "иван", "пароль", "https://кириллица.example/вход", ""}},
         {{5, NO_TITLE}}},
    };
    for (const ImportCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = read_text(fs::path(FIXTURES_DIR) / "import" / c.file);
        ASSERT_FALSE(text.empty());
        const ImportBatch batch = read_import(c.format, text);
        ASSERT_EQ(batch.records.size(), c.records.size());
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            const Expected& e = c.records[i];
            const ImportRecord& r = batch.records[i];
            SCOPED_TRACE(e.title);
            EXPECT_EQ(r.line, e.line);
            EXPECT_EQ(r.title, e.title);
            EXPECT_EQ(r.username, e.username);
            EXPECT_EQ(r.password, e.password);
            EXPECT_EQ(r.url, e.url);
            EXPECT_EQ(r.notes, e.notes);
        }
        ASSERT_EQ(batch.skipped.size(), c.skipped.size());
        for (std::size_t i = 0; i < c.skipped.size(); ++i) {
            EXPECT_EQ(batch.skipped[i].line, c.skipped[i].first);
            EXPECT_EQ(batch.skipped[i].reason, c.skipped[i].second);
        }
    }
}

TEST(ImportReaders, RefuseFilesOfAnotherKindAsAWhole) {
    // A refusal is an ImportError for the whole file. Column names match without regard to case,
    // so "title,Title" is a duplicate. 1e400 is beyond the range of a double, so the reader treats
    // that file as not being JSON. The encrypted sample has no "items" list either, which means
    // the check for encryption has to come before the one for the list, or the message would not
    // say what to do about it.
    const std::vector<std::tuple<Format, std::string, std::string>> cases = {
        {Format::Csv, "", "The file is empty."},
        {Format::Csv, "\n\n", "The file is empty."},
        {Format::Csv, "name,login\nx,y\n",
         "The header row names none of the columns title, username, password, url, notes."},
        {Format::Csv, "title,Title\n", "The header row names \"Title\" twice."},
        {Format::Csv, "\"title\nx,y\n", "The header row cannot be read: " + CLOSE + "."},
        {Format::KeepassxcCsv, "Title,Username,Password\n",
         "This is not a KeePassXC CSV export: the header row lacks \"Group\", \"URL\", \"Notes\"."},
        {
            Format::FirefoxCsv, "name,url,username,password\n",
            "This is not a Firefox CSV export: the header row lacks \"url\"."
            // name,url... does hold url: see below
        },
        {Format::ChromeCsv, "url,username,password\n",
         "This is not a Chrome CSV export: the header row lacks \"name\"."},
        {Format::BitwardenCsv, "name,login_uri\n",
         "This is not a Bitwarden CSV export: the header row lacks \"type\", \"notes\", "
         "\"login_username\", \"login_password\"."},
        {Format::BitwardenJson, "", "This is not a Bitwarden JSON export: the file is empty."},
        {Format::BitwardenJson, "title,url\n",
         "This is not a Bitwarden JSON export: the file is not JSON."},
        {Format::BitwardenJson, R"({"items": [], "n": 1e400})",
         "This is not a Bitwarden JSON export: the file is not JSON."},
        {Format::BitwardenJson, "[]", "This is not a Bitwarden JSON export: no \"items\" list."},
        {Format::BitwardenJson, R"({"items": {}})",
         "This is not a Bitwarden JSON export: no \"items\" list."},
        {Format::BitwardenJson, R"({"encrypted": true, "encKeyValidation_DO_NOT_EDIT": "x"})",
         "This Bitwarden export is encrypted; export the vault again as unencrypted JSON."},
    };
    for (const auto& [format, text, message] : cases) {
        SCOPED_TRACE(text);
        if (format == Format::FirefoxCsv) {
            // A Chrome export read as Firefox's has all three columns Firefox
            // needs; it is read, and its name column is not used.
            const ImportBatch batch = read_import(format, text + "n,https://a.example,u,p\n");
            ASSERT_EQ(batch.records.size(), 1u);
            EXPECT_EQ(batch.records[0].title, "a.example");
            continue;
        }
        try {
            read_import(format, text);
            ADD_FAILURE() << "no ImportError";
        } catch (const ImportError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST(ImportReaders, SkipTextThatIsNotUtf8AndRowsOfOtherTypes) {
    // C3 A9 is é in UTF-8. The other three are not UTF-8: a lone E9 is é in Latin-1, C0 AF spells
    // a slash in more bytes than needed, and ED A0 80 encodes the surrogate U+D800. Each costs
    // just its own row, so the good row still comes in.
    const ImportBatch batch = read_import(Format::Csv,
                                          "title,password\n"
                                          "ok,\xC3\xA9\n"
                                          "latin1,caf\xE9\n"
                                          "overlong,\xC0\xAF\n"
                                          "surrogate,\xED\xA0\x80\n");
    ASSERT_EQ(batch.records.size(), 1u);
    EXPECT_EQ(batch.records[0].password, "é");
    ASSERT_EQ(batch.skipped.size(), 3u);
    for (const auto& s : batch.skipped)
        EXPECT_EQ(s.reason, "the password column is not UTF-8 text");

    // A row with an empty type is read as a login. One that names another type is left out, with
    // that type quoted in the reason.
    const ImportBatch bw = read_import(Format::BitwardenCsv,
                                       "type,name,notes,login_uri,login_username,login_password\n"
                                       "card,Visa,,,,\n"
                                       ",Untyped,,,u,p\n");
    ASSERT_EQ(bw.records.size(), 1u);
    EXPECT_EQ(bw.records[0].title, "Untyped");
    ASSERT_EQ(bw.skipped.size(), 1u);
    EXPECT_EQ(bw.skipped[0].reason, "an item of type \"card\", not a login");
}

TEST(ImportReaders, FormatNamesRoundTrip) {
    // An enumerator's value is the index of its name in format_names(), so a format put at a
    // different place in the enum than in the list breaks this loop. Names are matched exactly,
    // which is why "CSV" finds nothing.
    for (std::string_view name : format_names()) {
        const auto f = format_from_name(name);
        ASSERT_TRUE(f.has_value()) << name;
        EXPECT_EQ(format_names()[static_cast<std::size_t>(*f)], name);
    }
    EXPECT_FALSE(format_from_name("CSV").has_value());
    EXPECT_FALSE(format_from_name("keepass").has_value());
}

TEST(ImportReaders, EveryFormatHasExactlyOneRowInTheTable) {
    // A hand-kept list: a format that gets a row in the table has to be added here too, or the
    // size check fails.
    const std::vector<Format> all = {Format::Csv,           Format::KeepassxcCsv,
                                     Format::BitwardenJson, Format::BitwardenCsv,
                                     Format::ChromeCsv,     Format::FirefoxCsv};
    ASSERT_EQ(import_formats().size(), all.size());
    for (Format f : all) {
        const auto rows = std::count_if(import_formats().begin(), import_formats().end(),
                                        [&](const ImportFormat& row) { return row.format == f; });
        EXPECT_EQ(rows, 1);
    }
    for (const ImportFormat& row : import_formats()) {
        SCOPED_TRACE(std::string(row.name));
        EXPECT_EQ(format_from_name(row.name), row.format);
        EXPECT_NE(row.reader, nullptr);
        EXPECT_FALSE(row.help.empty());
    }
    // A value with no row is a fault of the program, never read as plain CSV.
    EXPECT_THROW(read_import(static_cast<Format>(99), "title\nx\n"), std::logic_error);
}

// A new CSV format is one row: the CSV reader takes its columns and its name
// in messages from the row alone.
TEST(ImportReaders, EachRowCarriesEverythingAboutItsFormat) {
    for (const ImportFormat& row : import_formats()) {
        SCOPED_TRACE(std::string(row.name));
        EXPECT_FALSE(row.description.empty());
        // Only the JSON reader has no columns.
        EXPECT_EQ(row.csv.fields.empty(), row.format == Format::BitwardenJson);
    }
    // The first row is expected to be one whose reader is the CSV reader. The copy keeps that
    // function and swaps the description and columns, and each call passes the row itself, since
    // the reader learns its format from that argument.
    const ImportFormat& plain = import_formats().front();
    ImportFormat custom = plain;
    custom.description = "a test export";
    // required names the columns the header must have, fields ties a header name to the
    // ImportRecord member it fills, and otp_column is the one read as a two-factor secret.
    custom.csv =
        CsvColumns{.required = {"Name"},
                   .fields = {{"Name", &ImportRecord::title}, {"Secret", &ImportRecord::password}},
                   .otp_column = "2FA"};
    // The header is lower-case and still matches Name, Secret and 2FA. The bare secret comes back
    // as a full otpauth URI, with the title as its label and SHA1, 6 digits and 30 seconds filled
    // in.
    const ImportBatch batch = custom.reader(custom, "name,secret,2fa\nA,pw,GEZDGNBV\n");
    ASSERT_EQ(batch.records.size(), 1u);
    EXPECT_EQ(batch.records[0].title, "A");
    EXPECT_EQ(batch.records[0].password, "pw");
    EXPECT_EQ(batch.records[0].otp,
              "otpauth://totp/A?secret=GEZDGNBV&algorithm=SHA1&digits=6&period=30");
    try {
        custom.reader(custom, "Secret\npw\n");
        ADD_FAILURE() << "no ImportError";
    } catch (const ImportError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "This is not a test export: the header row lacks \"Name\".");
    }
    // A CSV reader called with no columns is a mistake in the program, so it ends in
    // std::logic_error and not in the ImportError used for unusable files.
    ImportFormat bare = plain;
    bare.csv = {};
    EXPECT_THROW(bare.reader(bare, "title\nx\n"), std::logic_error);
}

// KeePassXC writes the group path from its root; the bin, under whatever name
// the language of the KeePassXC that made it gave it, may be at any depth.
TEST(ImportReaders, KeepassxcRecycleBinAtAnyDepthInEveryLanguage) {
    struct Case {
        std::string group;
        bool in_bin;
    };
    // A group counts as the bin when one whole part of its path equals a known bin name, letter
    // case included. "Recycle Bins" and "Papierkorb-Ideen" merely begin with one and "recycle bin"
    // differs in case, so those rows are imported.
    const std::vector<Case> cases = {
        {"Root/Recycle Bin", true},
        {"Passwords/Recycle Bin/Old Projects", true},
        {"Root/Recycle Bin/a/b/c", true},
        {"Root/Papierkorb", true},
        {"Root/Papierkorb/Alt", true},
        {"Root/Corbeille", true},
        {"Root/\u30b4\u30df\u7bb1", true},                          // ja
        {"Root/\u041a\u043e\u0440\u0437\u0438\u043d\u0430", true},  // ru
        {"Root/Koš za smeće", true},
        {"Root/Recycle Bins", false},
        {"Root/recycle bin", false},
        {"Root/Work/Recycle", false},
        {"Root/Papierkorb-Ideen", false},
        {"Root", false},
    };
    std::string text = "\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\"\n";
    for (std::size_t i = 0; i < cases.size(); ++i)
        text += "\"" + cases[i].group + "\",\"t" + std::to_string(i) + "\",\"u\",\"p\",\"\",\"\"\n";
    const ImportBatch batch = read_import(Format::KeepassxcCsv, text);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].group);
        const std::size_t line = i + 2;
        const bool skipped = std::any_of(batch.skipped.begin(), batch.skipped.end(), [&](auto& s) {
            return s.line == line && s.reason == "in the recycle bin";
        });
        const bool added = std::any_of(batch.records.begin(), batch.records.end(),
                                       [&](auto& r) { return r.line == line; });
        // Looking in both lists catches a row that was dropped without a word as well as one that
        // landed in the wrong list.
        EXPECT_EQ(skipped, cases[i].in_bin);
        EXPECT_EQ(added, !cases[i].in_bin);
    }
}

TEST(ImportReaders, OneFieldIsCountedInTheSingular) {
    const ImportBatch batch = read_import(Format::Csv, "title,username\nalone\n");
    ASSERT_EQ(batch.skipped.size(), 1u);
    EXPECT_EQ(batch.skipped[0].reason, "1 field where the header has 2");
}

// Deep nesting is refused as the vault's own reader refuses it, at once and
// without a crash however deep it goes.
TEST(ImportReaders, JsonNestingIsBoundedAsInTheVault) {
    // Builds depth levels round a 1: nested(2, true) gives {"a":{"a":1}}. The text is put together
    // in a loop, so 200000 levels do not strain the test's own stack.
    const auto nested = [](std::size_t depth, bool objects) {
        std::string open, close;
        for (std::size_t i = 0; i < depth; ++i) {
            open += objects ? "{\"a\":" : "[";
            close += objects ? "}" : "]";
        }
        return open + "1" + close;
    };
    const std::string too_deep =
        "This is not a Bitwarden JSON export: it is nested deeper than 256 levels.";
    struct Case {
        std::size_t depth;
        bool objects;
        bool refused_as_too_deep;
    };
    // 256 levels are accepted and 257 refused, for arrays and objects alike. The rows with 200000
    // would be likely to overflow the stack of a reader that recursed without a limit.
    for (const Case& c : std::vector<Case>{{255, false, false},
                                           {256, false, false},
                                           {256, true, false},
                                           {257, false, true},
                                           {257, true, true},
                                           {200000, false, true},
                                           {200000, true, true}}) {
        SCOPED_TRACE(std::to_string(c.depth) + (c.objects ? " objects" : " arrays"));
        std::string message;
        try {
            read_import(Format::BitwardenJson, nested(c.depth, c.objects));
        } catch (const ImportError& e) {
            message = e.what();
        }
        // A file within the depth limit is still no valid export, because none of these has an
        // "items" list. The comparison is therefore with the exact message, not with whether
        // anything was thrown.
        EXPECT_EQ(message == too_deep, c.refused_as_too_deep) << message;
        // Whatever the depth, the vault's reader draws the line at the same place.
        bool vault_refuses = false;
        try {
            parse_json(nested(c.depth, c.objects));
        } catch (const JsonParseError&) {
            vault_refuses = true;
        }
        EXPECT_EQ(vault_refuses, c.refused_as_too_deep);
    }
    // Inside "items" too, where the line of each item is looked for.
    const std::string in_items = "{\"items\": [" + nested(300, false) + "]}";
    EXPECT_THROW(read_import(Format::BitwardenJson, in_items), ImportError);
}

TEST(ImportReaders, ImportFilesAreReadUpToTheSizeLimit) {
    TempDir dir;
    const fs::path small = dir.path() / "small.csv";
    lockwren::testing::write_bytes(small, {'t', 'i', 't', 'l', 'e', '\n'});
    EXPECT_EQ(read_import_file(small.string()), "title\n");
    const fs::path exact = dir.path() / "exact.csv";
    // The comma operator creates the empty file first and then hands its path to resize_file,
    // which stretches it to the limit with zero bytes. A file of exactly the limit is still read
    // whole; one byte more is refused below.
    fs::resize_file((lockwren::testing::write_bytes(exact, {}), exact), MAX_IMPORT_BYTES);
    EXPECT_EQ(read_import_file(exact.string()).size(), MAX_IMPORT_BYTES);
    fs::resize_file(exact, MAX_IMPORT_BYTES + 1);
    // /dev/zero never ends and reports no useful size, so the limit has to hold for the bytes
    // actually read and not just for the size the file system gives.
    for (const std::string& path : {exact.string(), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        try {
            read_import_file(path);
            ADD_FAILURE() << "no error";
        } catch (const ImportError& e) {
            EXPECT_STREQ(e.what(),
                         "The file is larger than 64 MiB, far more than any export of a password "
                         "manager; nothing was imported.");
        }
    }
    EXPECT_THROW(read_import_file((dir.path() / "none").string()), OsError);
}

TEST(ImportReaders, UrlHost) {
    // The host is what is left once the scheme, the user and password before the @, the port and
    // the path are dropped; the scheme may be missing. An IPv6 address keeps its brackets, because
    // its own colons are not port separators: [2001:db8::1]:80 loses just :80. No host gives an
    // empty string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://example.com", "example.com"},
        {"https://user:pw@example.com:8443/a?b#c", "example.com"},
        {"example.com/login", "example.com"},
        {"  http://spaced.example  ", "spaced.example"},
        {"http://[2001:db8::1]:80/", "[2001:db8::1]"},
        {"https://übung.de/", "übung.de"},
        {"", ""},
        {"https://", ""},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(url_host(url), host) << url;
}

namespace {

Value vault_with(std::vector<std::array<std::string, 5>> fields) {
    Value v = new_vault_plaintext();
    for (const auto& f : fields)
        v.find("entries")->as_array().push_back(make_entry(f[0], f[1], f[2], f[3], f[4]));
    return v;
}

}  // namespace

TEST(CsvExport, ReadsBackAsTheSameFieldsInTheSameOrder) {
    const std::vector<std::array<std::string, 5>> fields = {
        {"Bank", "alice", "p,a\"ss", "https://bank.example", "line one\nline two"},
        {"Zürich — 日本", "jörg", " lead and trail ", "", ""},
        {"Bank", "", "", "", "notes, \"quoted\"\nand =formula"},
        {"Empty", "", "", "", ""},
    };
    Value vault = vault_with(fields);
    // A member missing from an entry is an empty field.
    vault.find("entries")->as_array()[3].as_object().erase(
        vault.find("entries")->as_array()[3].as_object().begin() + 5);
    const std::string text = entries_to_csv(vault);
    EXPECT_EQ(text.substr(0, 39), "title,username,password,url,notes,otp\r\n");
    // The plain CSV reader serves as the check on the export: the commas, quotes and line breaks
    // in the table come back whole if the writer quoted them as this reader expects.
    const ImportBatch batch = read_import(Format::Csv, text);
    EXPECT_TRUE(batch.skipped.empty());
    ASSERT_EQ(batch.records.size(), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const ImportRecord& r = batch.records[i];
        EXPECT_EQ((std::array<std::string, 5>{r.title, r.username, r.password, r.url, r.notes}),
                  fields[i]);
    }
    EXPECT_EQ(entries_to_csv(new_vault_plaintext()), "title,username,password,url,notes,otp\r\n");
}

TEST(CsvExport, WritesPrivatelyAndReplacesAtomically) {
    TempDir dir;
    const std::string path = (dir.path() / "export.csv").string();
    {
        std::ofstream old(path);
        old << "old content";
    }
    ::chmod(path.c_str(), 0644);
    // With the mask cleared, a file created with the usual default mode would come out as 0666,
    // and the old one is 0644, so 0600 has to come from write_private_file itself. The mask
    // belongs to the whole process and is put back straight after the call.
    const mode_t old_mask = ::umask(0);
    write_private_file(path, "new,content\r\n");
    ::umask(old_mask);
    EXPECT_EQ(read_text(path), "new,content\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Counts the regular files in the directory: the replacement goes through a temporary file,
    // and just export.csv may remain.
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "the temporary file was left behind";

    try {
        // The directory "missing" was never made, so no file can be created in it, and the
        // system's error number has to reach the caller.
        write_private_file((dir.path() / "missing" / "x.csv").string(), "x");
        ADD_FAILURE() << "no OsError";
    } catch (const OsError& e) {
        EXPECT_EQ(e.error_number(), ENOENT);
    }
}

namespace {

const std::string SECRET = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
// Its parameters stand in another order than made_uri writes them, it has an issuer and it names
// no algorithm. The cases expect it back unchanged, so a reader that rebuilt the URI from its
// parts would fail. It is built from SECRET at start-up, which therefore has to be defined above
// it.
const std::string URI =
    "otpauth://totp/Google:me?secret=" + SECRET + "&period=30&digits=6&issuer=Google";

// The URI expected for a secret that did not arrive as one. rest defaults to SHA1, 6 digits and 30
// seconds, the values filled in where the export names none.
std::string made_uri(const std::string& label,
                     const std::string& rest = "&algorithm=SHA1&digits=6&period=30") {
    return "otpauth://totp/" + label + "?secret=" + SECRET + rest;
}

}  // namespace

// Every reader that has a place for a two-factor secret, with one, without
// one, and with one that cannot be read: that row comes in without it and
// is said so.
TEST(ImportOtp, EveryFormatWithAndWithoutASecret) {
    // without lists rows that came in but lost their secret; each of them also has its place in
    // otps, with an empty URI.
    struct Case {
        Format format;
        std::string text;
        std::vector<std::pair<std::size_t, std::string>> otps;  // line, URI of each record
        std::vector<std::pair<std::size_t, std::string>> without;
    };
    const std::string kp =
        "\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\"\n";
    const std::string bwc =
        "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,"
        "login_totp\n";
    // totp is put in as raw JSON, so the caller passes the quotes or null. Each item is one line
    // of text, which the expected line numbers depend on.
    const auto bw_item = [](const std::string& name, const std::string& totp) {
        return R"({"type": 1, "name": ")" + name + R"(", "login": {"username": "u", "totp": )" +
               totp + "}}";
    };
    // In the KeePassXC case the KeeOTP setting's step=60 and size=8 become period=60 and digits=8,
    // with SHA1 filled in, and the bare secret gets the defaults. digits=12 is not among 6, 7 and
    // 8, so that row comes in with an empty otp and is named in without_otp. A row with no secret
    // has an empty otp too but is not reported.
    const std::vector<Case> cases = {
        {Format::KeepassxcCsv,
         kp + "Root,Uri,u,p,,,\"" + URI + "\"\n" + "Root,KeeOTP,u,p,,,\"key=" + SECRET +
             "&step=60&size=8\"\n" + "Root,Bare,u,p,,," + SECRET + "\n" + "Root,None,u,p,,,\n" +
             "Root,Bad,u,p,,,\"otpauth://totp/x?secret=" + SECRET + "&digits=12\"\n",
         {{2, URI},
          {3, made_uri("KeeOTP", "&algorithm=SHA1&digits=8&period=60")},
          {4, made_uri("Bare")},
          {5, ""},
          {6, ""}},
         {{6, "the digits must be 6, 7 or 8"}}},
        {Format::BitwardenCsv,
         bwc + ",,login,Uri,,,0,,u,p," + URI + "\n" + ",,login,None,,,0,,u,p,\n" +
             ",,login,Bad,,,0,,u,p,steam://" + SECRET + "\n",
         {{2, URI}, {3, ""}, {4, ""}},
         {{4, "codes of the \"steam\" kind are not supported"}}},
        {Format::BitwardenJson,
         "{\"items\": [\n" + bw_item("Uri", "\"" + URI + "\"") + ",\n" + bw_item("Null", "null") +
             ",\n" + bw_item("Bare", "\"" + SECRET + "\"") + ",\n" + bw_item("Bad", "\"12345\"") +
             "\n]}",
         {{2, URI}, {3, ""}, {4, made_uri("Bare")}, {5, ""}},
         {{5, "neither an otpauth:// URI, a KeeOTP key=… setting nor a base32 secret"}}},
        {Format::Csv,
         "title,otp\nUri," + URI + "\nNone,\nBad,otpauth://hotp/x?secret=" + SECRET + "\n",
         {{2, URI}, {3, ""}, {4, ""}},
         {{4, "counter-based (HOTP) codes are not supported, only time-based ones"}}},
        // No place for one: nothing is read as a secret.
        {Format::ChromeCsv,
         "name,url,username,password,otp\nA,,u,p," + SECRET + "\n",
         {{2, ""}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ImportBatch batch = read_import(c.format, c.text);
        // An unreadable secret must not cost the entry, so nothing may be skipped.
        EXPECT_TRUE(batch.skipped.empty());
        ASSERT_EQ(batch.records.size(), c.otps.size());
        for (std::size_t i = 0; i < c.otps.size(); ++i) {
            EXPECT_EQ(batch.records[i].line, c.otps[i].first);
            EXPECT_EQ(batch.records[i].otp, c.otps[i].second);
        }
        ASSERT_EQ(batch.without_otp.size(), c.without.size());
        for (std::size_t i = 0; i < c.without.size(); ++i) {
            EXPECT_EQ(batch.without_otp[i].line, c.without[i].first);
            EXPECT_EQ(batch.without_otp[i].reason, c.without[i].second);
        }
    }
}

namespace {

// The defaulted comparison covers all six fields. Ids and times are left out, so entries added at
// different moments or in different sessions can be equal.
struct Stored {
    std::string title, username, password, url, notes, otp;
    bool operator==(const Stored&) const = default;
};

std::vector<Stored> stored(const Session& s) {
    std::vector<Stored> out;
    for (const Value& e : s.entries())
        out.push_back({e.string_or_empty("title"), e.string_or_empty("username"),
                       e.string_or_empty("password"), e.string_or_empty("url"),
                       e.string_or_empty("notes"), entry_otp(e)});
    return out;
}

struct OpenSession {
    Session session{"/nonexistent/vault.lkwr"};
    OpenSession() { session.adopt("password", new_vault_plaintext()); }
};

}  // namespace

// A second import of the same export adds nothing, and says so per row.
TEST(ImportOtp, TheSameImportTwiceAddsNothingTwice) {
    const std::string text = read_text(fs::path(FIXTURES_DIR) / "import" / "keepassxc.csv");
    OpenSession open;
    Session& s = open.session;
    const ImportResult first = add_to_session(s, read_import(Format::KeepassxcCsv, text));
    EXPECT_EQ(first.added, 5u);
    const auto after_first = stored(s);
    const ImportResult second = add_to_session(s, read_import(Format::KeepassxcCsv, text));
    EXPECT_EQ(second.added, 0u);
    EXPECT_EQ(stored(s), after_first);
    std::vector<std::size_t> already;
    for (const SkippedRow& row : second.skipped)
        if (row.reason == "already in the vault") already.push_back(row.line);
    EXPECT_EQ(already, (std::vector<std::size_t>{2, 4, 6, 7, 8}));

    // Equal on every field but one is another entry; the key URI counts too.
    const std::string row = "Group,Title,Username,Password,URL,Notes,TOTP\n";
    // The first row is the GitHub entry again with a secret added; the second has a space in its
    // notes where the entry has a line break. Either difference is enough for a new entry.
    const ImportResult third = add_to_session(
        s,
        read_import(Format::KeepassxcCsv,
                    row + "Root,GitHub,octo,gh-pass,https://github.com,\"two\nlines\"," + SECRET +
                        "\n" + "Root,GitHub,octo,gh-pass,https://github.com,two lines,\n"));
    EXPECT_EQ(third.added, 2u);
    EXPECT_TRUE(third.skipped.empty());
}

// Into this program and out again, by either export, and in again: every
// field and every key URI as it was, and the second way in adds nothing.
TEST(ImportOtp, ImportExportImportLosesNothing) {
    std::string bitwarden = read_text(fs::path(FIXTURES_DIR) / "import" / "bitwarden.json");
    // replace changes the first match, which has to exist: find would otherwise return npos and
    // replace would throw. The check of before.front() further down confirms that the first entry
    // got the URI.
    const std::string needle = "\"totp\": null";
    bitwarden.replace(bitwarden.find(needle), needle.size(), "\"totp\": \"" + URI + "\"");
    OpenSession original;
    ASSERT_EQ(add_to_session(original.session, read_import(Format::BitwardenJson, bitwarden)).added,
              5u);
    // Holds what an export can easily lose: spaces round the username, a comma, a quote and a
    // trailing line break in the password, and a key URI with a percent-encoded label and values
    // other than the defaults.
    EntryFields extra{"Edge", " spaced ", "p,\"w\"\n", "https://x.example/?a=1,2", "a\nb"};
    extra.otp = made_uri("Edge%20%C3%BC", "&algorithm=SHA512&digits=8&period=60");
    original.session.add(extra);
    const auto before = stored(original.session);
    ASSERT_EQ(before.front().otp, URI);

    // Both exports are made before the loop body first runs, from the same state of the original
    // session. Each goes into a fresh session and has to match in every field and in order, then
    // back into the original, where each row must be recognised as already there.
    for (const auto& [format, text] :
         {std::pair{Format::Csv, entries_to_csv(original.session.data())},
          std::pair{Format::BitwardenJson, entries_to_bitwarden_json(original.session.data())}}) {
        SCOPED_TRACE(text);
        OpenSession moved;
        const ImportResult in = add_to_session(moved.session, read_import(format, text));
        EXPECT_TRUE(in.skipped.empty());
        EXPECT_TRUE(in.without_otp.empty());
        EXPECT_EQ(stored(moved.session), before);
        EXPECT_EQ(add_to_session(original.session, read_import(format, text)).added, 0u);
    }
}
