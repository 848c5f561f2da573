/*
 * Keeps two parallel vectors in entry order, the handles and the "id" texts, and finds an entry's
 * position through a map built only when asked for. A merge is bracketed: before_merge copies the
 * entries an "id" cannot identify, and after_merge matches the result against those copies and the
 * "id" texts still held from before. Nothing may therefore reset, append or erase between the two
 * calls.
 */
#include "core/entry_handles.h"

#include <unordered_set>

namespace lockwren::core {

namespace {

// A missing "id", one that is not text and an empty one all come out as the empty view, which
// callers treat as no id. The view points into the entry.
std::string_view id_of(const Value& e) {
    const Value* v = e.is_object() ? e.find("id") : nullptr;
    return v && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
}

}  // namespace

EntryHandles::Before::~Before() {
    for (auto& [entry, handle] : unmatched_) entry.wipe();
}

void EntryHandles::reset(const Array& entries) {
    // The counter behind fresh() is not reset, so handles from before a reset find nothing after
    // it.
    clear();
    handles_.reserve(entries.size());
    ids_.reserve(entries.size());
    for (const Value& e : entries) {
        handles_.push_back(fresh());
        ids_.emplace_back(id_of(e));
    }
}

void EntryHandles::clear() {
    handles_.clear();
    ids_.clear();
    positions_.clear();
    positions_valid_ = false;
}

EntryHandle EntryHandles::append(std::string id) {
    handles_.push_back(fresh());
    ids_.push_back(std::move(id));
    // A valid map is extended in place; an invalid one stays so until position() rebuilds it.
    if (positions_valid_) positions_.emplace(handles_.back(), handles_.size() - 1);
    return handles_.back();
}

void EntryHandles::erase(std::size_t pos) {
    handles_.erase(handles_.begin() + static_cast<std::ptrdiff_t>(pos));
    ids_.erase(ids_.begin() + static_cast<std::ptrdiff_t>(pos));
    // Every later entry has moved down by one, so the map is stale as a whole.
    forget_positions();
}

std::optional<std::size_t> EntryHandles::position(EntryHandle handle) const {
    if (!positions_valid_) {
        positions_.clear();
        positions_.reserve(handles_.size());
        for (std::size_t i = 0; i < handles_.size(); ++i) positions_.emplace(handles_[i], i);
        positions_valid_ = true;
    }
    const auto it = positions_.find(handle);
    if (it == positions_.end()) return std::nullopt;
    return it->second;
}

EntryHandles::Before EntryHandles::before_merge(const Array& entries) const {
    Before before;
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < handles_.size() && i < entries.size(); ++i) {
        // Only the first holder of an "id" is left out. With the ids "a", "", "a" the second and
        // third entries are copied.
        if (!ids_[i].empty() && seen.insert(ids_[i]).second) continue;
        before.unmatched_.emplace_back(entries[i], handles_[i]);
    }
    return before;
}

void EntryHandles::after_merge(Before& before, const Array& entries) {
    // The first entry holding an "id" is the one a merge matches by it.
    std::unordered_map<std::string_view, EntryHandle> by_id;
    for (std::size_t i = 0; i < handles_.size(); ++i) {
        // emplace keeps the first holder, the same one before_merge did not copy.
        if (!ids_[i].empty()) by_id.emplace(ids_[i], handles_[i]);
    }
    // Entries without a usable id are matched by content, looked up by title first.
    std::unordered_multimap<std::string_view, std::size_t> by_title;
    for (std::size_t i = 0; i < before.unmatched_.size(); ++i) {
        by_title.emplace(before.unmatched_[i].first.string_or_empty("title"), i);
    }
    // Each copy gives its handle away once, so two entries of equal content keep two different
    // handles.
    std::vector<bool> used(before.unmatched_.size(), false);
    std::unordered_set<std::string_view> seen;

    std::vector<EntryHandle> handles;
    std::vector<std::string> ids;
    handles.reserve(entries.size());
    ids.reserve(entries.size());
    for (const Value& e : entries) {
        const std::string_view id = id_of(e);
        EntryHandle handle;
        if (!id.empty() && seen.insert(id).second) {
            if (const auto it = by_id.find(id); it != by_id.end()) handle = it->second;
        }
        // Reached with no id, a repeated one or one unknown before the merge.
        if (!handle) {
            const auto [from, to] = by_title.equal_range(e.string_or_empty("title"));
            for (auto it = from; it != to; ++it) {
                if (!used[it->second] && before.unmatched_[it->second].first == e) {
                    used[it->second] = true;
                    handle = before.unmatched_[it->second].second;
                    break;
                }
            }
        }
        handles.push_back(handle ? handle : fresh());
        ids.emplace_back(id);
    }
    // Replaced only now, because the keys of by_id are views into the old ids_.
    handles_ = std::move(handles);
    ids_ = std::move(ids);
    forget_positions();
}

}  // namespace lockwren::core
