// Three-way merge of vault data, for a vault file that another window or a
// synchronisation tool replaced while this window had it unlocked.
#pragma once

#include <functional>
#include <string>

#include "core/entry_versions.h"
#include "core/json_value.h"
#include "core/stamps.h"

namespace lockwren::core {

// Gives the "id" of the conflict entry made from `source` when an entry was
// changed differently on both sides: derived_entry_id, so that taking in one
// version twice makes one entry; tests may pass a predictable one.
using NewIdSource = std::function<std::string(const Value& source)>;

inline constexpr std::string_view CONFLICT_SUFFIX = " (conflict)";

// Merges `mine` (this window's vault data) and `theirs` (what the file holds
// now), both descended from `base` (what this window last read or wrote).
// Entries are matched by "id" and their versions told apart as
// entry_versions.h says: a version the other side has taken in gives way to
// it; versions changed concurrently are merged member by member, against the
// base's version where both sides descend from it. Members, entries and
// top-level members follow the rules in docs/MERGE.md ("When the vault file
// changes underneath").
// Deterministic for a given `new_id`. Nothing either side added or changed is
// dropped.
Value merge_vaults(const Value& base, const Value& mine, const Value& theirs,
                   const NewIdSource& new_id);

// Merges a conflict copy that a synchronisation tool left beside the vault:
// no common version is known, so every entry counts as added on its side; an
// entry both hold in concurrent versions that differ is kept twice (the later
// one in place, as for a member changed on both sides), while an older
// version adds nothing. `data`'s order comes first, then
// entries only the copy holds.
Value merge_conflict_copy(const Value& data, const Value& copy, const NewIdSource& new_id);

// Whether `written` holds everything of the conflict copy `copy`: each of
// its entries as that version or a later one, as the conflict entry made from
// it, or deleted by a record that saw that version.
bool holds_everything_of(const Value& written, const Value& copy);

// The record of deleted entries: a top-level member "deleted", an object
// from each deleted entry's "id" to its record {"at": stamp of the delete,
// "seen": the tokens of the versions the delete removed (the entry's own and
// those it had taken in)}. A merge drops an entry whose version a record
// names, and no other: a version changed anywhere the deleter had not seen
// stays. Older files' records are a bare stamp; those drop an entry the base
// does not hold whose "modified" is not later. Files without the member read
// as having deleted nothing.
inline constexpr std::string_view DELETED_MEMBER = "deleted";
// A record older than this is dropped at the next save: a copy of the vault
// kept apart longer may bring an entry deleted meanwhile back.
inline constexpr int DELETION_RECORD_DAYS = 180;
// Records the delete of `entry` (as it was when it was deleted) at `stamp`;
// one for an id already recorded joins it.
void record_deleted_version(Value& vault_data, const Value& entry, const std::string& stamp);
// The record older files wrote, naming no version.
void record_deletion(Value& vault_data, const std::string& id, const std::string& stamp);
// Drops the records older than DELETION_RECORD_DAYS before `now` (a stamp);
// unreadable stamps go too. Removes the member when nothing is left.
void prune_deletions(Value& vault_data, const std::string& now);

}  // namespace lockwren::core
