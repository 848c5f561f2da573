#include "json_output.h"

#include "core/entry_rules.h"
#include "core/secure.h"

namespace lockwren::cli {

namespace {

core::Value text(const core::Value& entry, const char* member) {
    return core::Value(entry.string_or_empty(member));
}

// The vault's JSON writer leaves DEL and the C1 controls raw, and a terminal
// would act on them; as \u escapes they read back as the same characters.
// They occur only inside strings: every key here is plain ASCII.
std::string with_controls_escaped(const std::string& json) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto c = static_cast<unsigned char>(json[i]);
        const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
        unsigned code = 0;
        if (c == 0x7f) {
            code = 0x7f;
        } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
            code = next;
            ++i;
        } else {
            out += json[i];
            continue;
        }
        out += "\\u00";
        out += HEX[code >> 4];
        out += HEX[code & 15];
    }
    return out;
}

// The document goes out in one write and is wiped: it may hold a password.
void write_document(std::ostream& out, core::Value& doc) {
    core::SecretString raw(core::to_json(doc));
    doc.wipe();
    core::SecretString json(with_controls_escaped(raw.str()));
    json.str() += '\n';
    out.write(json.str().data(), static_cast<std::streamsize>(json.str().size()));
}

}  // namespace

void write_list_json(std::ostream& out, const core::Array& entries,
                     const std::vector<std::size_t>& positions) {
    core::Array items;
    items.reserve(positions.size());
    for (const std::size_t pos : positions) {
        const core::Value& e = entries[pos];
        items.push_back(
            core::Value(core::Object{{"id", text(e, "id")},
                                     {"title", text(e, "title")},
                                     {"username", text(e, "username")},
                                     {"url", text(e, "url")},
                                     {"has_otp", core::Value(!core::entry_otp(e).empty())}}));
    }
    core::Value doc(std::move(items));
    write_document(out, doc);
}

void write_entry_json(std::ostream& out, const core::Value& e, bool with_password, bool with_otp) {
    core::Object members{
        {"id", text(e, "id")}, {"title", text(e, "title")}, {"username", text(e, "username")}};
    if (with_password) members.emplace_back("password", text(e, "password"));
    const std::string& otp = core::entry_otp(e);
    members.emplace_back("url", text(e, "url"));
    members.emplace_back("notes", text(e, "notes"));
    members.emplace_back("created", text(e, "created"));
    members.emplace_back("modified", text(e, "modified"));
    members.emplace_back("has_otp", core::Value(!otp.empty()));
    if (with_otp) members.emplace_back("otp", otp.empty() ? core::Value() : core::Value(otp));
    core::Value doc(std::move(members));
    write_document(out, doc);
}

}  // namespace lockwren::cli
