#include "core/json_value.h"

#include <locale.h>
#include <openssl/crypto.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <tuple>
#include <unordered_map>

#include "core/secure.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* ptr);
}

namespace lockwren::core {

// The byte scans read eight bytes as one word, the first in the lowest bits.
static_assert(std::endian::native == std::endian::little);

namespace {

void wipe_string(std::string& s) noexcept {
    if (s.capacity() > 0) OPENSSL_cleanse(s.data(), s.capacity());
    s.clear();
}

// True when the characters live inside the string object (the short-string
// buffer): a move copies them out and leaves them behind.
bool is_inline(const std::string& s) noexcept {
    const auto data = reinterpret_cast<std::uintptr_t>(s.data());
    const auto self = reinterpret_cast<std::uintptr_t>(&s);
    return data >= self && data < self + sizeof(std::string);
}

constexpr std::size_t MAX_DEPTH = MAX_JSON_DEPTH;

}  // namespace

// Reads JSON text straight into the document: every value is constructed in
// the slot of its parent that it ends up in, and every string is decoded
// straight into its own allocation, sized exactly when it holds no escape
// (as vault strings almost never do). No token buffer holds a copy of the
// text that would need wiping.
class JsonReader {
  public:
    explicit JsonReader(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}
    ~JsonReader() { wipe_string(scratch_); }

    Value read() {
        // A byte order mark is skipped, as other JSON software writes it.
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
        Value root;
        value(root, 0);
        skip_space();
        if (p_ != end_) fail();
        return root;
    }

  private:
    // Objects up to this size are searched member by member; a hash index
    // costs more than it saves above it.
    static constexpr std::size_t LINEAR_LOOKUP_MAX = 16;
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    // Key hash to member position. Holding hashes rather than keys keeps key
    // text out of memory that nobody would wipe.
    using Index = std::unordered_multimap<std::size_t, std::size_t>;

    [[noreturn]] void fail() const {
        throw JsonParseError("invalid JSON at byte " + std::to_string(p_ - begin_));
    }

    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    void expect(std::string_view word) {
        for (char c : word) {
            if (p_ == end_ || *p_ != c) fail();
            ++p_;
        }
    }

    void value(Value& slot, std::size_t depth) {
        skip_space();
        if (p_ == end_) fail();
        switch (*p_) {
            case '{':
                object(slot, depth);
                return;
            case '[':
                array(slot, depth);
                return;
            case '"': {
                std::string_view raw;
                if (string_token(raw)) {
                    slot.v_.emplace<std::string>(raw);
                } else {
                    decode_into(slot.v_.emplace<std::string>(), raw);
                }
                return;
            }
            case 't':
                expect("true");
                slot.v_.emplace<bool>(true);
                return;
            case 'f':
                expect("false");
                slot.v_.emplace<bool>(false);
                return;
            case 'n':
                expect("null");
                return;
            default:
                number(slot);
        }
    }

    void enter(std::size_t depth) {
        if (depth >= MAX_DEPTH) {
            throw JsonParseError("nesting deeper than " + std::to_string(MAX_DEPTH) + " levels");
        }
        ++p_;
        skip_space();
    }

    void array(Value& slot, std::size_t depth) {
        enter(depth);
        Array& a = slot.v_.emplace<Array>();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return;
        }
        for (;;) {
            value(a.emplace_back(), depth + 1);
            skip_space();
            if (p_ == end_) fail();
            if (*p_ == ']') {
                ++p_;
                return;
            }
            if (*p_ != ',') fail();
            ++p_;
        }
    }

