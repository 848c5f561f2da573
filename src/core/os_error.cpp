#include "core/os_error.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace lockwren::core {

namespace {

std::string render(int err, const std::optional<std::string>& p1,
                   const std::optional<std::string>& p2) {
    std::string out = "[Errno " + std::to_string(err) + "] " + error_description(err);
    if (p1) {
        out += ": " + quote_path(*p1);
        if (p2) out += " -> " + quote_path(*p2);
    }
    return out;
}

// Decodes one UTF-8 sequence strictly; a byte that does not start a valid
// sequence is returned as the lone surrogate U+DC80..U+DCFF, so that any path
// can be shown without losing a byte.
char32_t next_code_point(const std::string& s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) -> int {
        if (i + k >= s.size()) return -1;
        const auto b = static_cast<unsigned char>(s[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    }
    bool ok = len > 0;
    for (int k = 1; ok && k < len; ++k) {
        const int c = cont(k);
        if (c < 0) {
            ok = false;
        } else {
            cp = (cp << 6) | static_cast<char32_t>(c);
        }
    }
    if (ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
        i += len;
        return cp;
    }
    ++i;
    return 0xDC00 + b0;
}

// Characters assigned after Unicode 14 count as unassigned, so that a path
// reads the same whichever ICU the system carries, and as Python 3.11's repr
// shows it.
constexpr std::uint8_t NEWEST_UNICODE_MAJOR = 14;

bool printable(char32_t cp) {
    if (cp == U' ') return true;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    const auto c = static_cast<UChar32>(cp);
    UVersionInfo age;
    u_charAge(c, age);
    if (age[0] > NEWEST_UNICODE_MAJOR) return false;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return false;
        default:
            return true;
    }
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

OsError::OsError(int err, std::optional<std::string> path, std::optional<std::string> path2)
    : Error(ErrorKind::os, render(err, path, path2)),
      errno_(err),
      path_(std::move(path)),
      path2_(std::move(path2)) {}

std::string error_description(int err) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return text;
}

std::string quote_path(const std::string& path) {
    const bool has_single = path.find('\'') != std::string::npos;
    const bool has_double = path.find('"') != std::string::npos;
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    for (std::size_t i = 0; i < path.size();) {
        const char32_t cp = next_code_point(path, i);
        if (cp == U'\\') {
            out += "\\\\";
        } else if (cp == static_cast<char32_t>(quote)) {
            out += '\\';
            out += quote;
        } else if (cp == U'\t') {
            out += "\\t";
        } else if (cp == U'\n') {
            out += "\\n";
        } else if (cp == U'\r') {
            out += "\\r";
        } else if (cp < 0x20 || cp == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
            out += buf;
        } else if (cp < 0x80 || printable(cp)) {
            append_utf8(out, cp);
        } else {
            char buf[16];
            if (cp <= 0xFF) {
                std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
            } else if (cp <= 0xFFFF) {
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            } else {
                std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
            }
            out += buf;
        }
    }
    out += quote;
    return out;
}

}  // namespace lockwren::core
