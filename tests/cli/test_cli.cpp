// lockwren-cli run in process: a console with scripted input, cheap key
// derivation, and the vault files it leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "cli.h"
#include "core/entry_rules.h"
#include "core/json_value.h"
#include "core/otp.h"
#include "core/session.h"
#include "core/vault.h"
#include "support/cheap_costs.h"
#include "support/files.h"
#include "support/loaded_libraries.h"

namespace fs = std::filesystem;
using namespace lockwren;
using lockwren::testing::CHEAP;
using lockwren::testing::read_text;
using lockwren::testing::TempDir;

namespace {

const std::string MASTER = "master password";

class ScriptedConsole : public cli::Console {
  public:
    bool terminal = false;
    bool out_is_terminal() override { return terminal; }
    explicit ScriptedConsole(std::deque<std::string> lines) : lines_(std::move(lines)) {}
    std::ostream& out() override { return out_; }
    std::ostream& err() override { return err_; }
    bool read_line(std::string_view prompt, std::string& line, bool secret) override {
        prompts.emplace_back(prompt);
        secrets.push_back(secret);
        if (lines_.empty()) return false;
        line = lines_.front();
        lines_.pop_front();
        return true;
    }
    std::string out_text() const { return out_.str(); }
    std::string err_text() const { return err_.str(); }
    std::size_t unread() const { return lines_.size(); }
    std::vector<std::string> prompts;
    std::vector<bool> secrets;

  private:
    std::deque<std::string> lines_;
    std::ostringstream out_, err_;
};

struct Result {
    int status;
    std::string out, err;
    std::vector<std::string> prompts;
};

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override { make_vault({}); }

    // A vault with entries of (title, username, password, url, notes).
    void make_vault(const std::vector<std::array<std::string, 5>>& entries,
                    const std::string& password = MASTER) {
        core::Value data = core::new_vault_plaintext();
        for (const auto& e : entries)
            data.find("entries")->as_array().push_back(
                core::make_entry(e[0], e[1], e[2], e[3], e[4]));
        core::save_vault_file(vault(), data, password, CHEAP);
    }

    std::string vault() const { return dir.vault(); }

    Result run(std::vector<std::string> words, std::deque<std::string> input = {MASTER},
               bool terminal = false, std::string hardening_refused = {}) {
        ScriptedConsole console(std::move(input));
        console.terminal = terminal;
        cli::Settings settings{vault(), CHEAP, std::move(hardening_refused)};
        const int status = cli::run(words, console, settings);
        return {status, console.out_text(), console.err_text(), console.prompts};
    }

    core::Value load(const std::string& password = MASTER) {
        return core::load_vault_file(vault(), password);
    }
    const core::Array& entries_of(const core::Value& v) { return v.find("entries")->as_array(); }

    TempDir dir;
};

}  // namespace

TEST_F(CliTest, WrongUsageExitsWithTwoAndPointsAtTheHelp) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"frobnicate"},
         "lockwren-cli: unknown command 'frobnicate'\nTry 'lockwren-cli --help'.\n"},
        {{"ls", "--bogus"},
         "lockwren-cli: 'ls' has no option '--bogus'\nTry 'lockwren-cli ls --help'.\n"},
        {{"ls", "a", "b"}, "lockwren-cli: ls: too many arguments\nTry 'lockwren-cli ls --help'.\n"},
        {{"show"}, "lockwren-cli: show: too few arguments\nTry 'lockwren-cli show --help'.\n"},
        {{"add", "--title", "x", "--password", "hunter2"},
         "lockwren-cli: --password takes only '-' (standard input): a password on the command "
         "line is visible to other users\nTry 'lockwren-cli add --help'.\n"},
        {{"add", "--title", "x", "--password", "-", "--generate"},
         "lockwren-cli: --password and --generate exclude each other\nTry 'lockwren-cli add "
         "--help'.\n"},
        {{"add", "--username", "u"},
         "lockwren-cli: add needs --title\nTry 'lockwren-cli add --help'.\n"},
        {{"add", "--title"}, "lockwren-cli: --title needs TEXT\nTry 'lockwren-cli add --help'.\n"},
        {{"add", "--title", "a", "--title=b"},
         "lockwren-cli: --title is given twice\nTry 'lockwren-cli add --help'.\n"},
        {{"edit", "x"},
         "lockwren-cli: edit needs at least one field to change\nTry 'lockwren-cli edit "
         "--help'.\n"},
        {{"generate", "x"},
         "lockwren-cli: the length must be a whole number from 4 to 4096\nTry 'lockwren-cli "
         "generate --help'.\n"},
        {{"generate", "0"},
         "lockwren-cli: the length must be a whole number from 4 to 4096\nTry 'lockwren-cli "
         "generate --help'.\n"},
        {{"import", "keepass", "f"},
         "lockwren-cli: unknown format 'keepass'; one of csv, keepassxc-csv, bitwarden-json, "
         "bitwarden-csv, chrome-csv, firefox-csv\nTry 'lockwren-cli import --help'.\n"},
        {{"export", "xml", "f"},
         "lockwren-cli: unknown export format 'xml'; csv or json\nTry 'lockwren-cli export "
         "--help'.\n"},
        {{"add", "--title", "x", "--otp", "JBSWY3DPEHPK3PXP"},
         "lockwren-cli: --otp takes only '-' (standard input): a secret on the command line is "
         "visible to other users\nTry 'lockwren-cli add --help'.\n"},
        {{"edit", "x", "--otp", "-", "--no-otp"},
         "lockwren-cli: --otp and --no-otp exclude each other\nTry 'lockwren-cli edit --help'.\n"},
        {{"add", "--title", "x", "--no-otp"},
         "lockwren-cli: 'add' has no option '--no-otp'\nTry 'lockwren-cli add --help'.\n"},
        {{"show", "x", "--field", "secret"},
         "lockwren-cli: unknown field 'secret'; one of id, title, username, password, url, notes, "
         "created, modified, otp\nTry 'lockwren-cli show --help'.\n"},
        {{"totp"}, "lockwren-cli: totp: too few arguments\nTry 'lockwren-cli totp --help'.\n"},
        {{"--vault"}, "lockwren-cli: --vault needs a PATH\nTry 'lockwren-cli --help'.\n"},
    };
    for (const auto& [words, message] : cases) {
        SCOPED_TRACE(words.front());
        const Result r = run(words);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.prompts.empty()) << "asked for a password before checking the usage";
    }
    const Result bare = run({});
    EXPECT_EQ(bare.status, 2);
    EXPECT_NE(bare.err.find("Usage: lockwren-cli [--vault PATH] COMMAND"), std::string::npos);
}