    void object(Value& slot, std::size_t depth) {
        enter(depth);
        Object& obj = slot.v_.emplace<Object>();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return;
        }
        std::unique_ptr<Index> index;
        for (;;) {
            if (p_ == end_ || *p_ != '"') fail();
            std::string_view raw;
            std::string_view key;
            if (string_token(raw)) {
                key = raw;
            } else {
                decode_into(scratch_, raw);
                key = scratch_;
            }
            std::size_t at = find_key(obj, index.get(), key);
            if (at == NONE) {
                // Entries have eight members; growing 1, 2, 4, 8 would move them three times.
                if (obj.capacity() == 0) obj.reserve(8);
                at = obj.size();
                obj.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                                 std::forward_as_tuple());
                if (index) {
                    index->emplace(hash(key), at);
                } else if (obj.size() > LINEAR_LOOKUP_MAX) {
                    index = std::make_unique<Index>();
                    for (std::size_t i = 0; i < obj.size(); ++i) {
                        index->emplace(hash(obj[i].first), i);
                    }
                }
            } else {
                obj[at].second.wipe();  // a repeated key: the earlier value goes
            }
            if (key.data() == scratch_.data()) OPENSSL_cleanse(scratch_.data(), scratch_.size());
            skip_space();
            if (p_ == end_ || *p_ != ':') fail();
            ++p_;
            // The slot stays where it is: members are only added between values.
            value(obj[at].second, depth + 1);
            skip_space();
            if (p_ == end_) fail();
            if (*p_ == '}') {
                ++p_;
                return;
            }
            if (*p_ != ',') fail();
            ++p_;
            skip_space();
        }
    }

    static std::size_t hash(std::string_view s) { return std::hash<std::string_view>{}(s); }

    static std::size_t find_key(const Object& obj, const Index* index, std::string_view k) {
        if (index) {
            const auto [begin, end] = index->equal_range(hash(k));
            for (auto it = begin; it != end; ++it) {
                if (obj[it->second].first == k) return it->second;
            }
            return NONE;
        }
        for (std::size_t i = 0; i < obj.size(); ++i) {
            if (obj[i].first == k) return i;
        }
        return NONE;
    }

    // The high bits of the eight bytes (read little-endian) that are a quote,
    // a backslash, a control character or a byte of a multi-byte character.
    // A borrow can only mark a byte after a true hit, so the lowest mark is
    // exact.
    static std::uint64_t special_bytes(std::uint64_t w) {
        constexpr std::uint64_t ones = 0x0101010101010101ull;
        constexpr std::uint64_t highs = 0x8080808080808080ull;
        const std::uint64_t control = (w - ones * 0x20) & ~w;
        const std::uint64_t q = w ^ (ones * '"');
        const std::uint64_t b = w ^ (ones * '\\');
        return (control | ((q - ones) & ~q) | ((b - ones) & ~b) | w) & highs;
    }

    // The length of the well-formed UTF-8 character at p_ (RFC 3629: no
    // overlong forms, no surrogates, nothing above U+10FFFF), or 0.
    std::size_t utf8_length() const {
        const auto* u = reinterpret_cast<const unsigned char*>(p_);
        const std::size_t left = static_cast<std::size_t>(end_ - p_);
        const unsigned c = u[0];
        const auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
            return i < left && u[i] >= lo && u[i] <= hi;
        };
        if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
            const unsigned hi = c == 0xED ? 0x9F : 0xBF;
            return cont(1, lo, hi) && cont(2) ? 3 : 0;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
            const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
            return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
        }
        return 0;
    }

    // Moves past the string at p_ and gives its text between the quotes.
    // True when that text is the string itself; false when it holds escapes
    // (already checked) that decode_into must resolve.
    bool string_token(std::string_view& raw) {
        ++p_;
        const char* start = p_;
        bool plain = true;
        for (;;) {
            while (end_ - p_ >= 8) {
                std::uint64_t w;
                std::memcpy(&w, p_, 8);
                if (const std::uint64_t hits = special_bytes(w)) {
                    p_ += __builtin_ctzll(hits) / 8;
                    break;
                }
                p_ += 8;
            }
            if (p_ == end_) fail();
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') break;
            if (c < 0x20) fail();
            if (c == '\\') {
                plain = false;
                ++p_;
                if (p_ == end_) fail();
                switch (*p_) {
                    case '"':
                    case '\\':
                    case '/':
                    case 'b':
                    case 'f':
                    case 'n':
                    case 'r':
                    case 't':
                        ++p_;
                        break;
                    case 'u': {
                        ++p_;
                        const unsigned unit = hex4();
                        if (unit >= 0xDC00 && unit <= 0xDFFF) fail();
                        if (unit >= 0xD800 && unit <= 0xDBFF) {
                            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') fail();
                            p_ += 2;
                            const unsigned low = hex4();
                            if (low < 0xDC00 || low > 0xDFFF) fail();
                        }
                        break;
                    }
                    default:
                        fail();
                }
            } else if (c >= 0x80) {
                const std::size_t n = utf8_length();
                if (n == 0) fail();
                p_ += n;
            } else {
                ++p_;
            }
        }
        raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return plain;
    }

    unsigned hex4() {
        if (end_ - p_ < 4) fail();
        unsigned v = 0;
        for (int i = 0; i < 4; ++i, ++p_) {
            const char c = *p_;
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                v |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                v |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                fail();
            }
        }
        return v;
    }

    static unsigned hex_at(const char* p) {
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = p[i];
            v = v << 4 | static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        return v;
    }

    // The text of a string that string_token checked, escapes resolved.
    static void decode_into(std::string& out, std::string_view raw) {
        wipe_string(out);
        // Never longer than the escaped text: one growth at most, no copies left behind.
        out.reserve(raw.size());
        const char* p = raw.data();
        const char* const e = p + raw.size();
        while (p != e) {
            if (*p != '\\') {
                out.push_back(*p++);
                continue;
            }
            const char kind = p[1];
            p += 2;
            switch (kind) {
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    std::uint32_t cp = hex_at(p);
                    p += 4;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (hex_at(p + 2) - 0xDC00);
                        p += 6;
                    }
                    if (cp < 0x80) {
                        out.push_back(static_cast<char>(cp));
                    } else if (cp < 0x800) {
                        out.push_back(static_cast<char>(0xC0 | cp >> 6));
                        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                    } else if (cp < 0x10000) {
                        out.push_back(static_cast<char>(0xE0 | cp >> 12));
                        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                    } else {
                        out.push_back(static_cast<char>(0xF0 | cp >> 18));
                        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
                        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                    }
                    break;
                }
                default:  // '"', '\\' and '/' stand for themselves
                    out.push_back(kind);
            }
        }
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // Kept as its text. Integers of any length are numbers; what no double
    // can hold (1e400) is refused, as other JSON readers refuse it.
    void number(Value& slot) {
        const char* start = p_;
        if (*p_ == '-') ++p_;
        if (p_ == end_ || !digit(*p_)) fail();
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        bool plain_integer = true;
        if (p_ != end_ && *p_ == '.') {
            plain_integer = false;
            ++p_;
            if (p_ == end_ || !digit(*p_)) fail();
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            plain_integer = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !digit(*p_)) fail();
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        const std::string_view text(start, static_cast<std::size_t>(p_ - start));
        // Up to 300 digits no double can overflow.
        if ((!plain_integer || text.size() > 300) && !fits_a_double(text)) {
            p_ = start;
            fail();
        }
        slot.v_.emplace<Number>(Number{std::string(text)});
    }

    static bool fits_a_double(std::string_view text) {
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
        std::string copy(text);
        const double d = c_locale ? strtod_l(copy.c_str(), nullptr, c_locale)
                                  : std::strtod(copy.c_str(), nullptr);
        wipe_string(copy);
        return std::isfinite(d);
    }

    const char* const begin_;
    const char* p_;
    const char* const end_;
    std::string scratch_;  // keys with escapes, decoded
};

