// What a merge did to the data a window or a command holds, so that each
// front end can say so in its own way.
#pragma once

#include <string>
#include <vector>

#include "core/json_value.h"

namespace lockwren::core {

struct EntryChange {
    enum class Kind { added, changed, removed };
    Kind kind;
    std::string id;
    std::string title;
};

// A conflict copy that was left where it is, and why (refused_copy_words).
struct RefusedCopy {
    std::string path;
    std::string reason;
};

struct MergeNews {
    // Entries as they differ from the data held before the merge, in the
    // order of the merged data (removed ones after).
    std::vector<EntryChange> entries;
    // Entries this side had deleted that the merge kept, because another
    // version changed them since the version deleted here. Not in `entries`.
    std::vector<EntryChange> deletes_undone;
    // Conflict copies taken in, written with the vault and then removed.
    std::vector<std::string> copies_merged;
    // Conflict copies that cannot be taken in; each is reported once per unlock.
    std::vector<RefusedCopy> copies_refused;
    // Conflict copies were read but writing their merge failed (the error's
    // text); they stay, and the next save tries again.
    std::string problem;

    bool empty() const {
        return entries.empty() && deletes_undone.empty() && copies_merged.empty() &&
               copies_refused.empty() && problem.empty();
    }
    void append(MergeNews&& other);
};

// The news as lines for a person: one per copy taken in or refused, the
// merge's summary when entries changed, and the problem if any.
std::vector<std::string> news_lines(const MergeNews& news);

// Moves from `news.entries` to `news.deletes_undone` each entry the merge
// brought back although `merged` records it as deleted.
void note_undone_deletes(MergeNews& news, const Value& merged);

// Entry by entry, by "id": what turned `before` into `after`.
std::vector<EntryChange> describe_changes(const Value& before, const Value& after);

}  // namespace lockwren::core
