// Three-way merge of vault data, for a vault file that another window or a
// synchronisation tool replaced while this window had it unlocked.
#pragma once

#include <functional>
#include <string>

#include "core/json_value.h"
#include "core/stamps.h"

namespace lockwren::core {

// Gives the "id" of the copy made when an entry was changed differently on
// both sides; tests pass a predictable one.
using NewIdSource = std::function<std::string()>;

inline constexpr std::string_view CONFLICT_SUFFIX = " (conflict)";

// Merges `mine` (this window's vault data) and `theirs` (what the file holds
// now), both descended from `base` (what this window last read or wrote).
// Entries are matched by "id"; members, entries and top-level members follow
// the rules in the README ("When the vault file changed underneath").
// Deterministic for a given `new_id`. Nothing either side added or changed is
// dropped.
Value merge_vaults(const Value& base, const Value& mine, const Value& theirs,
                   const NewIdSource& new_id);

// Merges a conflict copy that a synchronisation tool left beside the vault:
// no common version is known, so every entry counts as added on its side and
// an entry both hold but differently is kept twice (the later one in place,
// as for a member changed on both sides). `data`'s order comes first, then
// entries only the copy holds.
Value merge_conflict_copy(const Value& data, const Value& copy, const NewIdSource& new_id);

// The record of deleted entries: a top-level member "deleted", an object
// from each deleted entry's "id" to the stamp of its deletion. A merge drops
// an entry the other side deleted unless the base holds it (the rules above
// decide then) or its "modified" is later than the deletion. Files without
// the member read as having deleted nothing.
inline constexpr std::string_view DELETED_MEMBER = "deleted";
// A record older than this is dropped at the next save: a copy of the vault
// kept apart longer may bring an entry deleted meanwhile back.
inline constexpr int DELETION_RECORD_DAYS = 180;
void record_deletion(Value& vault_data, const std::string& id, const std::string& stamp);
// Drops the records older than DELETION_RECORD_DAYS before `now` (a stamp);
// unreadable stamps go too. Removes the member when nothing is left.
void prune_deletions(Value& vault_data, const std::string& now);

}  // namespace lockwren::core
