#include "arguments.h"

#include <algorithm>

namespace lockwren::cli {

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

const std::string* Invocation::value(std::string_view option) const {
    const auto it = options.find(option);
    return it == options.end() ? nullptr : &it->second;
}

std::string find_command_name(const std::vector<std::string>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--vault") {
            ++i;
            continue;
        }
        if (w == "--") return i + 1 < words.size() ? words[i + 1] : std::string();
        if (w.size() > 1 && w[0] == '-') continue;
        return w;
    }
    return {};
}

Invocation parse_invocation(const std::vector<std::string>& words,
                            const std::vector<OptionSpec>& options) {
    Invocation inv;
    bool options_end = false;
    bool command_seen = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (options_end || w.size() < 2 || w[0] != '-') {
            if (!command_seen) {
                inv.command = w;
                command_seen = true;
            } else {
                inv.args.push_back(w);
            }
            continue;
        }
        if (w == "--") {
            options_end = true;
            continue;
        }
        if (w == "--help" || w == "-h") {
            inv.help = true;
            continue;
        }
        if (w.rfind("--", 0) != 0) throw UsageError("unknown option '" + w + "'", inv.command);
        const auto eq = w.find('=');
        const std::string name = w.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        std::optional<std::string> inline_value;
        if (eq != std::string::npos) inline_value = w.substr(eq + 1);

        if (name == "vault") {
            if (inline_value) {
                inv.vault = *inline_value;
            } else if (i + 1 < words.size()) {
                inv.vault = words[++i];
            } else {
                throw UsageError("--vault needs a PATH", inv.command);
            }
            if (inv.vault->empty()) throw UsageError("--vault needs a PATH", inv.command);
            continue;
        }
        const auto option = std::find_if(options.begin(), options.end(),
                                         [&](const OptionSpec& o) { return o.name == name; });
        if (option == options.end()) {
            throw UsageError(inv.command.empty()
                                 ? "unknown option '--" + name + "'"
                                 : "'" + inv.command + "' has no option '--" + name + "'",
                             inv.command);
        }
        if (inv.has(name)) throw UsageError("--" + name + " is given twice", inv.command);
        std::string value;
        switch (option->kind) {
            case OptionKind::flag:
                if (inline_value) throw UsageError("--" + name + " takes no value", inv.command);
                break;
            case OptionKind::value:
                if (inline_value) {
                    value = *inline_value;
                } else if (i + 1 < words.size()) {
                    value = words[++i];
                } else {
                    throw UsageError("--" + name + " needs " + std::string(option->value_name),
                                     inv.command);
                }
                break;
            case OptionKind::optional_number:
                if (inline_value) {
                    value = *inline_value;
                } else if (i + 1 < words.size() && all_digits(words[i + 1])) {
                    value = words[++i];
                }
                break;
        }
        inv.options.emplace(name, std::move(value));
    }
    return inv;
}

}  // namespace lockwren::cli
