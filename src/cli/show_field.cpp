#include "show_field.h"

#include <algorithm>
#include <ostream>

#include "core/entry_rules.h"
#include "terminal_text.h"

namespace lockwren::cli {

const std::vector<std::string_view>& field_names() {
    static const std::vector<std::string_view> names = {
        "id", "title", "username", "password", "url", "notes", "created", "modified", "otp"};
    return names;
}

void check_field_name(const Invocation& inv) {
    const std::string* name = inv.value("field");
    if (!name) return;
    const auto& names = field_names();
    if (std::find(names.begin(), names.end(), *name) != names.end()) return;
    std::string list;
    for (std::string_view n : names) list += (list.empty() ? "" : ", ") + std::string(n);
    throw UsageError("unknown field '" + *name + "'; one of " + list, inv.command);
}

void print_field(Context& c, const core::Value& entry, std::string_view name) {
    const std::string& value = name == "otp" ? core::entry_otp(entry) : entry.string_or_empty(name);
    std::ostream& out = c.console.out();
    if (c.console.out_is_terminal()) {
        out << escape_controls(value, Escape::keep_breaks) << '\n';
        return;
    }
    out.write(value.data(), static_cast<std::streamsize>(value.size()));
}

}  // namespace lockwren::cli
