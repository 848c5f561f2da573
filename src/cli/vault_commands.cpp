// passwd, import and export: the vault as a whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ostream>

#include "commands.h"
#include "core/entry_rules.h"
#include "core/error_words.h"
#include "core/os_error.h"
#include "core/secure.h"
#include "core/texts.h"
#include "core/transfer/export.h"
#include "core/transfer/import.h"
#include "open_vault.h"
#include "terminal_text.h"

namespace lockwren::cli {

namespace {

namespace transfer = core::transfer;

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// A new master password and its confirmation, as init and passwd ask them.
struct NewPassword {
    core::SecretString fresh, again;
};

NewPassword ask_new_password(Console& console) {
    return {core::SecretString(ask(console, "New master password: ", true,
                                   "No new master password was given on standard input.")),
            core::SecretString(ask(console, "Confirm password: ", true,
                                   "No confirmation was given on standard input."))};
}

void refuse_unless_ok(core::CreateCheck check) {
    switch (check) {
        case core::CreateCheck::too_short:
            throw Failure(std::string(core::texts::PASSWORD_TOO_SHORT));
        case core::CreateCheck::mismatch:
            throw Failure(std::string(core::texts::PASSWORDS_DIFFER));
        case core::CreateCheck::ok:
            break;
    }
}

}  // namespace

int run_init(Context& c) {
    core::Session session(c.vault_path, c.costs);
    // Something there already: say so before asking for a password.
    if (session.vault_exists()) throw Failure(std::string(core::texts::VAULT_NOT_REPLACED));
    const NewPassword password = ask_new_password(c.console);
    core::CreateCheck check;
    try {
        check = session.create(password.fresh.str(), password.again.str());
    } catch (const core::Error&) {
        throw Failure(core::user_message(core::Action::create, std::current_exception()));
    }
    refuse_unless_ok(check);
    c.console.out() << "Created an empty vault at " << c.vault_path << ".\n";
    return 0;
}

int run_passwd(Context& c) {
    OpenVault vault(c);
    core::Session& s = vault.session();
    const NewPassword password = ask_new_password(c.console);
    refuse_unless_ok(core::check_new_master_password(password.fresh.str(), password.again.str()));
    s.change_master_password(password.fresh.str());
    vault.save();
    c.console.out() << "The master password is changed.\n";
    return 0;
}

int run_import(Context& c) {
    const std::string& format_name = c.inv.args[0];
    const std::string& file = c.inv.args[1];
    const auto format = transfer::format_from_name(format_name);
    if (!format) {
        std::string names;
        for (std::string_view n : transfer::format_names())
            names += (names.empty() ? "" : ", ") + std::string(n);
        throw UsageError("unknown format '" + format_name + "'; one of " + names, c.inv.command);
    }
    // The file is read and checked before the master password is asked for.
    core::SecretString bytes;
    try {
        bytes.str() = transfer::read_import_file(file);
    } catch (const core::OsError& e) {
        throw Failure(std::string("Could not read the file to import: ") + e.what());
    } catch (const transfer::ImportError& e) {
        throw Failure(e.what());
    }
    transfer::ImportBatch batch;
    try {
        batch = transfer::read_import(*format, bytes.str());
    } catch (const transfer::ImportError& e) {
        throw Failure(e.what());
    }

    OpenVault vault(c);
    const transfer::ImportResult result =
        transfer::add_to_session(vault.session(), std::move(batch));
    if (result.added > 0) vault.save();
    std::ostream& err = c.console.err();
    // One report in line order: the rows left out, and those added without
    // their two-factor secret.
    std::size_t i = 0, j = 0;
    while (i < result.skipped.size() || j < result.without_otp.size()) {
        const bool skipped =
            j == result.without_otp.size() ||
            (i < result.skipped.size() && result.skipped[i].line <= result.without_otp[j].line);
        if (skipped) {
            const transfer::SkippedRow& row = result.skipped[i++];
            err << "Skipped line " << row.line << ": " << escape_controls(row.reason, Escape::all)
                << ".\n";
        } else {
            const transfer::SkippedRow& row = result.without_otp[j++];
            err << "Line " << row.line << ": the TOTP secret cannot be read ("
                << escape_controls(row.reason, Escape::all)
                << "); the entry was added without it.\n";
        }
    }
    const std::size_t added = result.added;
    c.console.out() << "Added " << added << (added == 1 ? " entry" : " entries") << " from " << file
                    << "; skipped " << result.skipped.size()
                    << (result.skipped.size() == 1 ? " row" : " rows") << ".\n";
    return 0;
}

int run_export(Context& c) {
    const std::string& format = c.inv.args[0];
    if (format != "csv" && format != "json")
        throw UsageError("unknown export format '" + format + "'; csv or json", c.inv.command);
    const std::string& file = c.inv.args[1];
    // "-" is standard output, for a pipe into another program: no file holds
    // the passwords then, not even for a moment.
    const bool to_output = file == "-";
    if (!to_output && same_file(file, c.vault_path))
        throw Failure("That file is the vault itself; choose another file for the export.");
    OpenVault vault(c);
    const std::string where = to_output ? "the standard output" : file;
    if (!c.inv.has("yes") &&
        !confirmed(c.console, "The export is not encrypted: anyone who can read " + where +
                                  " can read every password in it. Write it?"))
        throw Failure("Nothing was exported.");
    const core::Value& data = vault.session().data();
    core::SecretString text(format == "csv" ? transfer::entries_to_csv(data)
                                            : transfer::entries_to_bitwarden_json(data));
    const std::size_t n = vault.session().size();
    const std::string done =
        "Exported " + std::to_string(n) + (n == 1 ? " entry" : " entries") + " to " + where + ".\n";
    if (to_output) {
        c.console.out().write(text.str().data(), static_cast<std::streamsize>(text.str().size()));
        c.console.out().flush();
        if (!c.console.out()) throw Failure("Could not write the export to the standard output.");
        // The report stays out of the data.
        c.console.err() << done;
        return 0;
    }
    try {
        transfer::write_private_file(file, text.str());
    } catch (const core::OsError& e) {
        throw Failure(std::string("Could not write the export file: ") + e.what());
    }
    c.console.out() << done;
    return 0;
}

}  // namespace lockwren::cli
