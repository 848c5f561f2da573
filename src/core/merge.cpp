#include "core/merge.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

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

Value conflict_copy(const Value& entry, const NewIdSource& new_id) {
    Value copy = entry;
    copy.set("id", Value(new_id()));
    Value* title = copy.find("title");
    if (title && title->is_string()) {
        title->as_string().append(CONFLICT_SUFFIX);
    } else {
        copy.set("title", Value(std::string(CONFLICT_SUFFIX)));
    }
    return copy;
}

// Places the merge of one entry that both sides hold into `out`.
void merge_entry(const Value* base, const Value& mine, const Value& theirs,
                 const NewIdSource& new_id, Array& out) {
    if (mine == theirs || !mine.is_object() || !theirs.is_object()) {
        out.push_back(theirs);
        return;
    }
    const int order =
        compare_stamps(mine.string_or_empty("modified"), theirs.string_or_empty("modified"));
    // On equal stamps this window's version keeps the place: it is the one
    // the user is looking at.
    const Side winner = order >= 0 ? Side::mine : Side::theirs;
    const Object* base_members = base && base->is_object() ? &base->as_object() : nullptr;
    MergedMembers merged =
        merge_members(base_members, mine.as_object(), theirs.as_object(), winner, "modified", {});
    out.emplace_back(std::move(merged.members));
    if (merged.conflict) {
        out.push_back(conflict_copy(winner == Side::mine ? theirs : mine, new_id));
    }
}

bool recorded(const Object* deletions, std::string_view id) {
    if (!deletions) return false;
    for (const Member& m : *deletions) {
        if (m.first == id) return true;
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
            merge_entry(be, *me, te, new_id, out);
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
        // is one the file lacks without a record of its deletion.
        if (!be || !(*be == me) || !recorded(their_deletions, id)) out.push_back(me);
    }
    return out;
}

// Each id with its latest deletion stamp, from both sides.
Object merged_deletions(const Value& mine, const Value& theirs) {
    Object out;
    std::unordered_map<std::string, std::size_t> at;
    for (const Value* side : {&theirs, &mine}) {
        const Value* d = side->find(DELETED_MEMBER);
        if (!d || !d->is_object()) continue;
        for (const Member& m : d->as_object()) {
            if (!m.second.is_string()) continue;
            const auto [it, fresh] = at.emplace(m.first, out.size());
            if (fresh) {
                out.push_back(m);
            } else if (compare_stamps(m.second.as_string(), out[it->second].second.as_string()) >
                       0) {
                out[it->second].second = m.second;
            }
        }
    }
    return out;
}

// Drops the entries a side recorded as deleted, where the base cannot tell.
void drop_deleted(Array& entries, const Object& deletions, const Array& base_entries) {
    if (deletions.empty()) return;
    std::unordered_map<std::string_view, const std::string*> when;
    for (const Member& m : deletions) when.emplace(m.first, &m.second.as_string());
    const EntryIndex base(base_entries);
    std::erase_if(entries, [&](const Value& e) {
        const std::string_view id = EntryIndex::id_of(e);
        if (id.empty() || base.find(id)) return false;
        const auto it = when.find(id);
        return it != when.end() && compare_stamps(e.string_or_empty("modified"), *it->second) <= 0;
    });
}

Value merge_with_deletions(const Value& base, const Value& mine, const Value& theirs,
                           const NewIdSource& new_id) {
    const Object* base_members = base.is_object() ? &base.as_object() : nullptr;
    // A top-level member has nowhere to keep a second value: where both sides
    // changed it differently, the file's value stays.
    MergedMembers top = merge_members(base_members, mine.as_object(), theirs.as_object(),
                                      Side::theirs, {}, "entries");
    const Value* recorded_there = theirs.find(DELETED_MEMBER);
    Array entries = merge_entries(entries_of(base), entries_of(mine), entries_of(theirs),
                                  recorded_there && recorded_there->is_object()
                                      ? &recorded_there->as_object()
                                      : nullptr,
                                  new_id);
    Object deletions = merged_deletions(mine, theirs);
    drop_deleted(entries, deletions, entries_of(base));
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

void record_deletion(Value& vault_data, const std::string& id, const std::string& stamp) {
    Value* d = vault_data.find(DELETED_MEMBER);
    if (!d || !d->is_object()) {
        vault_data.set(DELETED_MEMBER, Value(Object{}));
        d = vault_data.find(DELETED_MEMBER);
    }
    d->set(id, Value(stamp));
}

void prune_deletions(Value& vault_data, const std::string& now) {
    Value* d = vault_data.find(DELETED_MEMBER);
    if (!d || !d->is_object()) return;
    const std::optional<Instant> t = read_stamp(now);
    if (!t) return;
    constexpr std::int64_t KEEP_SECONDS = std::int64_t{DELETION_RECORD_DAYS} * 86400;
    Object& records = d->as_object();
    std::erase_if(records, [&](const Member& m) {
        if (!m.second.is_string()) return true;
        const std::optional<Instant> when = read_stamp(m.second.as_string());
        return !when || t->seconds - when->seconds > KEEP_SECONDS;
    });
    if (records.empty()) {
        Object& doc = vault_data.as_object();
        std::erase_if(doc, [](const Member& m) { return m.first == DELETED_MEMBER; });
    }
}

}  // namespace lockwren::core
