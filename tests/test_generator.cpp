#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/generator.h"

namespace {

using namespace lockwren::core;
namespace d = lockwren::core::detail;

constexpr std::array<std::string_view, 4> kClasses = {d::UPPER, d::LOWER, d::DIGITS, d::SYMBOLS};

std::array<int, 4> class_counts(const std::string& password) {
    std::array<int, 4> counts{};
    for (char c : password) {
        for (std::size_t k = 0; k < kClasses.size(); ++k) {
            if (kClasses[k].find(c) != std::string_view::npos) {
                ++counts[k];
            }
        }
    }
    return counts;
}

TEST(Generator, CharacterSets) {
    EXPECT_EQ(d::ALL_CHARS.size(), 75u);
    std::array<int, 256> seen{};
    for (char c : d::ALL_CHARS) {
        EXPECT_EQ(++seen[static_cast<unsigned char>(c)], 1) << "duplicate '" << c << "'";
    }
    for (char c : std::string_view("IOl01")) {
        EXPECT_EQ(d::ALL_CHARS.find(c), std::string_view::npos) << "ambiguous '" << c << "'";
    }
}

TEST(Generator, RandomBelowBounds) {
    EXPECT_THROW(random_below(0), std::invalid_argument);
    EXPECT_EQ(random_below(1), 0u);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_LT(random_below(3), 3u);
        EXPECT_LT(random_below(0x80000001u), 0x80000001u);  // worst case: ~half rejected
    }
}

TEST(Generator, ShortRequestsGetOneOfEachClass) {
    for (int length : {-7, 0, 1, 3, 4}) {
        for (int rep = 0; rep < 200; ++rep) {
            const std::string pw = generate_password(length);
            ASSERT_EQ(pw.size(), 4u) << "length " << length;
            EXPECT_EQ(class_counts(pw), (std::array<int, 4>{1, 1, 1, 1})) << pw;
        }
    }
}

TEST(Generator, DefaultPassword) {
    EXPECT_EQ(generate_password(64).size(), 64u);
    for (int rep = 0; rep < 1000; ++rep) {
        const std::string pw = generate_password();
        ASSERT_EQ(pw.size(), static_cast<std::size_t>(DEFAULT_LENGTH));
        for (char c : pw) {
            ASSERT_NE(d::ALL_CHARS.find(c), std::string_view::npos) << pw;
        }
        for (int n : class_counts(pw)) {
            EXPECT_GE(n, 1) << pw;
        }
    }
}

// Per-position goodness of fit for default-length passwords.
//
// After the shuffle every position is a uniformly chosen slot of the unshuffled password, so
// each position has the same distribution: P(c) = E[count of c] / L with
// E[count of c] = 1/|class of c| + (L - 4)/75. Each position gets its own Pearson statistic
// (75 cells, 74 degrees of freedom) over kSamples independent passwords.
//
// Threshold: P(chi2_74 > 175) ~= 3e-10, so with 20 positions a correct generator fails less
// than once in 10^8 runs, leaving ample room for the chi-square approximation in the far tail
// (the smallest expected cell count is ~317). A `byte % bound` sampler shifts each position's
// statistic by a noncentrality of ~0.0133 * kSamples ~= 333, so a single position stays under
// the threshold with probability ~1e-13.
constexpr int kSamples = 25000;
constexpr double kThreshold = 175.0;

std::vector<double> position_statistics(const std::function<std::string()>& make_password) {
    constexpr int L = DEFAULT_LENGTH;
    std::array<double, 75> expected{};
    double total = 0;
    for (std::size_t c = 0; c < d::ALL_CHARS.size(); ++c) {
        for (std::string_view cls : kClasses) {
            if (cls.find(d::ALL_CHARS[c]) != std::string_view::npos) {
                expected[c] = (1.0 / cls.size() + (L - 4) / 75.0) / L;
            }
        }
        total += expected[c];
    }
    EXPECT_NEAR(total, 1.0, 1e-12);

    std::vector<std::array<int, 75>> counts(L);
    for (int s = 0; s < kSamples; ++s) {
        const std::string pw = make_password();
        if (pw.size() != static_cast<std::size_t>(L)) {
            ADD_FAILURE() << "wrong length " << pw.size();
            return {};
        }
        for (int p = 0; p < L; ++p) {
            ++counts[p][d::ALL_CHARS.find(pw[p])];
        }
    }
    std::vector<double> stats;
    for (const auto& row : counts) {
        double chi2 = 0;
        for (std::size_t c = 0; c < 75; ++c) {
            const double e = expected[c] * kSamples;
            chi2 += (row[c] - e) * (row[c] - e) / e;
        }
        stats.push_back(chi2);
    }
    return stats;
}

TEST(Generator, EveryPositionHasExpectedDistribution) {
    const auto stats = position_statistics([] { return generate_password(); });
    ASSERT_EQ(stats.size(), static_cast<std::size_t>(DEFAULT_LENGTH));
    for (std::size_t p = 0; p < stats.size(); ++p) {
        EXPECT_LE(stats[p], kThreshold) << "position " << p;
    }
}

TEST(Generator, StatisticCatchesModuloBias) {
    // The classic mistake: one random byte reduced modulo the bound. For 75 characters the
    // first 31 come up 4/256 of the time and the rest 3/256.
    std::array<unsigned char, 4096> buf{};
    std::size_t used = buf.size();
    auto biased = [&](std::uint32_t bound) -> std::uint32_t {
        if (used == buf.size()) {
            if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) {
                throw std::runtime_error("RAND_bytes failed");
            }
            used = 0;
        }
        return buf[used++] % bound;
    };
    const auto stats =
        position_statistics([&] { return d::generate_password_with(DEFAULT_LENGTH, biased); });
    ASSERT_EQ(stats.size(), static_cast<std::size_t>(DEFAULT_LENGTH));
    for (std::size_t p = 0; p < stats.size(); ++p) {
        EXPECT_GT(stats[p], kThreshold) << "position " << p;
    }
}

}  // namespace