namespace {

constexpr std::uint64_t ONES = 0x0101010101010101ull;
constexpr std::uint64_t HIGHS = 0x8080808080808080ull;

bool needs_escape(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == '"' || c == '\\';
}

// The high bits of the eight bytes (read little-endian) that need an escape:
// a control character, '"' or '\\'. The borrows of these tests can only mark
// bytes after a true hit, so the lowest mark is exact.
std::uint64_t bytes_needing_escape(std::uint64_t w) {
    const std::uint64_t control = (w - ONES * 0x20) & ~w;
    const std::uint64_t q = w ^ (ONES * '"');
    const std::uint64_t b = w ^ (ONES * '\\');
    return (control | ((q - ONES) & ~q) | ((b - ONES) & ~b)) & HIGHS;
}

// The first byte in [p, e) that needs an escape, or e. Vault strings are
// almost all plain, so they are passed over eight bytes at a time.
const char* find_escape(const char* p, const char* e) {
    while (e - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (const std::uint64_t hits = bytes_needing_escape(w)) {
            return p + __builtin_ctzll(hits) / 8;
        }
        p += 8;
    }
    while (p != e && !needs_escape(*p)) ++p;
    return p;
}

std::size_t escape_size(char ch) {
    switch (ch) {
        case '"':
        case '\\':
        case '\n':
        case '\r':
        case '\t':
        case '\b':
        case '\f':
            return 2;
        default:
            return 6;
    }
}

const char HEX[] = "0123456789abcdef";

char* write_escape(char ch, char* out) {
    *out++ = '\\';
    switch (ch) {
        case '"':
            *out++ = '"';
            break;
        case '\\':
            *out++ = '\\';
            break;
        case '\n':
            *out++ = 'n';
            break;
        case '\r':
            *out++ = 'r';
            break;
        case '\t':
            *out++ = 't';
            break;
        case '\b':
            *out++ = 'b';
            break;
        case '\f':
            *out++ = 'f';
            break;
        default: {
            const auto c = static_cast<unsigned char>(ch);
            std::memcpy(out, "u00", 3);
            out[3] = HEX[c >> 4];
            out[4] = HEX[c & 0xF];
            out += 5;
        }
    }
    return out;
}

std::size_t string_size(const std::string& s) {
    std::size_t n = s.size() + 2;
    const char* e = s.data() + s.size();
    for (const char* p = find_escape(s.data(), e); p != e; p = find_escape(p + 1, e)) {
        n += escape_size(*p) - 1;
    }
    return n;
}

char* write_string(const std::string& s, char* out) {
    *out++ = '"';
    const char* p = s.data();
    const char* e = p + s.size();
    for (;;) {
        const char* q = find_escape(p, e);
        std::memcpy(out, p, static_cast<std::size_t>(q - p));
        out += q - p;
        if (q == e) break;
        out = write_escape(*q, out);
        p = q + 1;
    }
    *out++ = '"';
    return out;
}

char* put(char* out, std::string_view s) {
    std::memcpy(out, s.data(), s.size());
    return out + s.size();
}

}  // namespace

