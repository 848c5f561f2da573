#include "core/merge.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/entry_versions.h"

namespace lockwren::core {

namespace {

enum class Side { mine, theirs };

// ---- members --------------------------------------------------------------

const Value* member(const Object* obj, std::string_view key) {
    if (!obj) return nullptr;
    for (const Member& m : *obj) {
        if (m.first == key) return &m.second;
    }
    return nullptr;
}

struct MergedMembers {
    Object members;
    bool conflict = false;  // a member other than `ignored` changed differently on both sides
};

// Three-way merge of one object's members. The file's order and its members
// come first; a member changed only here takes this window's value; members
// added here follow at the end in this window's order. A member changed
// differently on both sides takes the value of `winner`. `skip` names a
// member the caller merges itself (its place is kept, its value left null).
MergedMembers merge_members(const Object* base, const Object& mine, const Object& theirs,
                            Side winner, std::string_view ignored, std::string_view skip) {
    MergedMembers out;
    for (const Member& t : theirs) {
        if (!skip.empty() && t.first == skip) {
            out.members.emplace_back(t.first, Value());
            continue;
        }
        const Value* b = member(base, t.first);
        const Value* m = member(&mine, t.first);
        if (!m) {
            // Deleted here: gone unless the file changed it meanwhile.
            if (b && *b == t.second) continue;
            out.members.push_back(t);
        } else if (*m == t.second || (b && *b == *m)) {
            out.members.push_back(t);
        } else if (b && *b == t.second) {
            out.members.emplace_back(t.first, *m);
        } else {
            if (t.first != ignored) out.conflict = true;
            out.members.emplace_back(t.first, winner == Side::mine ? *m : t.second);
        }
    }
    for (const Member& m : mine) {
        if (member(&theirs, m.first)) continue;
        if (!skip.empty() && m.first == skip) continue;
        const Value* b = member(base, m.first);
        // Deleted in the file: gone unless this window changed it meanwhile.
        if (b && *b == m.second) continue;
        out.members.push_back(m);
    }
    return out;
}

// ---- entries --------------------------------------------------------------

// Entries by "id". An entry without a text "id", or repeating one already
// seen on its side, cannot be matched and is listed apart.
struct EntryIndex {
    std::unordered_map<std::string_view, const Value*> by_id;
    std::vector<const Value*> unmatched;