TEST_F(CliTest, EveryCommandHasItsHelp) {
    for (const char* name :
         {"ls", "show", "add", "edit", "rm", "generate", "passwd", "import", "export"}) {
        SCOPED_TRACE(name);
        for (const auto& words :
             {std::vector<std::string>{name, "--help"}, std::vector<std::string>{"help", name},
              std::vector<std::string>{"-h", name}}) {
            const Result r = run(words);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out.rfind("Usage: lockwren-cli [--vault PATH] " + std::string(name), 0), 0u)
                << r.out;
            EXPECT_TRUE(r.prompts.empty());
        }
    }
    const Result overview = run({"--help"});
    EXPECT_EQ(overview.status, 0);
    for (const char* name :
         {"ls", "show", "add", "edit", "rm", "generate", "passwd", "import", "export"})
        EXPECT_NE(overview.out.find(std::string("\n  ") + name + " "), std::string::npos) << name;
}

TEST_F(CliTest, FailuresExitWithOneAndTheProgramsOwnTexts) {
    const std::string missing = (dir.path() / "none.lkwr").string();
    const std::string short_file = (dir.path() / "short.lkwr").string();
    const std::string foreign = (dir.path() / "foreign.lkwr").string();
    lockwren::testing::write_bytes(short_file, std::vector<std::uint8_t>(10, 0));
    lockwren::testing::write_bytes(foreign, std::vector<std::uint8_t>(100, 'x'));
    const std::vector<std::tuple<std::vector<std::string>, std::deque<std::string>, std::string>>
        cases = {
            {{"ls"}, {"wrong password"}, "Incorrect password.\n"},
            {{"ls"}, {""}, "Incorrect password.\n"},
            {{"ls"}, {}, "No master password was given on standard input.\n"},
            {{"--vault", short_file, "ls"},
             {MASTER},
             "Vault file problem: File too short to be a valid vault.\n"},
            {{"ls", "--vault=" + foreign},
             {MASTER},
             "Vault file problem: Not a recognized vault file (bad magic bytes).\n"},
            {{"--vault", missing, "show", "x"},
             {MASTER},
             "Could not read vault file: [Errno 2] No such file or directory: '" + missing + "'\n"},
            {{"--vault", dir.path().string(), "ls"},
             {MASTER},
             "Could not read vault file: [Errno 21] Is a directory: '" + dir.path().string() +
                 "'\n"},
            {{"show", "nothing"}, {MASTER}, "No entry has the id or the title \"nothing\".\n"},
        };
    for (const auto& [words, input, message] : cases) {
        SCOPED_TRACE(message);
        const Result r = run(words, input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(r.out, "");
    }
    // Nothing at the path: no password is asked for that could not be checked.
    EXPECT_TRUE(run({"--vault", missing, "ls"}).prompts.empty());
}

TEST_F(CliTest, LsShowsWhatTheSearchFindsInFileOrder) {
    make_vault({{"Foo", "bar", "pw1", "https://foo.example", "secret word"},
                {"Mail", "BOB", "pw2", "", ""},
                {"tab\there", "back\\slash", "pw3", "line\nbreak", ""},
                {"Zürich", "ÄRGER", "", "", ""}});
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"ls"},
         "Foo\tbar\thttps://foo.example\nMail\tBOB\t\ntab\\there\tback\\\\slash\tline\\nbreak\n"
         "Zürich\tÄRGER\t\n"},
        {{"ls", "  bob  "}, "Mail\tBOB\t\n"},
        {{"ls", "o b"}, "Foo\tbar\thttps://foo.example\n"},  // across title and username
        {{"ls", "ärger"}, "Zürich\tÄRGER\t\n"},
        {{"ls", "secret"}, ""},  // notes are never searched
        {{"ls", "pw1"}, ""},     // nor passwords
    };
    for (const auto& [words, out] : cases) {
        const Result r = run(words);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, out) << words.back();
        ASSERT_EQ(r.prompts.size(), 1u);
        EXPECT_EQ(r.prompts[0], "Master password: ");
    }
}

TEST_F(CliTest, ShowFindsByIdOrExactTitleAndPrintsThePasswordOnlyWhenAsked) {
    make_vault({{"Bank", "alice", "pw-a", "", "one\ntwo"},
                {"Bank", "bob", "pw-b", "", ""},
                {"Mail", "carol", "pw-c", "https://mail", ""}});
    const core::Value data = load();
    const std::string id_a = entries_of(data)[0].string_or_empty("id");
    const std::string id_b = entries_of(data)[1].string_or_empty("id");

    const Result by_title = run({"show", "Mail"});
    EXPECT_EQ(by_title.status, 0);
    EXPECT_NE(by_title.out.find("username: carol\n"), std::string::npos);
    EXPECT_EQ(by_title.out.find("pw-c"), std::string::npos);

    const Result by_id = run({"show", id_a, "--password"});
    EXPECT_EQ(by_id.status, 0);
    EXPECT_NE(by_id.out.find("id      : " + id_a + "\n"), std::string::npos);
    EXPECT_NE(by_id.out.find("password: pw-a\n"), std::string::npos);
    EXPECT_NE(by_id.out.find("notes   : one\n          two\n"), std::string::npos);

    const Result ambiguous = run({"show", "Bank"});
    EXPECT_EQ(ambiguous.status, 1);
    EXPECT_EQ(ambiguous.err, "2 entries have the title \"Bank\"; name one by its id:\n  " + id_a +
                                 "\n  " + id_b + "\n");
    EXPECT_EQ(run({"show", "mail"}).status, 1);  // exact, letter case too
}