Value::Value(Value&& o) noexcept : v_(std::move(o.v_)) {
    o.forget_moved();
}

Value& Value::operator=(Value&& o) noexcept {
    if (this != &o) {
        wipe();
        v_ = std::move(o.v_);
        o.forget_moved();
    }
    return *this;
}

Value::~Value() {
    wipe();
}

// Moved-from arrays, objects and long strings hold nothing any more; only a
// short string's bytes stay behind in the object.
void Value::forget_moved() noexcept {
    std::string* s = std::get_if<std::string>(&v_);
    if (!s) {
        if (auto* n = std::get_if<Number>(&v_)) s = &n->text;
    }
    if (s && is_inline(*s)) OPENSSL_cleanse(s->data(), s->capacity());
    v_ = std::monostate{};
}

void Value::wipe() noexcept {
    // Everything here is freed below; where free() overwrites what it takes
    // back, only characters kept inside the string objects need a pass, as
    // this value itself may not live on the heap. A large document is
    // otherwise written over twice at every lock.
    const bool freed_wiped = freed_memory_is_wiped();
    const auto wipe_text = [freed_wiped](std::string& s) noexcept {
        if (!freed_wiped || is_inline(s)) wipe_string(s);
    };
    if (auto* s = std::get_if<std::string>(&v_)) {
        wipe_text(*s);
    } else if (auto* n = std::get_if<Number>(&v_)) {
        wipe_text(n->text);
    } else if (auto* obj = std::get_if<Object>(&v_)) {
        // Member values wipe themselves as they are destroyed below.
        for (Member& m : *obj) wipe_text(m.first);
    }
    v_ = std::monostate{};
}