    explicit EntryIndex(const Array& entries) {
        for (const Value& e : entries) {
            const std::string_view id = id_of(e);
            if (id.empty() || !by_id.emplace(id, &e).second) unmatched.push_back(&e);
        }
    }
    const Value* find(std::string_view id) const {
        const auto it = by_id.find(id);
        return it == by_id.end() ? nullptr : it->second;
    }
    bool is_matched(const Value& e) const {
        const std::string_view id = id_of(e);
        return !id.empty() && find(id) == &e;
    }
    static std::string_view id_of(const Value& e) {
        const Value* id = e.is_object() ? e.find("id") : nullptr;
        return id && id->is_string() ? std::string_view(id->as_string()) : std::string_view();
    }
};

const Array& entries_of(const Value& doc) {
    static const Array none;
    const Value* e = doc.find("entries");
    return e && e->is_array() ? e->as_array() : none;
}

// The conflict entry holds `entry`'s version: it lists it as seen, so that a
// delete of it counts as a delete of that version, and that version arriving
// again is known to be in the vault.
Value conflict_copy(const Value& entry, const NewIdSource& new_id) {
    Value copy = entry;
    remember_version(copy, version_token(entry));
    copy.set("id", Value(new_id(entry)));
    Value* title = copy.find("title");
    if (title && title->is_string()) {
        title->as_string().append(CONFLICT_SUFFIX);
    } else {
        copy.set("title", Value(std::string(CONFLICT_SUFFIX)));
    }
    return copy;
}

// Whether the base's version of an entry may stand for what `side` started
// from: it did if `side` has taken it in; an entry that keeps no list of its
// versions (older files) is trusted to descend from it, as it always was.
bool descends_from(const Value& side, const Value& base) {
    return !side.find(SEEN_MEMBER) || has_seen(side, version_token(base));
}

// Places the merge of one entry that both sides hold into `out`.
// `held(id)`: whether a side already holds an entry with that "id": a
// conflict entry made before, here or elsewhere, which merges on its own.
void merge_entry(const Value* base, const Value& mine, const Value& theirs,
                 const NewIdSource& new_id, const std::function<bool(const std::string&)>& held,
                 Array& out) {
    if (mine == theirs || !mine.is_object() || !theirs.is_object()) {
        out.push_back(theirs);
        return;
    }
    switch (order_versions(mine, theirs)) {
        case VersionOrder::same: {
            Value joined = theirs;
            join_seen(joined, mine, theirs);
            out.push_back(std::move(joined));
            return;
        }
        // The newer version, knowing all the older one knew: what it had
        // taken in by a merge may live on only in a conflict entry.
        case VersionOrder::older:
        case VersionOrder::newer: {
            Value newer = order_versions(mine, theirs) == VersionOrder::newer ? mine : theirs;
            join_seen(newer, mine, theirs);
            out.push_back(std::move(newer));
            return;
        }
        case VersionOrder::concurrent:
            break;
    }
    if (base && base->is_object() && (!descends_from(mine, *base) || !descends_from(theirs, *base)))
        base = nullptr;
    // A side still at the base version gives way to the other's changes.
    if (base && order_versions(*base, theirs) == VersionOrder::same) {
        out.push_back(mine);
        return;
    }
    if (base && order_versions(*base, mine) == VersionOrder::same) {
        out.push_back(theirs);
        return;
    }
    // Which version keeps the place decides nothing but what shows where:
    // the other stays whole as a conflict entry. The later stamp, then the
    // token, so that every computer picks the same.
    int order =
        compare_stamps(mine.string_or_empty("modified"), theirs.string_or_empty("modified"));
    if (order == 0) order = version_token(mine).compare(version_token(theirs));
    const Side winner = order >= 0 ? Side::mine : Side::theirs;
    const Object* base_members = base && base->is_object() ? &base->as_object() : nullptr;
    MergedMembers merged = merge_members(base_members, mine.as_object(), theirs.as_object(), winner,
                                         "modified", SEEN_MEMBER);
    Value entry(std::move(merged.members));
    join_seen(entry, mine, theirs);
    out.push_back(std::move(entry));
    if (merged.conflict) {
        Value copy = conflict_copy(winner == Side::mine ? theirs : mine, new_id);
        if (!held(copy.string_or_empty("id"))) out.push_back(std::move(copy));
    }
}

// A record in the form older files wrote: a time and no version.
bool recorded_without_version(const Object* deletions, std::string_view id) {
    if (!deletions) return false;
    for (const Member& m : *deletions) {
        if (m.first == id) return m.second.is_string();
    }
    return false;
}

bool contains_equal(const std::vector<const Value*>& list, const Value& v) {
    for (const Value* e : list) {
        if (*e == v) return true;
    }
    return false;
}

// `their_deletions`: the ids the file records as deleted. An entry that the
// base held unchanged here and the file lacks is gone from the file only when
// the file says so: a sync tool can put in place a sibling version that never
// held it (another computer's, while ours went aside as a conflict copy), and
// taking that absence for a delete would lose what was added here.
Array merge_entries(const Array& base, const Array& mine, const Array& theirs,
                    const Object* their_deletions, const NewIdSource& new_id) {
    const EntryIndex b(base), m(mine), t(theirs);
    const auto held = [&](const std::string& id) { return m.find(id) || t.find(id); };
    Array out;
    out.reserve(theirs.size() + mine.size() / 8);
    for (const Value& te : theirs) {
        if (!t.is_matched(te)) {
            // Without an id an entry is known by its whole content: one the
            // base held and this side no longer holds was deleted here.
            if (contains_equal(b.unmatched, te) && !contains_equal(m.unmatched, te)) continue;
            out.push_back(te);
            continue;
        }
        const std::string_view id = EntryIndex::id_of(te);
        const Value* be = b.find(id);
        const Value* me = m.find(id);
        if (me) {
            merge_entry(be, *me, te, new_id, held, out);
        } else if (!be || !(*be == te)) {
            // Added in the file, or deleted here but changed there: kept.
            out.push_back(te);
        }
    }
    for (const Value& me : mine) {
        if (!m.is_matched(me)) {
            if (!contains_equal(t.unmatched, me) && !contains_equal(b.unmatched, me)) {
                out.push_back(me);
            }
            continue;
        }
        const std::string_view id = EntryIndex::id_of(me);
        if (t.find(id)) continue;
        const Value* be = b.find(id);
        // Added here, or deleted in the file but changed here: kept; and so
        // is one the file lacks without a record of its deletion. A record
        // naming versions decides later (drop_deleted).
        if (!be || !(*be == me) || !recorded_without_version(their_deletions, id))
            out.push_back(me);
    }
    return out;
}

const std::string& record_time(const Value& record) {
    return record.is_string() ? record.as_string() : record.string_or_empty("at");
}

// One record from two for the same id: the later time, and every version
// either deleter had seen. Two records of older files stay one of their kind.
Value join_records(const Value& a, const Value& b) {
    const std::string& later =
        compare_stamps(record_time(a), record_time(b)) >= 0 ? record_time(a) : record_time(b);
    if (a.is_string() && b.is_string()) return Value(later);
    Object joined;
    joined.emplace_back("at", Value(later));
    joined.emplace_back("seen", Value(seen_list(a.is_object() ? a.find("seen") : nullptr,
                                                b.is_object() ? b.find("seen") : nullptr)));
    return Value(std::move(joined));
}

bool usable_record(const Value& record) {
    return record.is_string() || (record.is_object() && record.find("seen"));
}

// Each id's records from both sides, joined.
Object merged_deletions(const Value& mine, const Value& theirs) {
    Object out;
    std::unordered_map<std::string, std::size_t> at;
    for (const Value* side : {&theirs, &mine}) {
        const Value* d = side->find(DELETED_MEMBER);
        if (!d || !d->is_object()) continue;
        for (const Member& m : d->as_object()) {
            if (!usable_record(m.second)) continue;
            const auto [it, fresh] = at.emplace(m.first, out.size());
            if (fresh) {
                out.push_back(m);
            } else if (!(out[it->second].second == m.second)) {
                out[it->second].second = join_records(out[it->second].second, m.second);
            }
        }
    }
    return out;
}

// Whether a deletion record removes the version `entry` holds: one it saw,
// or for an older file's record, one not changed after it.
bool record_removes(const Value& record, const Value& entry) {
    if (record.is_string())
        return compare_stamps(entry.string_or_empty("modified"), record.as_string()) <= 0;
    const Value* seen = record.is_object() ? record.find("seen") : nullptr;
    if (!seen || !seen->is_array()) return false;
    const std::string token = version_token(entry);
    for (const Value& t : seen->as_array()) {
        if (t.is_string() && t.as_string() == token) return true;
    }
    return false;
}

// Drops the entries whose version a record says was deleted. A record of an
// older file names no version: it drops what was not changed after it, and
// only where the base cannot tell.
// The version a conflict entry was made from, if `entry` is one made from
// entry `id` and unchanged since: the same members but its own "id", its
// title without the suffix and the version it lists as its own left out.
std::optional<Value> unchanged_conflict_source(const Value& entry, const std::string& id,
                                               const NewIdSource& new_id) {
    const Value* title = entry.find("title");
    const Value* seen = entry.find(SEEN_MEMBER);
    if (!title || !title->is_string() || !title->as_string().ends_with(CONFLICT_SUFFIX) || !seen ||
        !seen->is_array())
        return std::nullopt;
    for (const Value& token : seen->as_array()) {
        if (!token.is_string()) continue;
        Value source = entry;
        source.set("id", Value(id));
        std::string& t = source.find("title")->as_string();
        t.resize(t.size() - CONFLICT_SUFFIX.size());
        Array rest;
        for (const Value& other : seen->as_array()) {
            if (!(other == token)) rest.push_back(other);
        }
        Object& members = source.as_object();
        if (rest.empty()) {
            std::erase_if(members, [](const Member& m) { return m.first == SEEN_MEMBER; });
        } else {
            source.set(SEEN_MEMBER, Value(std::move(rest)));
        }
        if (t.empty() && members.back().first == "title") members.pop_back();
        if (version_token(source) == token.as_string() &&
            new_id(source) == entry.string_or_empty("id"))
            return source;
        source.wipe();
    }
    return std::nullopt;
}

// Drops the entries whose version a record says was deleted. When one goes
// that a conflict entry stood beside, unchanged since, that conflict entry's
// version takes the place again: the result is then the same whichever
// merge made the conflict entry first.
void drop_deleted(Array& entries, const Object& deletions, const Array& base_entries,
                  const NewIdSource& new_id) {
    if (deletions.empty()) return;
    std::unordered_map<std::string_view, const Value*> record;
    for (const Member& m : deletions) record.emplace(m.first, &m.second);
    const EntryIndex base(base_entries);
    std::erase_if(entries, [&](const Value& e) {
        const std::string_view id = EntryIndex::id_of(e);
        if (id.empty()) return false;
        const auto it = record.find(id);
        if (it == record.end()) return false;
        const Value& r = *it->second;
        if (r.is_string() && base.find(id)) return false;
        return record_removes(r, e);
    });
    // Every recorded id that no entry holds now, however it went (here, or
    // before this merge, or in the version a side brought).
    std::vector<std::size_t> conflicts;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Value* title = entries[i].is_object() ? entries[i].find("title") : nullptr;
        if (title && title->is_string() && title->as_string().ends_with(CONFLICT_SUFFIX))
            conflicts.push_back(i);
    }
    if (conflicts.empty()) return;
    std::unordered_set<std::string> present;
    for (const Value& e : entries) present.emplace(EntryIndex::id_of(e));
    for (const Member& m : deletions) {
        const std::string& id = m.first;
        if (present.count(id)) continue;
        for (const std::size_t i : conflicts) {
            Value& e = entries[i];
            std::optional<Value> source = unchanged_conflict_source(e, id, new_id);
            if (!source) continue;
            if (record_removes(m.second, *source)) continue;
            e.wipe();
            e = std::move(*source);
            present.insert(id);
            break;
        }
    }
}

// An entry's version kept twice: in place and as the conflict entry made
// from it (one merge put it back in place, another kept the conflict entry).
// An unchanged conflict entry goes; one changed since supersedes the version
// in place.
void settle_conflict_entries(Array& entries, const NewIdSource& new_id) {
    std::unordered_map<std::string, std::size_t> conflict_at;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Value* title = entries[i].is_object() ? entries[i].find("title") : nullptr;
        if (title && title->is_string() && title->as_string().ends_with(CONFLICT_SUFFIX)) {
            const std::string_view id = EntryIndex::id_of(entries[i]);
            if (!id.empty()) conflict_at.emplace(std::string(id), i);
        }
    }
    if (conflict_at.empty()) return;
    std::vector<bool> gone(entries.size(), false);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string_view id = EntryIndex::id_of(entries[i]);
        if (id.empty() || gone[i]) continue;
        const auto it = conflict_at.find(new_id(entries[i]));
        if (it == conflict_at.end() || it->second == i || gone[it->second]) continue;
        const Value& copy = entries[it->second];
        const std::optional<Value> source =
            unchanged_conflict_source(copy, std::string(id), new_id);
        if (source && version_token(*source) == version_token(entries[i])) {
            gone[it->second] = true;
        } else if (has_seen(copy, version_token(entries[i]))) {
            gone[i] = true;
        }
    }
    std::size_t i = 0;
    std::erase_if(entries, [&](Value& e) {
        const bool drop = gone[i++];
        if (drop) e.wipe();
        return drop;
    });
}