TEST_F(CliTest, AddAppliesTheDialogsRulesAndSaves) {
    const Result r = run({"add", "--title", " \u00a0 Bank \t", "--username", " alice ", "--url",
                          "bank.example ", "--notes", "\n\nline\n \n\n", "--password", "-"},
                         {MASTER, "  entry pw  "});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.prompts, (std::vector<std::string>{"Master password: ", "Entry password: "}));
    const core::Value data = load();
    ASSERT_EQ(entries_of(data).size(), 1u);
    const core::Value& e = entries_of(data)[0];
    EXPECT_EQ(r.out, "Added " + e.string_or_empty("id") + "\n");
    EXPECT_EQ(e.string_or_empty("title"), "Bank");
    EXPECT_EQ(e.string_or_empty("username"), " alice ");
    EXPECT_EQ(e.string_or_empty("password"), "  entry pw  ");
    EXPECT_EQ(e.string_or_empty("url"), "bank.example ");
    EXPECT_EQ(e.string_or_empty("notes"), "\n\nline\n ");
    EXPECT_EQ(e.string_or_empty("created"), e.string_or_empty("modified"));

    ASSERT_EQ(run({"add", "--title", "Gen", "--generate", "32"}).status, 0);
    ASSERT_EQ(run({"add", "--title=Gen2", "--generate"}).status, 0);
    const core::Value after = load();
    EXPECT_EQ(entries_of(after)[1].string_or_empty("password").size(), 32u);
    EXPECT_EQ(entries_of(after)[2].string_or_empty("password").size(), 20u);

    const Result blank = run({"add", "--title", " \t\u3000"});
    EXPECT_EQ(blank.status, 1);
    EXPECT_EQ(blank.err, "The title must not be empty.\n");
    const Result no_pw = run({"add", "--title", "x", "--password", "-"}, {MASTER});
    EXPECT_EQ(no_pw.status, 1);
    EXPECT_EQ(no_pw.err, "No entry password was given on standard input.\n");
    EXPECT_EQ(entries_of(load()).size(), 3u);
}

TEST_F(CliTest, EditChangesTheGivenFieldsKeepsMemberOrderAndRenewsModified) {
    core::Value data = core::new_vault_plaintext();
    core::Value entry = core::make_entry("Old", "user", "pw", "url", "notes");
    entry.as_object().insert(entry.as_object().begin() + 2, {"custom", core::Value("kept")});
    entry.as_object().erase(entry.as_object().begin() + 6);  // no "notes" member
    entry.find("modified")->as_string() = "2000-01-01T00:00:00+00:00";
    data.find("entries")->as_array().push_back(entry);
    core::save_vault_file(vault(), data, MASTER, CHEAP);
    const std::string id = entry.string_or_empty("id");

    const Result r = run({"edit", "Old", "--title", "  New  ", "--notes", "n\n"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Changed " + id + "\n");
    const core::Value after = load();
    const core::Value& e = entries_of(after)[0];
    std::vector<std::string> keys;
    for (const auto& [k, v] : e.as_object()) keys.push_back(k);
    // "seen" names the version the edit replaced, after every other member.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "custom", "username", "password",
                                              "url", "created", "modified", "notes", "seen"}));
    EXPECT_EQ(e.string_or_empty("title"), "New");
    EXPECT_EQ(e.string_or_empty("custom"), "kept");
    EXPECT_EQ(e.string_or_empty("username"), "user");
    EXPECT_EQ(e.string_or_empty("password"), "pw");
    EXPECT_EQ(e.string_or_empty("notes"), "n");
    EXPECT_NE(e.string_or_empty("modified"), "2000-01-01T00:00:00+00:00");

    ASSERT_EQ(run({"edit", id, "--password", "-"}, {MASTER, "new pw"}).status, 0);
    EXPECT_EQ(entries_of(load())[0].string_or_empty("password"), "new pw");
}

TEST_F(CliTest, RmAsksUnlessToldYes) {
    make_vault({{"Keep", "", "", "", ""}, {"Gone", "", "", "", ""}});
    const auto before = lockwren::testing::read_bytes(vault());
    for (const char* answer : {"n", "", "no"}) {
        const Result no = run({"rm", "Gone"}, {MASTER, answer});
        EXPECT_EQ(no.status, 1);
        EXPECT_EQ(no.err, "Nothing was deleted.\n");
        EXPECT_EQ(no.prompts.back(), "Delete 'Gone'? This cannot be undone. [y/N] ");
    }
    EXPECT_EQ(run({"rm", "Gone"}, {MASTER}).status, 1);  // no answer at all
    EXPECT_EQ(lockwren::testing::read_bytes(vault()), before) << "a refused delete wrote the file";

    EXPECT_EQ(run({"rm", "Gone"}, {MASTER, "y"}).status, 0);
    EXPECT_EQ(run({"rm", "--yes", "Keep"}).status, 0);
    EXPECT_TRUE(entries_of(load()).empty());
}

