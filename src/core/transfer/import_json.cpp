/*
 * Reads a Bitwarden JSON export by going over the text twice. JsonDocument parses it into a tree,
 * refusing text that is not JSON or is nested too deep, and the logins are taken from that tree.
 * ItemLines then follows the parser's events over the same text to learn the line on which each
 * item starts. The two are joined by index: the nth line found is reported for the nth element of
 * "items". String values are wiped as they pass in the second run, and those in the tree when
 * JsonDocument is destroyed.
 */
#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/json_value.h"
#include "core/secure.h"
#include "core/transfer/import_readers.h"

namespace lockwren::core::transfer::detail {

namespace {

using json = nlohmann::json;

// Reads characters for the JSON parser and remembers how far it has got, so
// that an item's line can be told.
struct TrackingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* p;
    // Points to a variable outside the iterator. The parser works on its own copies, so a position
    // kept inside them could not be seen from here.
    const char** seen;

    reference operator*() const { return *p; }
    // Leaves *seen one past the character just consumed, which is where line_now stops counting.
    TrackingIterator& operator++() {
        *seen = ++p;
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const TrackingIterator& o) const { return p == o.p; }
    bool operator!=(const TrackingIterator& o) const { return p != o.p; }
};

// Finds the line on which each element of the top-level "items" array starts.
class ItemLines : public nlohmann::json_sax<json> {
  public:
    // seen must be the same variable that the iterators write to, and must live as long as the
    // parse.
    ItemLines(std::string_view text, const char** seen) : text_(text), seen_(seen) {}

    // Start lines in file order, counted from 1.
    std::vector<std::size_t> lines;

    // Every kind of value goes through value(), so an element that is not an object still takes
    // its place in lines and the later indexes stay in step.
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t& s) override {
        // The string may be a password, and this run needs only its position.
        wipe(s);
        return value();
    }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override {
        // Called before the depth grows, because the object is itself a value of whatever encloses
        // it.
        value();
        ++depth_;
        return true;
    }
    bool key(string_t& k) override {
        // Only keys of the outermost object count; an "items" key inside an item is ignored.
        if (depth_ == 1) in_items_key_ = k == "items";
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        value();
        // For {"items":[{ the depth is 1 when the array opens, then 2, so the item's own brace is
        // met at depth 2 and recorded by value().
        if (depth_ == 1 && in_items_key_) items_open_ = true;
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        // Arrays inside an item close at a greater depth, so only the end of the list itself
        // brings the depth back to 1.
        if (depth_ == 1) items_open_ = false;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // Stops the run without throwing; the lines found so far stay usable.
        return false;
    }

  private:
    bool value() {
        if (items_open_ && depth_ == 2) lines.push_back(line_now());
        return true;
    }

    std::size_t line_now() {
        const char* now = *seen_;
        line_ += std::count(counted_, now, '\n');
        counted_ = now;
        return line_;
    }

    std::string_view text_;
    const char** seen_;
    // Set from text_, which therefore has to stay declared above it.
    const char* counted_ = text_.data();
    std::size_t line_ = 1;
    int depth_ = 0;
    bool in_items_key_ = false;
    bool items_open_ = false;
};

// get_ref reaches the string stored in the tree, so that one is overwritten and not a copy. The
// recursion goes as deep as the tree, which JsonDocument bounds.
void wipe_json(json& j) {
    if (j.is_string()) {
        wipe(j.get_ref<std::string&>());
    } else if (j.is_object()) {
        for (auto& [k, v] : j.items()) wipe_json(v);
    } else if (j.is_array()) {
        for (auto& v : j) wipe_json(v);
    }
}

class JsonDocument {
  public:
    explicit JsonDocument(std::string_view text) {
        // Each object or array opened deeper than the vault's own reader
        // allows ends the parse: the tree, its wipe and its destructor stay
        // shallow.
        bool too_deep = false;
        const json::parser_callback_t bound = [&](int depth, json::parse_event_t event, json&) {
            // The outermost object or array is reported at depth 0, so MAX_JSON_DEPTH levels pass
            // and the next one is refused.
            if ((event == json::parse_event_t::object_start ||
                 event == json::parse_event_t::array_start) &&
                static_cast<std::size_t>(depth) >= MAX_JSON_DEPTH) {
                too_deep = true;
                // Returning false would merely discard this value while the parser read on through
                // it, so an exception is what stops the parse. It is caught below, and too_deep
                // then selects the message.
                throw std::length_error("too deep");
            }
            return true;
        };
        try {
            doc_ = json::parse(text, bound);
        } catch (const std::length_error&) {
        } catch (const json::exception&) {
            // A syntax error, or a number no double holds (out_of_range):
            // the vault's own reader refuses both as not JSON too.
            throw ImportError(std::string("This is not a Bitwarden JSON export: ") +
                              (text.empty() ? "the file is empty." : "the file is not JSON."));
        }
        if (too_deep)
            throw ImportError("This is not a Bitwarden JSON export: it is nested deeper than " +
                              std::to_string(MAX_JSON_DEPTH) + " levels.");
    }
    ~JsonDocument() { wipe_json(doc_); }
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;
    json& get() { return doc_; }