// `entries` without those whose version a record (one naming versions)
// saw; nullopt when that is all of them, which is the common case.
std::optional<Array> without_deleted_versions(const Array& entries, const Object& deletions) {
    if (deletions.empty()) return std::nullopt;
    std::unordered_map<std::string_view, const Value*> record;
    for (const Member& m : deletions) {
        if (m.second.is_object()) record.emplace(m.first, &m.second);
    }
    const auto deleted = [&](const Value& e) {
        const std::string_view id = EntryIndex::id_of(e);
        if (id.empty()) return false;
        const auto it = record.find(id);
        return it != record.end() && record_removes(*it->second, e);
    };
    if (std::none_of(entries.begin(), entries.end(), deleted)) return std::nullopt;
    Array rest;
    for (const Value& e : entries) {
        if (!deleted(e)) rest.push_back(e);
    }
    return rest;
}

Value merge_with_deletions(const Value& base, const Value& mine, const Value& theirs,
                           const NewIdSource& new_id) {
    const Object* base_members = base.is_object() ? &base.as_object() : nullptr;
    // A top-level member has nowhere to keep a second value: where both sides
    // changed it differently, the file's value stays.
    MergedMembers top = merge_members(base_members, mine.as_object(), theirs.as_object(),
                                      Side::theirs, {}, "entries");
    const Value* recorded_there = theirs.find(DELETED_MEMBER);
    Object deletions = merged_deletions(mine, theirs);
    // A version either side's records say was deleted takes no part: it
    // must not come back as a conflict entry beside a concurrent version.
    const std::optional<Array> my_rest = without_deleted_versions(entries_of(mine), deletions);
    const std::optional<Array> their_rest = without_deleted_versions(entries_of(theirs), deletions);
    Array entries = merge_entries(
        entries_of(base), my_rest ? *my_rest : entries_of(mine),
        their_rest ? *their_rest : entries_of(theirs),
        recorded_there && recorded_there->is_object() ? &recorded_there->as_object() : nullptr,
        new_id);
    drop_deleted(entries, deletions, entries_of(base), new_id);
    settle_conflict_entries(entries, new_id);
    Value doc(std::move(top.members));
    doc.set("entries", Value(std::move(entries)));
    // The record is the union of both sides', whatever the member rule said.
    if (!deletions.empty()) {
        doc.set(DELETED_MEMBER, Value(std::move(deletions)));
    }
    return doc;
}

}  // namespace

