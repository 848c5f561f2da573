// totp: an entry's current two-factor code.
#include <ctime>
#include <ostream>

#include "commands.h"
#include "core/entry_rules.h"
#include "core/otp.h"
#include "open_vault.h"
#include "terminal_text.h"

namespace lockwren::cli {

int run_totp(Context& c) {
    OpenVault vault(c);
    const core::Session& s = vault.session();
    const core::Value& e = *s.find(resolve_entry(s, c.inv.args[0]));
    const std::string& uri = core::entry_otp(e);
    if (uri.empty())
        throw Failure("The entry \"" + escape_controls(e.string_or_empty("title"), Escape::all) +
                      "\" has no TOTP secret.");
    core::otp::TotpKey key;
    try {
        key = core::otp::read_totp_uri(uri);
    } catch (const core::otp::OtpError& e) {
        throw Failure(std::string("The entry's TOTP secret cannot be read: ") + e.what() + ".");
    }
    const std::int64_t now = std::time(nullptr);
    std::string code = core::otp::totp_code(key, now);
    std::ostream& out = c.console.out();
    out << code;
    // A script reads the code alone; a person also wants to know whether
    // there is time to type it.
    if (c.console.out_is_terminal()) {
        const std::int64_t left = core::otp::seconds_left(key, now);
        out << "  (valid for " << left << (left == 1 ? " more second)" : " more seconds)");
    }
    out << '\n';
    core::wipe(code);
    return 0;
}

}  // namespace lockwren::cli
