// The handles of a session's entries, in vault order: given out when the
// data is read, one for each entry added, and carried over a merge to the
// entries it kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/entry_handle.h"
#include "core/json_value.h"

namespace lockwren::core {

class EntryHandles {
  public:
    // What a merge needs to know of the entries before it: those it can
    // match by "id" are known by it; the others (no "id", or one repeated)
    // only by their whole content, so a copy of each is kept until the merge
    // is over.
    class Before {
      public:
        Before() = default;
        Before(Before&&) = default;
        Before& operator=(Before&&) = delete;
        ~Before();

      private:
        friend class EntryHandles;
        std::vector<std::pair<Value, EntryHandle>> unmatched_;
    };

    // A fresh handle for each of `entries`.
    void reset(const Array& entries);
    void clear();
    // The entry just put last.
    EntryHandle append(std::string id);
    void erase(std::size_t pos);

    const std::vector<EntryHandle>& all() const { return handles_; }
    EntryHandle at(std::size_t pos) const { return handles_.at(pos); }
    std::optional<std::size_t> position(EntryHandle handle) const;

    Before before_merge(const Array& entries) const;
    // `entries` are what the merge left: an entry it kept gets its handle
    // back (by "id", or by equal content for one that has none of its own),
    // every other one a fresh handle.
    void after_merge(Before& before, const Array& entries);

  private:
    EntryHandle fresh() { return EntryHandle{next_++}; }
    void forget_positions() { positions_valid_ = false; }

    std::vector<EntryHandle> handles_;
    std::vector<std::string> ids_;  // each entry's "id" text, empty when it has none
    std::uint64_t next_ = 1;        // never reused: a stale handle finds nothing
    mutable std::unordered_map<EntryHandle, std::size_t> positions_;
    mutable bool positions_valid_ = false;
};

}  // namespace lockwren::core