Value merge_vaults(const Value& base, const Value& mine, const Value& theirs,
                   const NewIdSource& new_id) {
    return merge_with_deletions(base, mine, theirs, new_id);
}

Value merge_conflict_copy(const Value& data, const Value& copy, const NewIdSource& new_id) {
    return merge_with_deletions(Value(Object{}), copy, data, new_id);
}

namespace {

Value& records_of(Value& vault_data) {
    Value* d = vault_data.find(DELETED_MEMBER);
    if (!d || !d->is_object()) {
        vault_data.set(DELETED_MEMBER, Value(Object{}));
        d = vault_data.find(DELETED_MEMBER);
    }
    return *d;
}

}  // namespace

void record_deletion(Value& vault_data, const std::string& id, const std::string& stamp) {
    records_of(vault_data).set(id, Value(stamp));
}

void record_deleted_version(Value& vault_data, const Value& entry, const std::string& stamp) {
    const std::string id = entry.string_or_empty("id");
    if (id.empty()) return;
    Object record;
    record.emplace_back("at", Value(stamp));
    record.emplace_back("seen",
                        Value(seen_list(entry.find(SEEN_MEMBER), nullptr, version_token(entry))));
    Value fresh(std::move(record));
    Value& records = records_of(vault_data);
    if (const Value* earlier = records.find(id); earlier && usable_record(*earlier)) {
        fresh = join_records(*earlier, fresh);
    }
    records.set(id, std::move(fresh));
}

