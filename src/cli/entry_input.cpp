#include "entry_input.h"

#include "core/otp.h"
#include "core/secure.h"
#include "core/text_rules.h"
#include "core/transfer/import.h"
#include "open_vault.h"

namespace lockwren::cli {

namespace {

bool notes_from_input(const Invocation& inv) {
    const std::string* notes = inv.value("notes");
    return notes && *notes == "-";
}

}  // namespace

bool reads_secret_options(const Invocation& inv) {
    return inv.has("otp") || inv.has("no-otp");
}

void check_secret_options(const Invocation& inv) {
    if (inv.has("otp") && inv.has("no-otp"))
        throw UsageError("--otp and --no-otp exclude each other", inv.command);
    if (const std::string* o = inv.value("otp"); o && *o != "-") {
        throw UsageError(
            "--otp takes only '-' (standard input): a secret on the command line is visible to "
            "other users",
            inv.command);
    }
}

void read_secret_options(Context& c, core::EntryFields& fields) {
    const Invocation& inv = c.inv;
    if (inv.has("no-otp")) fields.otp = std::string();
    if (inv.has("otp")) {
        core::SecretString text(ask(c.console, "TOTP secret or otpauth URI: ", true,
                                    "No TOTP secret was given on standard input."));
        try {
            fields.otp =
                core::otp::totp_uri_from_text(text.str(), core::trim_white_space(fields.title));
        } catch (const core::otp::OtpError& e) {
            throw Failure(std::string("The TOTP secret cannot be read: ") + e.what() + ".");
        }
    }
    if (notes_from_input(inv)) {
        // Every line to the end of the input: notes run over many lines.
        core::SecretString notes;
        core::SecretString line;
        bool first = true;
        while (c.console.read_line(first ? "Notes (end with Ctrl-D): " : "", line.str(), false)) {
            if (!first) notes.str() += '\n';
            notes.str() += line.str();
            core::wipe(line.str());
            first = false;
        }
        if (!core::transfer::valid_utf8(notes.str()))
            throw Failure("The notes given on standard input are not UTF-8 text.");
        core::wipe(fields.notes);
        fields.notes = notes.str();
    }
}

}  // namespace lockwren::cli
