// How a front end holds on to an entry: a number the session hands out when
// it reads the vault, for every entry (with or without an "id", repeated or
// not). It lives in memory only, is never written to the file, and stays
// with its entry through edits and through merges that keep the entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace lockwren::core {

struct EntryHandle {
    std::uint64_t value = 0;  // 0: no entry
    explicit operator bool() const { return value != 0; }
    bool operator==(const EntryHandle&) const = default;
};

}  // namespace lockwren::core

template <>
struct std::hash<lockwren::core::EntryHandle> {
    std::size_t operator()(const lockwren::core::EntryHandle& h) const noexcept {
        return std::hash<std::uint64_t>()(h.value);
    }
};