bool holds_everything_of(const Value& written, const Value& copy) {
    const Array& have = entries_of(written);
    const EntryIndex index(have);
    const Value* records = written.find(DELETED_MEMBER);
    for (const Value& e : entries_of(copy)) {
        const std::string_view id = EntryIndex::id_of(e);
        if (id.empty()) {
            if (std::find(have.begin(), have.end(), e) == have.end()) return false;
            continue;
        }
        if (const Value* w = index.find(id)) {
            const VersionOrder order = order_versions(e, *w);
            if (order == VersionOrder::same || order == VersionOrder::older) continue;
        }
        if (index.find(derived_entry_id(e))) continue;
        const Value* r = records && records->is_object() ? records->find(id) : nullptr;
        if (r && record_removes(*r, e)) continue;
        // A repeated "id" (other software's file) is kept whole, apart.
        if (std::find(have.begin(), have.end(), e) != have.end()) continue;
        return false;
    }
    return true;
}

void prune_deletions(Value& vault_data, const std::string& now) {
    Value* d = vault_data.find(DELETED_MEMBER);
    if (!d || !d->is_object()) return;
    const std::optional<Instant> t = read_stamp(now);
    if (!t) return;
    constexpr std::int64_t KEEP_SECONDS = std::int64_t{DELETION_RECORD_DAYS} * 86400;
    Object& records = d->as_object();
    std::erase_if(records, [&](const Member& m) {
        if (!usable_record(m.second)) return true;
        const std::optional<Instant> when = read_stamp(record_time(m.second));
        return !when || t->seconds - when->seconds > KEEP_SECONDS;
    });
    if (records.empty()) {
        Object& doc = vault_data.as_object();
        std::erase_if(doc, [](const Member& m) { return m.first == DELETED_MEMBER; });
    }
}

}  // namespace lockwren::core