  private:
    json doc_;
};

std::string_view item_kind(const json& type) {
    // A missing type arrives here as null and gets this answer too, as do a string and a fraction.
    if (!type.is_number_integer()) return "an item without a type";
    switch (type.get<long long>()) {
        case 2:
            return "a secure note";
        case 3:
            return "a card";
        case 4:
            return "an identity";
        case 5:
            return "an SSH key";
        default:
            return "an item of an unknown type";
    }
}

// A string member, with null and absence read as "". False when it is of
// another kind.
bool text_member(const json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    // out is left untouched, so it reads as "" only if the caller passes an empty string, as the
    // calls below do.
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = with_lf_breaks(it->get_ref<const std::string&>());
    return true;
}

}  // namespace

ImportBatch read_bitwarden_json(const ImportFormat&, std::string_view text) {
    JsonDocument document(text);
    json& doc = document.get();
    if (!doc.is_object())
        throw ImportError("This is not a Bitwarden JSON export: no \"items\" list.");
    // Tested before "items", so that an encrypted export gets advice on what to do and not a
    // complaint about a missing list.
    if (const auto enc = doc.find("encrypted");
        enc != doc.end() && enc->is_boolean() && enc->get<bool>())
        throw ImportError(
            "This Bitwarden export is encrypted; export the vault again as unencrypted JSON.");
    const auto items = doc.find("items");
    if (items == doc.end() || !items->is_array())
        throw ImportError("This is not a Bitwarden JSON export: no \"items\" list.");

    // Starts at the beginning of the text, the same place where ItemLines starts counting.
    const char* seen = text.data();
    ItemLines lines(text, &seen);
    json::sax_parse(TrackingIterator{text.data(), &seen},
                    TrackingIterator{text.data() + text.size(), &seen}, &lines);

    ImportBatch batch;
    for (std::size_t i = 0; i < items->size(); ++i) {
        const json& item = (*items)[i];
        const std::size_t line = i < lines.lines.size() ? lines.lines[i] : 0;
        if (!item.is_object()) {
            batch.skipped.push_back({line, "not an item"});
            continue;
        }
        const auto type = item.find("type");
        // Type 1 is a login. Other items are reported with their kind, as in "a card, not a
        // login".
        if (type == item.end() || !type->is_number_integer() || type->get<long long>() != 1) {
            batch.skipped.push_back(
                {line,
                 std::string(item_kind(type == item.end() ? json() : *type)) + ", not a login"});
            continue;
        }
        ImportRecord record;
        record.line = line;
        // Held outside the record, whose destructor would wipe it, so the paths below wipe it by
        // hand.
        std::string totp;
        std::string bad;
        // The checks do not stop at the first fault; a later one replaces the name, so with both
        // "name" and "notes" wrong the message says "notes". No UTF-8 test is needed as for CSV,
        // since the JSON parser refuses ill-formed text itself.
        if (!text_member(item, "name", record.title)) bad = "name";
        if (!text_member(item, "notes", record.notes)) bad = "notes";
        const auto login = item.find("login");
        // A login that is absent or null is no fault: the record goes on with empty fields and
        // needs a title to pass finish.
        if (login != item.end() && login->is_object()) {
            if (!text_member(*login, "username", record.username)) bad = "login.username";
            if (!text_member(*login, "password", record.password)) bad = "login.password";
            if (!text_member(*login, "totp", totp)) bad = "login.totp";
            const auto uris = login->find("uris");
            // An empty list, like a null or absent one, leaves the URL empty.
            if (uris != login->end() && uris->is_array() && !uris->empty()) {
                const json& first = uris->front();
                if (!first.is_object() || !text_member(first, "uri", record.url))
                    bad = "login.uris";
            } else if (uris != login->end() && !uris->is_null() && !uris->is_array()) {
                bad = "login.uris";
            }
        } else if (login != item.end() && !login->is_null()) {
            bad = "login";
        }
        // A member of the wrong kind drops the whole item, so no login is imported with a field
        // silently missing.
        if (!bad.empty()) {
            wipe(totp);
            batch.skipped.push_back({line, "\"" + bad + "\" is not of the documented kind"});
            continue;
        }
        if (auto why = finish(record)) {
            wipe(totp);
            batch.skipped.push_back({line, *why});
            continue;
        }
        // Called once finish has settled the title. An item without a secret passes "" and is not
        // reported.
        take_otp(record, totp, batch);
        wipe(totp);
        batch.records.push_back(std::move(record));
    }
    return batch;
}

}  // namespace lockwren::core::transfer::detail
