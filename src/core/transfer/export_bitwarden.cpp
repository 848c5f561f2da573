// The vault in the layout of Bitwarden's unencrypted JSON export.
#include "core/entry_rules.h"
#include "core/json_value.h"
#include "core/transfer/export.h"

namespace lockwren::core::transfer {

namespace {

Value text_or_null(const std::string& s) {
    return s.empty() ? Value() : Value(s);
}

Value login_item(const Value& entry) {
    const std::string& url = entry.string_or_empty("url");
    Array uris;
    if (!url.empty()) uris.push_back(Value(Object{{"match", Value()}, {"uri", Value(url)}}));
    Object login{{"uris", Value(std::move(uris))},
                 {"username", text_or_null(entry.string_or_empty("username"))},
                 {"password", text_or_null(entry.string_or_empty("password"))},
                 {"totp", text_or_null(entry_otp(entry))}};
    // Bitwarden gives every item an id of its own kind; an entry's UUID is one.
    const std::string& id = entry.string_or_empty("id");
    return Value(Object{{"id", text_or_null(id)},
                        {"organizationId", Value()},
                        {"folderId", Value()},
                        {"type", Value::integer(1)},
                        {"reprompt", Value::integer(0)},
                        {"name", Value(entry.string_or_empty("title"))},
                        {"notes", text_or_null(entry.string_or_empty("notes"))},
                        {"favorite", Value(false)},
                        {"login", Value(std::move(login))},
                        {"collectionIds", Value()}});
}

}  // namespace

std::string entries_to_bitwarden_json(const Value& vault_data) {
    // One item a line: a reader's messages can name the item by its line.
    std::string text = R"({"encrypted": false, "folders": [], "items": [)";
    bool first = true;
    if (const Value* entries = vault_data.find("entries"); entries && entries->is_array()) {
        for (const Value& entry : entries->as_array()) {
            if (!entry.is_object()) continue;
            Value item = login_item(entry);
            text += first ? "\n" : ",\n";
            write_json(item, text);
            item.wipe();
            first = false;
        }
    }
    text += "\n]}\n";
    return text;
}

}  // namespace lockwren::core::transfer