TEST_F(CliTest, PasswdAppliesTheCreateRulesThenOnlyTheNewPasswordOpens) {
    make_vault({{"Bank", "alice", "pw", "", ""}});
    const std::vector<std::pair<std::deque<std::string>, std::string>> refused = {
        {{MASTER, "short", "short"}, "Master password must be at least 8 characters.\n"},
        {{MASTER, "sieben7", "different"}, "Master password must be at least 8 characters.\n"},
        {{MASTER, "long enough", "long enougH"}, "Passwords do not match.\n"},
        {{MASTER, "long enough"}, "No confirmation was given on standard input.\n"},
        {{"not it", "long enough", "long enough"}, "Incorrect password.\n"},
    };
    for (const auto& [input, message] : refused) {
        const Result r = run({"passwd"}, input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, message);
    }
    EXPECT_NO_THROW(load());

    // Eight characters of several bytes each are eight characters.
    const std::string fresh = "ÄÖÜäöüßé";
    const Result r = run({"passwd"}, {MASTER, fresh, fresh});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.prompts, (std::vector<std::string>{
                             "Master password: ", "New master password: ", "Confirm password: "}));
    EXPECT_EQ(entries_of(load(fresh))[0].string_or_empty("username"), "alice");
    EXPECT_THROW(load(MASTER), core::VaultAuthError);
    const Result old = run({"ls"}, {MASTER});
    EXPECT_EQ(old.status, 1);
    EXPECT_EQ(old.err, "Incorrect password.\n");
    EXPECT_EQ(run({"ls"}, {fresh}).out, "Bank\talice\t\n");
}

TEST_F(CliTest, ImportAddsEveryRowItCanAndReportsTheRest) {
    const std::string file = std::string(FIXTURES_DIR) + "/import/plain.csv";
    const Result r = run({"import", "csv", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Added 6 entries from " + file + "; skipped 3 rows.\n");
    EXPECT_EQ(r.err,
              "Skipped line 8: no title, and no URL to name the entry after.\n"
              "Skipped line 9: 2 fields where the header has 6.\n"
              "Skipped line 10: a quote inside a field that does not start with one.\n");
    const core::Value data = load();
    std::vector<std::string> titles;
    for (const core::Value& e : entries_of(data)) titles.push_back(e.string_or_empty("title"));
    EXPECT_EQ(titles, (std::vector<std::string>{"Bank", "Mail", "Zürich — 日本", "Bank",
                                                "untitled.example", "Spaced"}));
    // The entry dialog's rules: title trimmed, trailing line breaks of notes gone.
    EXPECT_EQ(entries_of(data)[5].string_or_empty("notes"), "notes with trailing breaks");
    EXPECT_EQ(entries_of(data)[1].string_or_empty("notes"), "first line\nsecond line");

    // Each format through the command.
    for (const auto& [format, name, added] : std::vector<std::tuple<std::string, std::string, int>>{
             {"keepassxc-csv", "keepassxc.csv", 5},
             {"bitwarden-json", "bitwarden.json", 5},
             {"bitwarden-csv", "bitwarden.csv", 3},
             {"chrome-csv", "chrome.csv", 5},
             {"firefox-csv", "firefox.csv", 4}}) {
        const std::string path = std::string(FIXTURES_DIR) + "/import/" + name;
        const Result each = run({"import", format, path});
        EXPECT_EQ(each.status, 0) << each.err;
        EXPECT_EQ(each.out.rfind("Added " + std::to_string(added) + " entries", 0), 0u) << each.out;
    }
    EXPECT_EQ(entries_of(load()).size(), 6u + 5 + 5 + 3 + 5 + 4);
}

TEST_F(CliTest, ImportChecksTheFileBeforeAskingForThePassword) {
    const std::string missing = (dir.path() / "missing.csv").string();
    const std::string not_json = std::string(FIXTURES_DIR) + "/import/chrome.csv";
    const auto before = lockwren::testing::read_bytes(vault());
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"csv", missing,
         "Could not read the file to import: [Errno 2] No such file or directory: '" + missing +
             "'\n"},
        {"bitwarden-json", not_json,
         "This is not a Bitwarden JSON export: the file is not JSON.\n"},
        {"keepassxc-csv", not_json,
         "This is not a KeePassXC CSV export: the header row lacks \"Group\", \"Title\", "
         "\"Notes\".\n"},
    };
    for (const auto& [format, file, message] : cases) {
        const Result r = run({"import", format, file}, {});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, message);
        EXPECT_TRUE(r.prompts.empty());
    }
    EXPECT_EQ(lockwren::testing::read_bytes(vault()), before);
}

TEST_F(CliTest, ExportThenImportGivesBackTheSameEntries) {
    const std::vector<std::array<std::string, 5>> fields = {
        {"Bank", "alice", "p,a\"ss", "https://bank.example", "line one\nline two"},
        {"Zürich — 日本", "jörg", " lead and trail ", "", ""},
        {"Bank", "", "=1+2", "", "notes, \"quoted\""},
    };
    make_vault(fields);
    const std::string out = (dir.path() / "export.csv").string();

    const Result declined = run({"export", "csv", out}, {MASTER, "n"});
    EXPECT_EQ(declined.status, 1);
    EXPECT_EQ(declined.err, "Nothing was exported.\n");
    EXPECT_EQ(declined.prompts.back(), "The export is not encrypted: anyone who can read " + out +
                                           " can read every password in it. Write it? [y/N] ");
    EXPECT_FALSE(fs::exists(out));

    const Result r = run({"export", "csv", out}, {MASTER, "y"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Exported 3 entries to " + out + ".\n");
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_text(out).rfind("title,username,password,url,notes,otp\r\n", 0), 0u);
    EXPECT_EQ(run({"export", "csv", out, "--yes"}).prompts.size(), 1u);  // the password only

    // Into a new, empty vault.
    make_vault({});
    const Result back = run({"import", "csv", out});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.err, "");
    const core::Value data = load();
    ASSERT_EQ(entries_of(data).size(), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const core::Value& e = entries_of(data)[i];
        EXPECT_EQ(
            (std::array<std::string, 5>{e.string_or_empty("title"), e.string_or_empty("username"),
                                        e.string_or_empty("password"), e.string_or_empty("url"),
                                        e.string_or_empty("notes")}),
            fields[i]);
    }

    const Result onto_vault = run({"export", "csv", vault(), "--yes"});
    EXPECT_EQ(onto_vault.status, 1);
    EXPECT_EQ(onto_vault.err,
              "That file is the vault itself; choose another file for the export.\n");
    EXPECT_NO_THROW(load());
}

