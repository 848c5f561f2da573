#include "core/json_value.h"

#include <openssl/crypto.h>

#include <nlohmann/json.hpp>
#include <unordered_map>

namespace lockwren::core {

namespace {

void wipe_string(std::string& s) noexcept {
    if (s.capacity() > 0) OPENSSL_cleanse(s.data(), s.capacity());
    s.clear();
}

// Nesting deeper than this is no vault; refusing it keeps the recursive
// writer and destructor far from the end of the stack.
constexpr std::size_t MAX_DEPTH = 256;

class Builder {
public:
    using json = nlohmann::json;

    bool null() { return put(Value()); }
    bool boolean(bool b) { return put(Value(b)); }
    bool number_integer(json::number_integer_t n) { return put(Value(Number{std::to_string(n)})); }
    bool number_unsigned(json::number_unsigned_t n) {
        return put(Value(Number{std::to_string(n)}));
    }
    bool number_float(json::number_float_t, const json::string_t& text) {
        // The lexer writes the locale's decimal point into the token; JSON's is '.'.
        std::string t = text;
        for (char& c : t) {
            if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == 'e' || c == 'E')) c = '.';
        }
        return put(Value(Number{std::move(t)}));
    }
    bool string(json::string_t& s) {
        Value v(std::move(s));
        wipe_string(s);
        return put(std::move(v));
    }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Value(Object{})); }
    bool key(json::string_t& k) {
        Frame& f = stack_.back();
        auto& obj = f.value.as_object();
        auto it = f.index.find(k);
        if (it != f.index.end()) {
            f.pending_slot = it->second;
        } else {
            f.index.emplace(k, obj.size());
            f.pending_slot = obj.size();
            obj.emplace_back(k, Value());
        }
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Value(Array{})); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        error_ = "invalid JSON at byte " + std::to_string(position > 0 ? position - 1 : 0);
        return false;
    }

    Value take() { return std::move(root_); }
    const std::string& error() const { return error_; }

private:
    struct Frame {
        Value value;
        std::unordered_map<std::string, std::size_t> index;
        std::size_t pending_slot = 0;
    };

    bool open(Value v) {
        if (stack_.size() >= MAX_DEPTH) {
            error_ = "nesting deeper than " + std::to_string(MAX_DEPTH) + " levels";
            return false;
        }
        stack_.push_back(Frame{std::move(v), {}, 0});
        return true;
    }
    bool close() {
        Value v = std::move(stack_.back().value);
        stack_.pop_back();
        return put(std::move(v));
    }
    bool put(Value v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return true;
        }
        Frame& f = stack_.back();
        if (f.value.is_array()) {
            f.value.as_array().push_back(std::move(v));
        } else {
            f.value.as_object()[f.pending_slot].second = std::move(v);
        }
        return true;
    }

    std::vector<Frame> stack_;
    Value root_;
    std::string error_;
};

const char HEX[] = "0123456789abcdef";

void write_string(const std::string& s, std::string& out) {
    out += '"';
    std::size_t run = 0;  // start of the pending run of bytes copied unchanged
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s, run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 0xF];
        }
    }
    out.append(s, run, s.size() - run);
    out += '"';
}

}  // namespace

Value::Value(Value&& o) noexcept : v_(std::move(o.v_)) { o.wipe(); }

Value& Value::operator=(Value&& o) noexcept {
    if (this != &o) {
        wipe();
        v_ = std::move(o.v_);
        o.wipe();
    }
    return *this;
}

Value::~Value() { wipe(); }

void Value::wipe() noexcept {
    if (auto* s = std::get_if<std::string>(&v_)) {
        wipe_string(*s);
    } else if (auto* n = std::get_if<Number>(&v_)) {
        wipe_string(n->text);
    } else if (auto* a = std::get_if<Array>(&v_)) {
        for (Value& e : *a) e.wipe();
    } else if (auto* obj = std::get_if<Object>(&v_)) {
        for (Member& m : *obj) {
            wipe_string(m.first);
            m.second.wipe();
        }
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

bool operator==(const Number& a, const Number& b) { return a.text == b.text; }
bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

Value parse_json(std::string_view text) {
    Builder builder;
    const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                              nlohmann::json::input_format_t::json, true);
    if (!ok) throw JsonParseError(builder.error().empty() ? "invalid JSON" : builder.error());
    return builder.take();
}

void write_json(const Value& v, std::string& out) {
    if (v.is_null()) {
        out += "null";
    } else if (v.is_bool()) {
        out += v.as_bool() ? "true" : "false";
    } else if (v.is_number()) {
        out += v.as_number().text;
    } else if (v.is_string()) {
        write_string(v.as_string(), out);
    } else if (v.is_array()) {
        out += '[';
        bool first = true;
        for (const Value& e : v.as_array()) {
            if (!first) out += ", ";
            first = false;
            write_json(e, out);
        }
        out += ']';
    } else {
        out += '{';
        bool first = true;
        for (const Member& m : v.as_object()) {
            if (!first) out += ", ";
            first = false;
            write_string(m.first, out);
            out += ": ";
            write_json(m.second, out);
        }
        out += '}';
    }
}

std::string to_json(const Value& v) {
    std::string out;
    write_json(v, out);
    return out;
}

}  // namespace lockwren::core
