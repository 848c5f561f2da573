#include <algorithm>

#include "commands.h"
#include "core/transfer/import.h"

namespace lockwren::cli {

namespace {

const std::vector<OptionSpec> ENTRY_FIELD_OPTIONS = {
    {"title", OptionKind::value, "TEXT", "the title; white space around it is removed"},
    {"username", OptionKind::value, "TEXT", "the username"},
    {"url", OptionKind::value, "TEXT", "the URL"},
    {"notes", OptionKind::value, "TEXT",
     "the notes; line breaks at their end are removed. '-' reads them from standard input, to "
     "its end, after every other secret (notes often hold recovery codes)"},
    {"password", OptionKind::value, "-",
     "read the password from standard input (a password is never taken from the command line, "
     "where other users could see it)"},
    {"generate", OptionKind::optional_number, "[N]",
     "a new password from the generator, N characters long (20 without N)"},
    {"otp", OptionKind::value, "-",
     "read a TOTP secret from standard input: an otpauth://totp/ URI, a base32 secret or "
     "KeeOTP's key=...&step=...&size=... (never from the command line)"},
};

// Edit alone can take a secret away.
std::vector<OptionSpec> edit_options() {
    std::vector<OptionSpec> options = ENTRY_FIELD_OPTIONS;
    options.push_back({"no-otp", OptionKind::flag, "", "remove the entry's TOTP secret"});
    return options;
}

// The formats' lines come from the import table itself, so that a new format
// is described where it is added.
std::string_view import_details() {
    static const std::string text = [] {
        std::string t = "FORMAT is one of:\n";
        for (const core::transfer::ImportFormat& f : core::transfer::import_formats()) {
            std::string name = "  " + std::string(f.name);
            name.resize(18, ' ');
            t += name + std::string(f.help) + "\n";
        }
        t += "Each login becomes a new entry, under the entry dialog's rules; an entry without a\n"
             "title is named after its URL's host. A login equal to an entry the vault already\n"
             "holds (title, username, password, URL, notes and TOTP secret) is not added again.\n"
             "TOTP secrets (KeePassXC's TOTP column, Bitwarden's login_totp and login.totp, the\n"
             "csv format's otp column) are kept as otpauth URIs; a secret that cannot be read is\n"
             "reported, and its entry added without it. Every row that is not added is reported\n"
             "on standard error with its line and the reason. The vault is saved once, at the\n"
             "end.\n"
             "A file larger than " +
             std::to_string(core::transfer::MAX_IMPORT_BYTES / (1024 * 1024)) + " MiB is refused.";
        return t;
    }();
    return text;
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
    static const std::vector<CommandSpec> table = {
        {"ls",
         "[QUERY]",
         "list the entries, or those the search finds for QUERY",
         "Prints the title, username and URL of each entry the window's search would show for\n"
         "QUERY (white space around it removed, compared without regard to letter case with\n"
         "title, username and URL), one entry a line, tab-separated, in the vault's order.\n"
         "Inside a field, a backslash is written \\\\, a tab \\t, a line feed \\n and a carriage\n"
         "return \\r; every other control character (U+0000-U+001F, U+007F-U+009F) as \\x and\n"
         "two hex digits or \\u and four (\\x1b, \\u009b), and a byte that is not UTF-8 as \\xHH,\n"
         "whether the output is a terminal or not.\n"
         "With --json, one JSON document instead (UTF-8, every field exact): an array with one\n"
         "object per entry, its members \"id\", \"title\", \"username\", \"url\" (strings) and\n"
         "\"has_otp\" (true or false).",
         0,
         1,
         {{"json", OptionKind::flag, "", "write one JSON document"}},
         run_ls},
        {"show",
         "ENTRY",
         "show one entry's fields",
         "ENTRY is an entry's id, or its title exactly as stored. A title that several entries\n"
         "share is an error that lists their ids. The password is shown only with --password.\n"
         "On a terminal, control characters in a field are shown escaped as for ls (line\n"
         "breaks in the notes stay); into a pipe or a file every field is written exactly.\n"
         "The last line says whether the entry has a TOTP secret; its URI is shown only with\n"
         "--otp.\n"
         "--field NAME prints that one field and nothing else: into a pipe or a file its\n"
         "bytes exactly, with no line break after them. NAME is one of id, title, username,\n"
         "password, url, notes, created, modified, otp (the TOTP URI, or nothing).\n"
         "--json writes one JSON document (UTF-8, every field exact): an object with the\n"
         "string members \"id\", \"title\", \"username\", \"password\" (only with --password),\n"
         "\"url\", \"notes\", \"created\", \"modified\", \"has_otp\" (true or false), and \"otp\"\n"
         "(only with --otp: the URI, or null).",
         1,
         1,
         {{"password", OptionKind::flag, "", "show the password too"},
          {"otp", OptionKind::flag, "", "show the TOTP secret's otpauth URI too"},
          {"field", OptionKind::value, "NAME", "print only this field, exactly"},
          {"json", OptionKind::flag, "", "write one JSON document"}},
         run_show},
        {"add", "--title TEXT [OPTIONS]", "add an entry",
         "Adds an entry with the entry dialog's rules and saves the vault. The title is\n"
         "required. With --password -, the password is read after the master password: typed\n"
         "without echo on a terminal, or the next line of standard input. --otp - reads the\n"
         "TOTP secret the same way, after the password; --notes - then takes the rest of\n"
         "standard input as the notes.",
         0, 0, ENTRY_FIELD_OPTIONS, run_add},
        {"edit", "ENTRY [OPTIONS]", "change fields of an entry",
         "Changes the fields given, keeps the others, renews the entry's modification time\n"
         "and saves the vault. ENTRY is an id or an exact title, as for show. Secrets are read\n"
         "from standard input as for add; --no-otp removes the TOTP secret.",
         1, 1, edit_options(), run_edit},
        {"rm",
         "ENTRY [--yes]",
         "delete an entry",
         "Deletes the entry after a question (answered on the terminal, or by the next line of\n"
         "standard input), and saves the vault. ENTRY is an id or an exact title, as for show.",
         1,
         1,
         {{"yes", OptionKind::flag, "", "delete without asking"}},
         run_rm},
        {"generate",
         "[LENGTH]",
         "print a new random password",
         "Prints a password from the program's generator: LENGTH characters (20 by default,\n"
         "at least 4), with at least one upper-case letter, lower-case letter, digit and\n"
         "symbol, and no look-alike characters. Needs no vault.",
         0,
         1,
         {},
         run_generate,
         false},
        {"init",
         "",
         "create a new, empty vault",
         "Creates an empty vault beside the program, or at the path --vault names, after\n"
         "asking for its master password twice; the rules of the window's create screen\n"
         "hold (at least 8 characters). Nothing that exists at the path is ever replaced.",
         0,
         0,
         {},
         run_init},
        {"passwd",
         "",
         "change the master password",
         "Asks for the master password, then for the new one twice. The new one follows the\n"
         "rules of the create screen (at least 8 characters). The vault is then encrypted\n"
         "again under the new password with the default key-derivation costs and saved.",
         0,
         0,
         {},
         run_passwd},
        {"import",
         "FORMAT FILE",
         "add the entries of another manager's export",
         import_details(),
         2,
         2,
         {},
         run_import},
        {"export",
         "csv|json FILE [--yes]",
         "write the entries to a file, unencrypted",
         "csv writes every entry as CSV with the header title,username,password,url,notes,otp\n"
         "(RFC 4180, UTF-8, CRLF line ends); otp is the TOTP secret's otpauth URI, or empty.\n"
         "json writes Bitwarden's unencrypted JSON export layout, which Bitwarden's import\n"
         "reads: one login per entry with its name, username, password, URL, notes and TOTP.\n"
         "The file is not encrypted, so it asks first unless --yes is given. The file is\n"
         "written in one piece, readable by its owner only (mode 0600), and replaces an\n"
         "existing file of that name. FILE - writes to standard output instead, and the\n"
         "report to standard error.",
         2,
         2,
         {{"yes", OptionKind::flag, "", "write without asking"}},
         run_export},
        {"totp",
         "ENTRY",
         "print an entry's current TOTP code",
         "Prints the entry's current two-factor code, as its otpauth URI says (SHA-1, SHA-256\n"
         "or SHA-512, 6 to 8 digits, any period), from the computer's clock; on a terminal\n"
         "also how many seconds it stays valid. ENTRY is an id or an exact title, as for show.",
         1,
         1,
         {},
         run_totp},
    };
    return table;
}

const CommandSpec* find_command(std::string_view name) {
    const auto& table = command_table();
    const auto it = std::find_if(table.begin(), table.end(),
                                 [&](const CommandSpec& c) { return c.name == name; });
    return it == table.end() ? nullptr : &*it;
}

}  // namespace lockwren::cli