TEST_F(CliTest, GenerateNeedsNoVault) {
    fs::remove(vault());
    const Result r = run({"generate", "30"}, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), 31u);
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(run({"generate"}, {}).out.size(), 21u);
    // The generator's minimum is what the help and the error say.
    EXPECT_EQ(run({"generate", "4"}, {}).out.size(), 5u);
    EXPECT_EQ(run({"generate", "3"}, {}).status, 2);
}

// A title that would retitle, clear and recolour a terminal, a C1 control
// (CSI), DEL, a NUL and a byte that is not UTF-8 (written by other software).
TEST_F(CliTest, ControlCharactersNeverReachATerminalRaw) {
    const std::string hostile = "a\x1b]0;pwned\x07\x1b[2J\x1b[31m\xc2\x9b\x7f\\b";
    make_vault({{hostile, "u\tv", "pw\x1b[0m", "", "n1\nn2\x1b[1m"}});
    const std::string escaped = "a\\x1b]0;pwned\\x07\\x1b[2J\\x1b[31m\\u009b\\x7f\\\\b";
    struct Case {
        const char* name;
        std::vector<std::string> words;
        bool terminal;
        std::string out;
    };
    const std::string id = entries_of(load())[0].string_or_empty("id");
    const std::vector<Case> cases = {
        {"ls into a pipe", {"ls"}, false, escaped + "\tu\\tv\t\n"},
        {"ls on a terminal", {"ls"}, true, escaped + "\tu\\tv\t\n"},
        {"show --password into a pipe is exact",
         {"show", id, "--password"},
         false,
         "id      : " + id + "\ntitle   : " + hostile +
             "\nusername: u\tv\npassword: pw\x1b[0m\nurl     : \nnotes   : n1\n"
             "          n2\x1b[1m\n"},
        {"show --password on a terminal",
         {"show", id, "--password"},
         true,
         "id      : " + id + "\ntitle   : a\\x1b]0;pwned\\x07\\x1b[2J\\x1b[31m\\u009b\\x7f\\b" +
             "\nusername: u\\tv\npassword: pw\\x1b[0m\nurl     : \nnotes   : n1\n"
             "          n2\\x1b[1m\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run(c.words, {MASTER}, c.terminal);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string out = r.out.substr(0, r.out.find("created "));
        EXPECT_EQ(out, c.out);
    }
    // Messages that quote a title, and the delete question, escape it too.
    const Result rm = run({"rm", hostile}, {MASTER, "n"});
    ASSERT_EQ(rm.prompts.size(), 2u);
    EXPECT_EQ(rm.prompts[1].find('\x1b'), std::string::npos) << rm.prompts[1];
    const Result missing = run({"show", "x\x1b[2Jy"});
    EXPECT_EQ(missing.err, "No entry has the id or the title \"x\\x1b[2Jy\".\n");
}

TEST_F(CliTest, NotesFromTheCommandLineBreakLinesAsImportsDo) {
    for (const std::string& notes : {std::string("x\r\n"), std::string("x\r\ny\rz\r\n\r\n")}) {
        make_vault({});
        ASSERT_EQ(run({"add", "--title", "t", "--notes", notes}).status, 0);
        const std::string stored = entries_of(load())[0].string_or_empty("notes");
        EXPECT_EQ(stored, notes.size() == 3 ? "x" : "x\ny\nz");
    }
}

TEST_F(CliTest, InitCreatesAVaultUnderTheCreateRulesAndNeverOverAnything) {
    const std::string fresh = (dir.path() / "new.lkwr").string();
    struct Case {
        const char* name;
        std::deque<std::string> input;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"too short", {"short", "short"}, 1, "Master password must be at least 8 characters.\n"},
        {"mismatch", {"long enough", "long enougH"}, 1, "Passwords do not match.\n"},
        {"no input", {}, 1, "No new master password was given on standard input.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run({"--vault", fresh, "init"}, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(fs::exists(fresh));
    }
    const Result made = run({"--vault", fresh, "init"}, {"long enough", "long enough"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.prompts,
              (std::vector<std::string>{"New master password: ", "Confirm password: "}));
    EXPECT_EQ(core::load_vault_file(fresh, "long enough"), core::new_vault_plaintext());

    // Anything at the path (the vault, another file, a folder) stays, and no
    // password is asked for. (A dangling link counts as nothing, as on the
    // window's create screen.)
    const std::string other = (dir.path() / "notes.txt").string();
    lockwren::testing::write_bytes(other, std::vector<std::uint8_t>{'h', 'i'});
    for (const std::string& path : {vault(), fresh, other, dir.path().string()}) {
        SCOPED_TRACE(path);
        const Result r = run({"--vault", path, "init"}, {"long enough", "long enough"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "A vault file already exists at this location; it was not replaced.\n");
        EXPECT_TRUE(r.prompts.empty());
    }
    EXPECT_EQ(read_text(other), "hi");
}

TEST_F(CliTest, RefusedHardeningStopsOnlyTheCommandsThatOpenAVault) {
    const std::string why = "[Errno 1] Operation not permitted";
    const Result generate = run({"generate", "12"}, {}, false, why);
    EXPECT_EQ(generate.status, 0);
    EXPECT_EQ(generate.out.size(), 13u);
    EXPECT_EQ(run({"--help"}, {}, false, why).status, 0);
    EXPECT_EQ(run({"ls", "--help"}, {}, false, why).status, 0);
    EXPECT_EQ(run({"frobnicate"}, {}, false, why).status, 2);
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"ls"}, {"init"}, {"passwd"}, {"show", "x"}}) {
        const Result r = run(words, {MASTER}, false, why);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "The system refused to protect this program's memory (no core dumps, "
                  "no inspection by other programs), so no vault is opened: " +
                      why + "\n");
        EXPECT_TRUE(r.prompts.empty());
    }
}

