// Time stamps as other software writes them ("created", "modified", the
// deletion records): read into points in time, so that two forms of one
// moment compare equal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lockwren::core {

struct Instant {
    std::int64_t seconds;  // since 1970, UTC
    std::int64_t nanos;
    auto operator<=>(const Instant&) const = default;
};

// YYYY-MM-DDTHH:MM:SS, an optional fraction of up to nine digits, then Z or
// an offset ±HH:MM; nullopt for anything else.
std::optional<Instant> read_stamp(std::string_view stamp);

// Two stamps compared as points in time: a negative result when `a` is
// earlier. A stamp that cannot be read counts as earlier than every readable
// one; two unreadable ones are equal.
int compare_stamps(const std::string& a, const std::string& b);

}  // namespace lockwren::core
