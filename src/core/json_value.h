// The vault document in memory: a JSON value that keeps key order, unknown
// members and the exact text of every number it was read with.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"

namespace lockwren::core {

class Value;
class JsonReader;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

// Numbers are kept as their JSON text, so a 30-digit integer or a decimal
// written by other software goes back to the file exactly as it came.
struct Number {
    std::string text;
};

class Value {
  public:
    Value() = default;  // null
    Value(bool b) : v_(b) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Number n) : v_(std::move(n)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}
    static Value integer(std::int64_t n) { return Value(Number{std::to_string(n)}); }

    Value(const Value&) = default;
    Value& operator=(const Value&) = default;
    Value(Value&& o) noexcept;
    Value& operator=(Value&& o) noexcept;
    ~Value();

    bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
    bool is_bool() const { return std::holds_alternative<bool>(v_); }
    bool is_number() const { return std::holds_alternative<Number>(v_); }
    bool is_string() const { return std::holds_alternative<std::string>(v_); }
    bool is_array() const { return std::holds_alternative<Array>(v_); }
    bool is_object() const { return std::holds_alternative<Object>(v_); }

    bool as_bool() const { return std::get<bool>(v_); }
    const Number& as_number() const { return std::get<Number>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    std::string& as_string() { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    // Object access; find returns nullptr when the member is missing or this is
    // not an object.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // Sets a member in place, or appends it at the end when it is missing.
    void set(std::string_view key, Value v);
    // The member as text; "" when it is missing or not a string.
    const std::string& string_or_empty(std::string_view key) const;

    friend bool operator==(const Value& a, const Value& b);

    // Overwrites every string, key and number this value holds, then drops them.
    void wipe() noexcept;

  private:
    friend class JsonReader;

    // A moved-from string keeps its bytes when they lived inside the string
    // object itself (short strings); those are cleared here.
    void forget_moved() noexcept;

    std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

bool operator==(const Number& a, const Number& b);

class JsonParseError : public Error {
  public:
    explicit JsonParseError(const std::string& detail) : Error(ErrorKind::not_json, detail) {}
};

// A document takes about three times its text in small heap blocks, and a
// session keeps a second copy. Fresh heap comes a page at a time, and a page
// fault costs more than reading the entry in it: for a large text the heap's
// new top is advised for huge pages first, so that the file's bytes, the
// plaintext and the document take a few faults. parse_json does it itself;
// readers call it before they allocate the text.
void prepare_heap_for_document(std::size_t text_size);

// Nesting deeper than this is no vault, nor any other file the program reads
// (an import); refusing it keeps recursive writers, wipers and destructors
// far from the end of the stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 256;

// Parses UTF-8 JSON text. A key given twice in one object keeps its first
// place and its last value. Throws JsonParseError.
Value parse_json(std::string_view text);

// Writes the compact form used in vault files: ", " and ": " separators,
// non-ASCII written raw, only '"', '\\' and U+0000..U+001F escaped.
void write_json(const Value& v, std::string& out);
std::string to_json(const Value& v);
// The same text written to memory the caller sized with json_size, so that a
// save can write the plaintext straight where it is encrypted. Returns the end.
std::size_t json_size(const Value& v);
char* write_json(const Value& v, char* out);

}  // namespace lockwren::core
