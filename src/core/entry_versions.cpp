/*
 * Names a version by hashing its content, and keeps the lists of names by which two versions are
 * put in order. version_token feeds everything else: has_seen looks a token up, order_versions
 * asks that in both directions, and remember_version and join_seen write the lists through
 * seen_list. Since the digest leaves "seen" out, writing a list does not change the version's own
 * token.
 */
#include "core/entry_versions.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <vector>

#include "core/secure.h"

namespace lockwren::core {

namespace {

std::array<unsigned char, 32> sha256(std::string_view text) {
    std::array<unsigned char, 32> out{};
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), out.data(), &n, EVP_sha256(), nullptr);
    return out;
}

constexpr char HEX[] = "0123456789abcdef";

// The content of a version: its members by name, "seen" left out, so that
// the order other software writes them in makes no difference.
std::array<unsigned char, 32> content_digest(const Value& entry) {
    std::string text;
    if (entry.is_object()) {
        std::vector<const Member*> members;
        for (const Member& m : entry.as_object()) {
            if (m.first != SEEN_MEMBER) members.push_back(&m);
        }
        // Pointers are sorted, so the entry itself keeps its member order.
        std::sort(members.begin(), members.end(),
                  [](const Member* a, const Member* b) { return a->first < b->first; });
        for (const Member* m : members) {
            text += m->first;
            // The NUL marks where the name ends: without it, "a" holding 12 and "a1" holding 2
            // would both add "a12".
            text += '\0';
            std::string value = to_json(m->second);
            text += value;
            wipe(value);
            text += '\0';
        }
    } else {
        text = to_json(entry);
    }
    const auto digest = sha256(text);
    wipe(text);
    return digest;
}

// Drops the empty token, which is how seen_list's default `extra` adds nothing. The views point
// into the callers' strings, which must outlive the list.
void add_unique(std::vector<std::string_view>& into, std::string_view token) {
    if (!token.empty() && std::find(into.begin(), into.end(), token) == into.end())
        into.push_back(token);
}

void add_list(std::vector<std::string_view>& into, const Value* list) {
    if (!list || !list->is_array()) return;
    for (const Value& t : list->as_array()) {
        if (t.is_string()) add_unique(into, t.as_string());
    }
}

}  // namespace

std::string version_token(const Value& entry) {
    const auto digest = content_digest(entry);
    std::string token = entry.is_object() ? entry.string_or_empty("modified") : std::string();
    token += ' ';
    // Eight bytes of the digest give 16 hex digits; a byte 0xAF is written as "af". An entry
    // without "modified" has a token that begins with the space.
    for (int i = 0; i < 8; ++i) {
        token += HEX[digest[i] >> 4];
        token += HEX[digest[i] & 0xF];
    }
    return token;
}

bool has_seen(const Value& entry, std::string_view token) {
    if (!entry.is_object()) return false;
    const Value* seen = entry.find(SEEN_MEMBER);
    if (seen && seen->is_array()) {
        for (const Value& t : seen->as_array()) {
            if (t.is_string() && t.as_string() == token) return true;
        }
    }
    // The list is searched first, since the entry's own token costs a digest of its whole content.
    return version_token(entry) == token;
}

VersionOrder order_versions(const Value& a, const Value& b) {
    const std::string ta = version_token(a), tb = version_token(b);
    // Must come first: has_seen is also true for an entry's own token, so equal versions would
    // pass for older.
    if (ta == tb) return VersionOrder::same;
    if (has_seen(b, ta)) return VersionOrder::older;
    if (has_seen(a, tb)) return VersionOrder::newer;
    return VersionOrder::concurrent;
}

Array seen_list(const Value* list, const Value* more, std::string_view extra) {
    std::vector<std::string_view> tokens;
    add_unique(tokens, extra);
    add_list(tokens, list);
    add_list(tokens, more);
    // Descending text order puts the latest stamps first, so the cut below drops the oldest. Of 33
    // different tokens the last one goes; duplicates are already out and take up no room.
    std::sort(tokens.begin(), tokens.end(), std::greater<>());
    if (tokens.size() > SEEN_LIMIT) tokens.resize(SEEN_LIMIT);
    Array out;
    out.reserve(tokens.size());
    // Copied into strings of their own, so a caller may overwrite the list the views came from, as
    // remember_version does.
    for (std::string_view t : tokens) out.emplace_back(std::string(t));
    return out;
}

// The earlier token has to be taken before the edit, because changed content gives another token.
void remember_version(Value& edited, const std::string& earlier_token) {
    Array seen = seen_list(edited.find(SEEN_MEMBER), nullptr, earlier_token);
    edited.set(SEEN_MEMBER, Value(std::move(seen)));
}

void join_seen(Value& into, const Value& a, const Value& b) {
    const std::string ta = version_token(a), tb = version_token(b);
    const std::string own = version_token(into);
    // seen_list takes one extra token at a time, so a's goes in here and b's in the second pass.
    Array joined = seen_list(a.find(SEEN_MEMBER), b.find(SEEN_MEMBER), ta);
    Value with_b(std::move(joined));
    Array all = seen_list(&with_b, nullptr, tb);
    // A version never lists itself: two computers reaching it by different
    // merges then write the same entry.
    std::erase_if(all, [&](const Value& t) { return t.as_string() == own; });
    // Happens when both sides and the result are one version with no history; no empty list is
    // stored.
    if (all.empty()) {
        std::erase_if(into.as_object(), [](const Member& m) { return m.first == SEEN_MEMBER; });
    } else {
        into.set(SEEN_MEMBER, Value(std::move(all)));
    }
}

std::string derived_entry_id(const Value& source) {
    const std::string text =
        "conflict entry\n" + source.string_or_empty("id") + "\n" + version_token(source);
    auto b = sha256(text);
    // The layout of a UUID, marked as one made by this program's own rule.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x80);
    // Keeps the low six bits and sets the top two to 10, so 0xFF becomes 0xBF and this digit is 8,
    // 9, a or b.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, from the first 16
        // of the 32 bytes.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += HEX[b[i] >> 4];
        out += HEX[b[i] & 0xF];
    }
    return out;
}

}  // namespace lockwren::core