TEST_F(CliTest, ImportRefusesAFileLargerThanTheLimitBeforeAskingForThePassword) {
    const Result r = run({"import", "csv", "/dev/zero"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "The file is larger than 64 MiB, far more than any export of a password manager; "
              "nothing was imported.\n");
    EXPECT_TRUE(r.prompts.empty());
}

namespace {

// Copies a synchronisation tool left beside the vault: each command that
// opens the vault takes in those that open with the master password, and
// says on standard error what it took in and what it left.
TEST_F(CliTest, EveryCommandTakesInConflictCopiesAndSaysWhatItLeft) {
    make_vault({{"Shared", "", "", "", ""}});
    const fs::path good = dir.path() / "vault.sync-conflict-20261214-183809-LF2O5PP.lkwr";
    const fs::path other = dir.path() / "vault (Alice's conflicted copy 2026-12-14).lkwr";
    core::Value copy = load();
    copy.find("entries")->as_array().push_back(core::make_entry("From the other computer"));
    core::save_vault_file(good.string(), copy, MASTER, CHEAP);
    core::save_vault_file(other.string(), copy, "another password", CHEAP);

    const Result ls = run({"ls"});
    EXPECT_EQ(ls.status, 0);
    EXPECT_EQ(ls.out, "Shared\t\t\nFrom the other computer\t\t\n");
    EXPECT_EQ(ls.err, "Took in the conflict copy \"" + good.filename().string() +
                          "\" and removed it.\nMerged: 1 entry added.\nThe conflict copy \"" +
                          other.filename().string() +
                          "\" does not open with this master password; it was left as it is.\n");
    EXPECT_FALSE(fs::exists(good));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(load().find("entries")->as_array().size(), 2u);

    // The copy left is reported again by the next command, which still works.
    const Result add = run({"add", "--title", "Next"});
    EXPECT_EQ(add.status, 0);
    EXPECT_NE(add.err.find("does not open with this master password"), std::string::npos);
    EXPECT_EQ(load().find("entries")->as_array().size(), 3u);
}

}  // namespace

// rm of an entry without an id while another writer changed the file: the
// merge knows the entry by its whole content, so the delete holds, and the
// command says what it deleted.
TEST_F(CliTest, RmOfAnEntryWithoutAnIdHoldsAgainstAnotherWriter) {
    const std::string json =
        R"({"version": 1, "entries": [{"title": "no id", "password": "p"}, {"id": "a", "title": "A"}]})";
    core::save_vault_file(vault(), core::parse_json(json), MASTER, CHEAP);
    struct Interleaving : ScriptedConsole {
        using ScriptedConsole::ScriptedConsole;
        std::function<void()> at_question;
        bool read_line(std::string_view prompt, std::string& line, bool secret) override {
            if (prompt.find("Delete") != std::string_view::npos && at_question) at_question();
            return ScriptedConsole::read_line(prompt, line, secret);
        }
    } console({MASTER, "y"});
    console.at_question = [&] {
        // Another writer adds an entry meanwhile.
        core::Value other = core::load_vault_file(vault(), MASTER);
        other.find("entries")->as_array().push_back(core::make_entry("Other"));
        core::save_vault_file(vault(), other, MASTER, CHEAP);
    };
    cli::Settings settings{vault(), CHEAP};
    const int status = cli::run({"rm", "no id"}, console, settings);
    EXPECT_EQ(status, 0) << console.err_text();
    EXPECT_EQ(console.out_text(), "Deleted the entry \"no id\" (it has no id)\n");
    std::vector<std::string> titles;
    const core::Value saved = load();
    for (const core::Value& e : entries_of(saved)) titles.push_back(e.string_or_empty("title"));
    EXPECT_EQ(titles, (std::vector<std::string>{"A", "Other"}));
}

namespace {

// `meanwhile` runs when the command asks its question: after the unlock,
// before the save.
class RacingConsole : public ScriptedConsole {
  public:
    using ScriptedConsole::ScriptedConsole;
    std::function<void()> meanwhile;
    bool read_line(std::string_view prompt, std::string& line, bool secret) override {
        if (prompt.find("Delete") != std::string_view::npos && meanwhile) meanwhile();
        return ScriptedConsole::read_line(prompt, line, secret);
    }
};

}  // namespace

// Another writer changes the entry while rm asks: the merge keeps that
// change, and rm says the delete did not happen and fails.
TEST_F(CliTest, RmSaysWhatTheSavedFileHolds) {
    core::Value start = core::parse_json(R"({"version": 1, "entries": []})");
    core::Value x = core::make_entry("X", "user", "pw", "", "");
    x.set("id", core::Value("x"));
    start.find("entries")->as_array().push_back(x);
    core::save_vault_file(vault(), start, MASTER, CHEAP);
    const auto change_elsewhere = [&](const std::string& user, const std::string& stamp) {
        core::Value other = core::load_vault_file(vault(), MASTER);
        core::Value& e = other.find("entries")->as_array().front();
        core::apply_edit(e, {"X", user, "pw", "", ""}, stamp);
        core::save_vault_file(vault(), other, MASTER, CHEAP);
    };

    RacingConsole rm_console({MASTER, "y"});
    rm_console.meanwhile = [&] {
        change_elsewhere("changed elsewhere", "2099-01-01T00:00:00+00:00");
    };
    cli::Settings settings{vault(), CHEAP};
    EXPECT_EQ(cli::run({"rm", "x"}, rm_console, settings), 1);
    EXPECT_EQ(rm_console.out_text(), "");
    EXPECT_NE(rm_console.err_text().find("\"X\" was not deleted"), std::string::npos)
        << rm_console.err_text();
    const core::Value after_rm = load();
    ASSERT_EQ(entries_of(after_rm).size(), 1u);
    EXPECT_EQ(entries_of(after_rm)[0].string_or_empty("username"), "changed elsewhere");
}

namespace {

// RFC 6238's SHA-1 seed, "12345678901234567890", in base32.
const std::string SEED_B32 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// The codes a key gives from just before a command ran until just after:
// the command read the clock in between.
std::vector<std::string> codes_around(const std::string& uri, std::time_t before,
                                      std::time_t after) {
    const core::otp::TotpKey key = core::otp::read_totp_uri(uri);
    std::vector<std::string> codes;
    for (std::time_t t = before; t <= after; ++t) codes.push_back(core::otp::totp_code(key, t));
    return codes;
}

bool one_of(const std::vector<std::string>& codes, const std::string& out) {
    return std::find(codes.begin(), codes.end(), out) != codes.end();
}

}  // namespace

TEST_F(CliTest, TwoFactorSecretsComeFromStandardInputAndGiveTheirCodes) {
    make_vault({{"Plain", "", "", "", ""}});
    const Result added = run({"add", "--title", " Bank ", "--password", "-", "--otp", "-"},
                             {MASTER, "pw", "gezd gnbv gy3t qojq gezd gnbv gy3t qojq"});
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.prompts, (std::vector<std::string>{"Master password: ", "Entry password: ",
                                                       "TOTP secret or otpauth URI: "}));
    const std::string made =
        "otpauth://totp/Bank?secret=" + SEED_B32 + "&algorithm=SHA1&digits=6&period=30";
    EXPECT_EQ(core::entry_otp(entries_of(load())[1]), made);

    // Each URI's own algorithm, digits and period.
    struct Case {
        const char* name;
        std::string uri;
    };
    const std::vector<Case> cases = {
        {"made from a bare secret", made},
        {"SHA-256, 8 digits, a minute",
         "otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA&"
         "algorithm=SHA256&digits=8&period=60"},
        {"SHA-512, 7 digits", "otpauth://totp/x?secret=" + SEED_B32 + "&algorithm=SHA512&digits=7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run({"edit", "Bank", "--otp", "-"}, {MASTER, c.uri}).status, 0);
        EXPECT_EQ(core::entry_otp(entries_of(load())[1]), c.uri);
        const std::time_t before = std::time(nullptr);
        const Result code = run({"totp", "Bank"});
        const std::time_t after = std::time(nullptr);
        ASSERT_EQ(code.status, 0) << code.err;
        ASSERT_FALSE(code.out.empty());
        EXPECT_TRUE(
            one_of(codes_around(c.uri, before, after), code.out.substr(0, code.out.size() - 1)))
            << code.out;
        EXPECT_EQ(code.out.back(), '\n');
        const Result shown = run({"totp", "Bank"}, {MASTER}, true);
        EXPECT_NE(shown.out.find("  (valid for "), std::string::npos) << shown.out;
    }

    // An edit that names no secret keeps it; show says there is one, and
    // shows it only when asked.
    ASSERT_EQ(run({"edit", "Bank", "--username", "alice"}).status, 0);
    EXPECT_EQ(core::entry_otp(entries_of(load())[1]), cases.back().uri);
    const Result show = run({"show", "Bank"});
    EXPECT_NE(show.out.find("\notp     : yes (shown with --otp)\n"), std::string::npos) << show.out;
    EXPECT_EQ(show.out.find("otpauth"), std::string::npos);
    EXPECT_NE(run({"show", "Bank", "--otp"}).out.find("\notp     : " + cases.back().uri + "\n"),
              std::string::npos);
    EXPECT_NE(run({"show", "Plain"}).out.find("\notp     : none\n"), std::string::npos);

    // A secret that cannot be read changes nothing.
    const auto before_bad = lockwren::testing::read_bytes(vault());
    for (const auto& [secret, why] : std::vector<std::pair<std::string, std::string>>{
             {"not a secret!",
              "neither an otpauth:// URI, a KeeOTP key=… setting nor a base32 secret"},
             {"otpauth://totp/x?secret=" + SEED_B32 + "&digits=10",
              "the digits must be 6, 7 or 8"}}) {
        const Result bad = run({"edit", "Bank", "--otp", "-"}, {MASTER, secret});
        EXPECT_EQ(bad.status, 1);
        EXPECT_EQ(bad.err, "The TOTP secret cannot be read: " + why + ".\n");
    }
    EXPECT_EQ(lockwren::testing::read_bytes(vault()), before_bad);
    EXPECT_EQ(run({"edit", "Bank", "--otp", "-"}, {MASTER}).err,
              "No TOTP secret was given on standard input.\n");

    ASSERT_EQ(run({"edit", "Bank", "--no-otp"}).status, 0);
    EXPECT_EQ(entries_of(load())[1].find(core::otp::OTP_MEMBER), nullptr);
    const Result none = run({"totp", "Bank"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "The entry \"Bank\" has no TOTP secret.\n");
}

TEST_F(CliTest, NotesComeFromStandardInputAfterEverySecret) {
    const Result r =
        run({"add", "--title", "Codes", "--notes", "-", "--otp", "-", "--password", "-"},
            {MASTER, "pw", SEED_B32, "recovery: 1111-2222", "  3333 \t", "", ""});
    ASSERT_EQ(r.status, 0) << r.err;
    const core::Value data = load();
    const core::Value& e = entries_of(data)[0];
    EXPECT_EQ(e.string_or_empty("notes"), "recovery: 1111-2222\n  3333 \t");
    EXPECT_EQ(e.string_or_empty("password"), "pw");
    EXPECT_FALSE(core::entry_otp(e).empty());
    // A literal "-" is no longer what ends up in the notes.
    ASSERT_EQ(run({"edit", "Codes", "--notes", "-"}, {MASTER}).status, 0);
    EXPECT_EQ(entries_of(load())[0].string_or_empty("notes"), "");
}

TEST_F(CliTest, ShowFieldAndJsonGiveScriptsExactFields) {
    const std::string notes = "line one\n  two \t\x1b[0m\nZürich 日本 \u009b\x7f";
    make_vault({{"Bank", "alice \"a\"", "p\\w\n", "https://bank.example", notes},
                {"Mail", "bob", "pw", "", ""}});
    ASSERT_EQ(run({"edit", "Bank", "--otp", "-"}, {MASTER, SEED_B32}).status, 0);
    const core::Value data = load();
    const core::Value& bank = entries_of(data)[0];

    for (const char* name :
         {"id", "title", "username", "password", "url", "notes", "created", "modified"}) {
        SCOPED_TRACE(name);
        const Result r = run({"show", "Bank", "--field", name});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, bank.string_or_empty(name));
    }
    EXPECT_EQ(run({"show", "Bank", "--field", "otp"}).out, core::entry_otp(bank));
    EXPECT_EQ(run({"show", "Mail", "--field", "otp"}).out, "");
    EXPECT_EQ(run({"show", "Bank", "--field", "notes"}, {MASTER}, true).out,
              "line one\n  two \\t\\x1b[0m\nZürich 日本 \\u009b\\x7f\n");

    const auto json_of = [&](std::vector<std::string> words) {
        const Result r = run(std::move(words));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.back(), '\n');
        return core::parse_json(r.out);
    };
    // No control character reaches a terminal raw, and every one reads back.
    const std::string raw = run({"show", "Bank", "--json"}, {MASTER}, true).out;
    for (const char ch : raw.substr(0, raw.size() - 1))
        EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f) << raw;
    EXPECT_EQ(raw.find("\u009b"), std::string::npos);
    const core::Value plain = json_of({"show", "Bank", "--json"});
    std::vector<std::string> names;
    for (const core::Member& m : plain.as_object()) names.push_back(m.first);
    EXPECT_EQ(names, (std::vector<std::string>{"id", "title", "username", "url", "notes", "created",
                                               "modified", "has_otp"}));
    for (const char* name : {"id", "title", "username", "url", "notes", "created", "modified"})
        EXPECT_EQ(plain.string_or_empty(name), bank.string_or_empty(name)) << name;
    EXPECT_EQ(*plain.find("has_otp"), core::Value(true));
    const core::Value full = json_of({"show", "Bank", "--json", "--password", "--otp"});
    EXPECT_EQ(full.string_or_empty("password"), "p\\w\n");
    EXPECT_EQ(full.string_or_empty("otp"), core::entry_otp(bank));
    EXPECT_TRUE(json_of({"show", "Mail", "--json", "--otp"}).find("otp")->is_null());

    const core::Value list = json_of({"ls", "--json"});
    ASSERT_EQ(list.as_array().size(), 2u);
    EXPECT_EQ(list.as_array()[0],
              core::parse_json(R"({"id": ")" + bank.string_or_empty("id") +
                               R"(", "title": "Bank", "username": "alice \"a\"", "url": )"
                               R"("https://bank.example", "has_otp": true})"));
    EXPECT_EQ(*list.as_array()[1].find("has_otp"), core::Value(false));
    EXPECT_EQ(json_of({"ls", "nothing", "--json"}), core::Value(core::Array{}));
}