const Value* Value::find(std::string_view key) const {
    const auto* obj = std::get_if<Object>(&v_);
    if (!obj) return nullptr;
    for (const Member& m : *obj) {
        if (m.first == key) return &m.second;
    }
    return nullptr;
}

Value* Value::find(std::string_view key) {
    return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

void Value::set(std::string_view key, Value v) {
    if (Value* existing = find(key)) {
        *existing = std::move(v);
    } else {
        as_object().emplace_back(std::string(key), std::move(v));
    }
}

const std::string& Value::string_or_empty(std::string_view key) const {
    static const std::string empty;
    const Value* v = find(key);
    return (v && v->is_string()) ? v->as_string() : empty;
}

bool operator==(const Number& a, const Number& b) {
    return a.text == b.text;
}
bool operator==(const Value& a, const Value& b) {
    return a.v_ == b.v_;
}

void prepare_heap_for_document(std::size_t text_size) {
    constexpr std::size_t HUGE_PAGE = 2u << 20;
    constexpr std::size_t WORTH_IT = 256u << 10;
    if (text_size < WORTH_IT || text_size > (64u << 20)) return;
    // glibc's own pair, whoever else wraps malloc and free: it is glibc's heap
    // that is being shaped, the block never holds anything (a wiping free()
    // would fault it all in now, instead of as the document grows), and a
    // failure here is no failure of the caller's.
    const std::size_t bytes = 8 * text_size;
    void* block = __libc_malloc(bytes);
    if (!block) return;
    const auto start = (reinterpret_cast<std::uintptr_t>(block) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(HUGE_PAGE - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    __libc_free(block);
}

Value parse_json(std::string_view text) {
    prepare_heap_for_document(text.size());
    return JsonReader(text).read();
}

std::size_t json_size(const Value& v) {
    if (v.is_null()) return 4;
    if (v.is_bool()) return v.as_bool() ? 4 : 5;
    if (v.is_number()) return v.as_number().text.size();
    if (v.is_string()) return string_size(v.as_string());
    std::size_t n = 2;
    if (v.is_array()) {
        const Array& a = v.as_array();
        for (const Value& e : a) n += json_size(e);
        if (!a.empty()) n += 2 * (a.size() - 1);
    } else {
        const Object& o = v.as_object();
        for (const Member& m : o) n += string_size(m.first) + 2 + json_size(m.second);
        if (!o.empty()) n += 2 * (o.size() - 1);
    }
    return n;
}

char* write_json(const Value& v, char* out) {
    if (v.is_null()) return put(out, "null");
    if (v.is_bool()) return put(out, v.as_bool() ? "true" : "false");
    if (v.is_number()) return put(out, v.as_number().text);
    if (v.is_string()) return write_string(v.as_string(), out);
    if (v.is_array()) {
        *out++ = '[';
        bool first = true;
        for (const Value& e : v.as_array()) {
            if (!first) out = put(out, ", ");
            first = false;
            out = write_json(e, out);
        }
        *out++ = ']';
        return out;
    }
    *out++ = '{';
    bool first = true;
    for (const Member& m : v.as_object()) {
        if (!first) out = put(out, ", ");
        first = false;
        out = write_string(m.first, out);
        out = put(out, ": ");
        out = write_json(m.second, out);
    }
    *out++ = '}';
    return out;
}

void write_json(const Value& v, std::string& out) {
    // Sized first: growing by doubling would copy the text several times and
    // touch twice its size in fresh pages.
    const std::size_t start = out.size();
    const std::size_t n = json_size(v);
    out.resize(start + n);
    write_json(v, out.data() + start);
}

std::string to_json(const Value& v) {
    std::string out;
    write_json(v, out);
    return out;
}

}  // namespace lockwren::core
