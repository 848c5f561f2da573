#include "terminal_text.h"

#include "core/text_rules.h"

namespace lockwren::cli {

namespace {

constexpr char HEX[] = "0123456789abcdef";

void hex_escape(std::string& out, char kind, unsigned value, int digits) {
    out += '\\';
    out += kind;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += HEX[(value >> shift) & 0xF];
}

bool is_plain(unsigned char c) {
    return c >= 0x20 && c < 0x7F && c != '\\';
}

}  // namespace

std::string escape_controls(std::string_view s, Escape how) {
    std::string out;
    out.reserve(s.size());
    append_escaped(out, s, how);
    return out;
}

void append_escaped(std::string& out, std::string_view s, Escape how) {
    const bool all = how == Escape::all;
    for (std::size_t i = 0; i < s.size();) {
        // Titles, names and addresses are mostly printable ASCII, which goes
        // out as it is: taken a run at a time.
        std::size_t plain = i;
        while (plain < s.size() && is_plain(static_cast<unsigned char>(s[plain]))) ++plain;
        if (plain != i) {
            out.append(s.substr(i, plain - i));
            i = plain;
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = core::utf8_sequence_length(s, i);
        if (n == 0) {
            hex_escape(out, 'x', c, 2);
            ++i;
            continue;
        }
        if (n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            hex_escape(out, 'u', static_cast<unsigned char>(s[i + 1]), 4);  // C1: U+0080-U+009F
        } else if (n > 1) {
            out.append(s.substr(i, n));
        } else if (c == '\\') {
            out += all ? "\\\\" : "\\";
        } else if (c == '\n') {
            out += all ? "\\n" : "\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            hex_escape(out, 'x', c, 2);
        } else {
            out += static_cast<char>(c);
        }
        i += n;
    }
}

}  // namespace lockwren::cli
