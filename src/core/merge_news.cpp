/*
 * Compares two vault documents entry by entry and turns the result into lines of text for a
 * person. Changes come from describe_changes, note_undone_deletes then sorts out the additions
 * that reverse a delete, and news_lines words whatever a MergeNews has gathered. Damaged or
 * missing members read as empty here, so nothing throws over a document's shape.
 */
#include "core/merge_news.h"

#include <unordered_map>

#include "core/texts.h"

namespace lockwren::core {

namespace {

const Array& entries_in(const Value& doc) {
    // Static, so that the reference returned for a document without an entries array stays valid.
    static const Array none;
    const Value* e = doc.is_object() ? doc.find("entries") : nullptr;
    return e && e->is_array() ? e->as_array() : none;
}

// The view points into `e` and lasts only as long as it; empty stands for a missing or non-string
// id.
std::string_view id_of(const Value& e) {
    const Value* id = e.is_object() ? e.find("id") : nullptr;
    return id && id->is_string() ? std::string_view(id->as_string()) : std::string_view();
}

}  // namespace

void MergeNews::append(MergeNews&& other) {
    for (EntryChange& c : other.entries) entries.push_back(std::move(c));
    for (EntryChange& c : other.deletes_undone) deletes_undone.push_back(std::move(c));
    for (std::string& c : other.copies_merged) copies_merged.push_back(std::move(c));
    for (RefusedCopy& c : other.copies_refused) copies_refused.push_back(std::move(c));
    // A later problem replaces an earlier one, but an empty one never clears it.
    if (!other.problem.empty()) problem = std::move(other.problem);
}

std::vector<std::string> news_lines(const MergeNews& news) {
    std::vector<std::string> lines;
    for (const std::string& path : news.copies_merged)
        lines.push_back(texts::copy_merged(path.substr(path.rfind('/') + 1)));
    if (!news.entries.empty()) {
        std::size_t n[3] = {0, 0, 0};
        // The index relies on the order of Kind: added, changed, removed.
        for (const EntryChange& c : news.entries) ++n[static_cast<int>(c.kind)];
        lines.push_back(texts::merge_summary(n[0], n[1], n[2]));
    }
    for (const EntryChange& c : news.deletes_undone) lines.push_back(texts::delete_undone(c.title));
    for (const RefusedCopy& c : news.copies_refused) lines.push_back(c.reason);
    if (!news.problem.empty()) lines.push_back(news.problem);
    return lines;
}

void note_undone_deletes(MergeNews& news, const Value& merged) {
    const Value* records = merged.is_object() ? merged.find("deleted") : nullptr;
    if (!records || !records->is_object()) return;
    std::erase_if(news.entries, [&](EntryChange& c) {
        // A changed entry was still held before the merge, so only an added one can be a delete
        // undone.
        if (c.kind != EntryChange::Kind::added || !records->find(c.id)) return false;
        news.deletes_undone.push_back(std::move(c));
        return true;
    });
}

// With a, b before and a changed b, then c after, this gives b changed, c added, a removed. Order
// alone is no change.
std::vector<EntryChange> describe_changes(const Value& before, const Value& after) {
    std::unordered_map<std::string_view, const Value*> old;
    for (const Value& e : entries_in(before)) {
        const std::string_view id = id_of(e);
        // For a repeated id, emplace keeps the first entry.
        if (!id.empty()) old.emplace(id, &e);
    }
    std::vector<EntryChange> out;
    std::unordered_map<std::string_view, bool> seen;
    for (const Value& e : entries_in(after)) {
        const std::string_view id = id_of(e);
        if (id.empty() || !seen.emplace(id, true).second) continue;
        const auto it = old.find(id);
        if (it == old.end()) {
            out.push_back({EntryChange::Kind::added, std::string(id), e.string_or_empty("title")});
        } else if (!(*it->second == e)) {
            out.push_back(
                {EntryChange::Kind::changed, std::string(id), e.string_or_empty("title")});
        }
    }
    for (const Value& e : entries_in(before)) {
        const std::string_view id = id_of(e);
        if (id.empty() || seen.count(id)) continue;
        // Marks the id so that a repeated one is reported removed once.
        seen.emplace(id, true);
        out.push_back({EntryChange::Kind::removed, std::string(id), e.string_or_empty("title")});
    }
    return out;
}

}  // namespace lockwren::core
