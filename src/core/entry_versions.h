// Versions of one entry, told apart without a common base: which of two
// versions is older, and which were changed concurrently.
//
// A version is named by a token: the entry's "modified" text and a short
// digest of its content (every member but "seen", in any order), so that two
// different contents never share a name even when a clock repeats a stamp.
// An entry's "seen" member lists, newest first, the tokens of the earlier
// versions it took in: the one an edit replaced, both sides of a merge. A
// version whose token another lists is older than that one; two versions
// neither of which lists the other were changed concurrently. Tokens are only
// ever compared for equality: no clock is compared with another's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json_value.h"

namespace lockwren::core {

inline constexpr std::string_view SEEN_MEMBER = "seen";
// How many earlier versions an entry remembers. A copy of an entry more edits
// behind than this is taken for concurrent: it makes a conflict entry rather
// than being recognised as older, so nothing is lost, only noise added.
inline constexpr std::size_t SEEN_LIMIT = 32;

// The token naming `entry`'s version.
std::string version_token(const Value& entry);

// Whether `entry` is the version `token` names or has taken it in.
bool has_seen(const Value& entry, std::string_view token);

enum class VersionOrder {
    same,        // one version, perhaps with different lists of what it took in
    older,       // the first was taken in by the second
    newer,       // the second was taken in by the first
    concurrent,  // neither knows the other
};
VersionOrder order_versions(const Value& a, const Value& b);

// Call with the entry as it was before an edit: the token to remember once
// the edit is made (remember_version).
void remember_version(Value& edited, const std::string& earlier_token);

// Sets `into`'s "seen" to what `a` and `b` are and have seen, but for
// `into`'s own version: the record of a merge of the two. Newest first
// (tokens begin with their stamps), at most SEEN_LIMIT.
void join_seen(Value& into, const Value& a, const Value& b);

// Every token in `list` (an array of texts; anything else counts as none),
// with `extra` first, newest first, at most SEEN_LIMIT: a list to store.
Array seen_list(const Value* list, const Value* more, std::string_view extra = {});

// The "id" of the conflict entry made from `source`: derived from its "id"
// and version, so that every merge making it, on any computer, makes the
// same entry. Shaped like a UUID.
std::string derived_entry_id(const Value& source);

}  // namespace lockwren::core
