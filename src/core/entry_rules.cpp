/*
 * Normalises what was typed or imported before it is stored, and reads or changes the key URI
 * inside an entry. Text that gets replaced or removed here is wiped first.
 */
#include "core/entry_rules.h"

#include <algorithm>

#include "core/otp.h"
#include "core/secure.h"
#include "core/text_rules.h"

namespace lockwren::core {

std::string with_lf_breaks(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out += '\n';
            // The LF of a CR LF is skipped, so "a\r\n\rb" becomes "a\n\nb".
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool finish_entry_fields(EntryFields& fields) {
    // Trimmed into a local, so that a refusal leaves the fields untouched.
    std::string title = trim_white_space(fields.title);
    if (title.empty()) return false;
    wipe(fields.title);
    fields.title = std::move(title);
    std::string notes = without_trailing_line_breaks(fields.notes);
    wipe(fields.notes);
    fields.notes = std::move(notes);
    return true;
}

const std::string& entry_otp(const Value& entry) {
    return entry.string_or_empty(otp::OTP_MEMBER);
}

void set_entry_otp(Value& entry, const std::optional<std::string>& uri) {
    if (!uri) return;
    if (!uri->empty()) {
        entry.set(otp::OTP_MEMBER, Value(*uri));
        return;
    }
    Object& members = entry.as_object();
    const auto it = std::find_if(members.begin(), members.end(),
                                 [](const Member& m) { return m.first == otp::OTP_MEMBER; });
    if (it == members.end()) return;
    // Wiped before the erase, which moves the later members down over it in their order.
    it->second.wipe();
    members.erase(it);
}

}  // namespace lockwren::core
