// Random password generation for new entries, drawing on the system's cryptographic RNG.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace lockwren::core {

namespace detail {

// Character classes. Look-alikes (I, O, l, 0, 1) are left out on purpose so a generated
// password can be read off one screen and typed into another device without guesswork.
// They live in `detail` because the natural leading-underscore names are reserved in C++.
inline constexpr std::string_view UPPER = "ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr std::string_view LOWER = "abcdefghijkmnopqrstuvwxyz";
inline constexpr std::string_view DIGITS = "23456789";
inline constexpr std::string_view SYMBOLS = "!@#$%^&*()-_=+[]{}";
inline constexpr std::string_view ALL_CHARS =
    "ABCDEFGHJKLMNPQRSTUVWXYZ"
    "abcdefghijkmnopqrstuvwxyz"
    "23456789"
    "!@#$%^&*()-_=+[]{}";

static_assert(UPPER.size() == 24 && LOWER.size() == 25 && DIGITS.size() == 8 &&
              SYMBOLS.size() == 18);
static_assert(ALL_CHARS.size() == 75 && ALL_CHARS.substr(0, 24) == UPPER &&
              ALL_CHARS.substr(24, 25) == LOWER && ALL_CHARS.substr(49, 8) == DIGITS &&
              ALL_CHARS.substr(57, 18) == SYMBOLS);

// Returns a uniform integer in [0, bound).
using RandomBelow = std::function<std::uint32_t(std::uint32_t bound)>;

// The password assembly with the randomness source injected. Production code goes through
// generate_password(); this exists so the statistical tests can push a deliberately flawed
// source through exactly the same assembly and prove they would notice.
std::string generate_password_with(int length, const RandomBelow& random_below);

}  // namespace detail

inline constexpr int DEFAULT_LENGTH = 20;

// Shorter requests are raised to this so every character class can be represented.
inline constexpr int MIN_LENGTH = 4;

// Unbiased uniform integer in [0, bound) from OpenSSL's CSPRNG. Throws std::invalid_argument
// for bound == 0 and std::runtime_error if the RNG cannot deliver.
std::uint32_t random_below(std::uint32_t bound);

// A password of max(length, MIN_LENGTH) characters containing at least one upper-case letter,
// lower-case letter, digit and symbol; otherwise every position is uniformly random.
std::string generate_password(int length = DEFAULT_LENGTH);

}  // namespace lockwren::core
