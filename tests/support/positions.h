// Where the entries that handles stand for sit in a session's vault order:
// tables of expected search results stay readable as positions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/session.h"

namespace lockwren::testing {

inline std::vector<std::size_t> positions_of(const core::Session& s,
                                             const std::vector<core::EntryHandle>& handles) {
    const std::vector<core::EntryHandle>& all = s.handles();
    std::vector<std::size_t> out;
    for (const core::EntryHandle h : handles) {
        out.push_back(static_cast<std::size_t>(std::find(all.begin(), all.end(), h) - all.begin()));
    }
    return out;
}

}  // namespace lockwren::testing