TEST_F(CliTest, ExportsToStandardOutputAndAsBitwardenJsonLoseNothing) {
    make_vault(
        {{"Bank", "alice", "p,w", "https://bank.example", "two\nlines"}, {"Mail", "", "", "", ""}});
    ASSERT_EQ(run({"edit", "Bank", "--otp", "-"}, {MASTER, SEED_B32}).status, 0);
    const core::Value data = load();

    const Result csv = run({"export", "csv", "-", "--yes"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out.rfind("title,username,password,url,notes,otp\r\n", 0), 0u);
    EXPECT_NE(csv.out.find(core::entry_otp(entries_of(data)[0])), std::string::npos);
    EXPECT_EQ(csv.err, "Exported 2 entries to the standard output.\n");
    EXPECT_FALSE(fs::exists("-"));

    const std::string file = (dir.path() / "bitwarden.json").string();
    const Result json = run({"export", "json", file, "--yes"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, "Exported 2 entries to " + file + ".\n");
    const core::Value doc = core::parse_json(read_text(file));
    EXPECT_EQ(*doc.find("encrypted"), core::Value(false));
    const core::Value& login = *doc.find("items")->as_array()[0].find("login");
    EXPECT_EQ(login.string_or_empty("totp"), core::entry_otp(entries_of(data)[0]));

    // Into a new vault and back again: every field; a second time: nothing.
    make_vault({});
    ASSERT_EQ(run({"import", "bitwarden-json", file}).status, 0);
    const core::Value back = load();
    ASSERT_EQ(entries_of(back).size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
        for (const char* name : {"title", "username", "password", "url", "notes", "otp"})
            EXPECT_EQ(entries_of(back)[i].string_or_empty(name),
                      entries_of(data)[i].string_or_empty(name))
                << name;
    const Result again = run({"import", "bitwarden-json", file});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "Added 0 entries from " + file + "; skipped 2 rows.\n");
    EXPECT_EQ(again.err,
              "Skipped line 2: already in the vault.\nSkipped line 3: already in the vault.\n");
    EXPECT_EQ(entries_of(load()).size(), 2u);
}

TEST_F(CliTest, ImportSaysWhichRowsCameWithoutTheirSecret) {
    const std::string file = (dir.path() / "keepassxc.csv").string();
    std::ofstream(file) << "Group,Title,Username,Password,URL,Notes,TOTP\n"
                           "Root,Good,u,p,,,key="
                        << SEED_B32
                        << "&step=30&size=6\nRoot,Bad,u,p,,,otpauth://totp/x?secret=" << SEED_B32
                        << "&algorithm=MD5\n";
    const Result r = run({"import", "keepassxc-csv", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Added 2 entries from " + file + "; skipped 0 rows.\n");
    EXPECT_EQ(r.err,
              "Line 3: the TOTP secret cannot be read (the algorithm \"MD5\" is not SHA1, SHA256 "
              "or SHA512); the entry was added without it.\n");
    EXPECT_FALSE(core::entry_otp(entries_of(load())[0]).empty());
    EXPECT_TRUE(core::entry_otp(entries_of(load())[1]).empty());
}

TEST_F(CliTest, TheCommandsLoadNoQt) {
    const Result r = run({"ls"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lockwren::testing::loaded_library_starting("libQt"), "");
}
