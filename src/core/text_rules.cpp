#include "core/text_rules.h"

#include <openssl/crypto.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <string>

#include "core/json_value.h"
#include "core/os_error.h"

namespace lockwren::core {

namespace {

// Titles and user names are secrets too: every intermediate copy is wiped.
class Utf16Buffer {
  public:
    Utf16Buffer() = default;
    Utf16Buffer(const Utf16Buffer&) = delete;
    Utf16Buffer& operator=(const Utf16Buffer&) = delete;
    ~Utf16Buffer() {
        if (s_.capacity() > 0) OPENSSL_cleanse(s_.data(), s_.capacity() * sizeof(char16_t));
    }
    std::u16string& str() { return s_; }

  private:
    std::u16string s_;
};

// ICU reports an undersized buffer by the length it needs: one retry suffices.
template <typename Call>
void fill(Utf16Buffer& out, std::size_t guess, Call call) {
    std::u16string& s = out.str();
    s.resize(guess);
    UErrorCode status = U_ZERO_ERROR;
    int32_t need = call(s.data(), static_cast<int32_t>(s.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        OPENSSL_cleanse(s.data(), s.size() * sizeof(char16_t));
        s.assign(static_cast<std::size_t>(need), u'\0');
        status = U_ZERO_ERROR;
        need = call(s.data(), static_cast<int32_t>(s.size()), &status);
    }
    if (U_FAILURE(status)) {
        if (status == U_MEMORY_ALLOCATION_ERROR) throw OsError(ENOMEM);
        throw std::runtime_error(u_errorName(status));
    }
    s.resize(static_cast<std::size_t>(need));
}

// Next code point of `s` at `i`, which moves past it; a byte that starts no
// valid sequence counts as one character of its own.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto n = static_cast<int32_t>(s.size());
    auto pos = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, n, c);
    i = static_cast<std::size_t>(pos);
    return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

// Letter case is compared by Unicode simple case folding, so "HTTP" and even
// "httpſ" (long s) count as the scheme.
bool starts_with_ignoring_case(std::string_view s, std::string_view ascii_prefix) {
    std::size_t i = 0;
    for (const char want : ascii_prefix) {
        if (i >= s.size()) return false;
        const char32_t c = next_code_point(s, i);
        if (u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT) !=
            static_cast<UChar32>(want)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_trim_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim_white_space(std::string_view utf8) {
    std::size_t begin = utf8.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t at = i;
        if (!is_trim_space(next_code_point(utf8, i))) {
            if (begin == utf8.size()) begin = at;
            end = i;
        }
    }
    return begin < end ? std::string(utf8.substr(begin, end - begin)) : std::string();
}

std::string lower_case(std::string_view utf8) {
    if (utf8.empty()) return {};
    Utf16Buffer wide;
    fill(wide, utf8.size(), [&](UChar* dest, int32_t cap, UErrorCode* status) {
        int32_t len = 0;
        u_strFromUTF8WithSub(dest, cap, &len, utf8.data(), static_cast<int32_t>(utf8.size()),
                             0xFFFD, nullptr, status);
        return len;
    });
    Utf16Buffer lower;
    fill(lower, wide.str().size() + 8, [&](UChar* dest, int32_t cap, UErrorCode* status) {
        // "" is ICU's root locale: no Turkish or Lithuanian special rules.
        return u_strToLower(dest, cap, wide.str().data(), static_cast<int32_t>(wide.str().size()),
                            "", status);
    });
    std::string out;
    int32_t len = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &len, lower.str().data(), static_cast<int32_t>(lower.str().size()),
                &status);
    out.resize(static_cast<std::size_t>(len));
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), len, &len, lower.str().data(), static_cast<int32_t>(lower.str().size()),
                &status);
    if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
    return out;
}

std::size_t code_points(std::string_view utf8) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < utf8.size(); ++n) next_code_point(utf8, i);
    return n;
}

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n >= s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k <= n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return n + 1;
}

std::string without_trailing_line_breaks(std::string_view notes) {
    std::size_t end = notes.size();
    while (end > 0 && notes[end - 1] == '\n') --end;
    return std::string(notes.substr(0, end));
}

std::string match_text(const Value& entry) {
    std::string joined = entry.string_or_empty("title");
    joined += ' ';
    joined += entry.string_or_empty("username");
    joined += ' ';
    joined += entry.string_or_empty("url");
    std::string lowered = lower_case(joined);
    OPENSSL_cleanse(joined.data(), joined.capacity());
    return lowered;
}

std::string search_query(std::string_view typed) {
    std::string trimmed = trim_white_space(typed);
    std::string lowered = lower_case(trimmed);
    OPENSSL_cleanse(trimmed.data(), trimmed.capacity());
    return lowered;
}

bool matches(std::string_view text, std::string_view query) {
    // Both sides are whole UTF-8 sequences, so a byte match is a character match.
    return query.empty() || text.find(query) != std::string_view::npos;
}

std::string browser_address(std::string_view stored_url) {
    std::string url = trim_white_space(stored_url);
    if (url.empty()) return url;
    if (!starts_with_ignoring_case(url, "http://") && !starts_with_ignoring_case(url, "https://")) {
        url.insert(0, "https://");
    }
    return url;
}

}  // namespace lockwren::core
