// Damaged and hostile vault files: every one is refused with VaultAuthError or
// VaultCorruptError, never accepted and never a crash; costs out of bounds are
// refused before any key is derived.
//
// This executable is linked with --wrap for _derive_key (DERIVE_KEY_SYMBOL is
// its mangled name), so every derivation decrypt_vault starts passes through
// derive_key_wrapper below.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <set>

#include "core/vault.h"
#include "support/cheap_costs.h"

using namespace lockwren::core;
using lockwren::testing::CHEAP;

namespace {

struct Derivations {
    long count = 0;
    KdfParams last{};
};
Derivations derivations;

}  // namespace

SecretBytes real_derive_key(const std::string& password, const std::uint8_t* salt,
                            const KdfParams& params) __asm__("__real_" DERIVE_KEY_SYMBOL);
SecretBytes derive_key_wrapper(const std::string& password, const std::uint8_t* salt,
                               const KdfParams& params) __asm__("__wrap_" DERIVE_KEY_SYMBOL);

SecretBytes derive_key_wrapper(const std::string& password, const std::uint8_t* salt,
                               const KdfParams& params) {
    ++derivations.count;
    derivations.last = params;
    // Were the bounds not enforced first, the derivation itself would take
    // hours or all memory; failing here keeps such a regression quick.
    check_kdf_params(params);
    return real_derive_key(password, salt, params);
}

namespace {

void set_u32(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

enum class Verdict { Accepted, Auth, Corrupt, Other };

Verdict verdict(const std::vector<std::uint8_t>& bytes, const std::string& password = "pw") {
    try {
        decrypt_vault(bytes, password);
        return Verdict::Accepted;
    } catch (const VaultAuthError&) {
        return Verdict::Auth;
    } catch (const VaultCorruptError&) {
        return Verdict::Corrupt;
    } catch (...) {
        return Verdict::Other;
    }
}

Value two_entries() {
    Value v = new_vault_plaintext();
    v.find("entries")->as_array().push_back(make_entry("Bank", "jörg", "p@ss", "https://x", "n"));
    v.find("entries")->as_array().push_back(make_entry("Mail", "me", "hunter2"));
    return v;
}

TEST(Hostile, EveryBitFlipIsRefused) {
    const auto valid = encrypt_vault(two_entries(), "pw", CHEAP);
    ASSERT_EQ(verdict(valid), Verdict::Accepted);
    long flips = 0;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            auto bytes = valid;
            bytes[i] ^= static_cast<std::uint8_t>(1u << bit);
            const Verdict v = verdict(bytes);
            ++flips;
            SCOPED_TRACE("byte " + std::to_string(i) + " bit " + std::to_string(bit));
            if (i < header::MEM_OFFSET) {
                EXPECT_EQ(v, Verdict::Corrupt);  // magic, version
            } else if (i < header::SALT_OFFSET) {
                // Costs: refused when out of bounds, otherwise a different key.
                EXPECT_TRUE(v == Verdict::Corrupt || v == Verdict::Auth);
            } else {
                EXPECT_EQ(v, Verdict::Auth);  // salt, nonce, ciphertext, tag
            }
        }
    }
    std::cout << "[ hostile  ] " << flips << " single-bit flips of a " << valid.size()
              << "-byte vault, none accepted\n";
}

TEST(Hostile, EveryTruncationIsRefused) {
    const auto valid = encrypt_vault(two_entries(), "pw", CHEAP);
    for (std::size_t len = 0; len < valid.size(); ++len) {
        SCOPED_TRACE(len);
        const std::vector<std::uint8_t> cut(valid.begin(), valid.begin() + len);
        EXPECT_EQ(verdict(cut), len < header::SIZE ? Verdict::Corrupt : Verdict::Auth);
    }
    std::cout << "[ hostile  ] " << valid.size() << " truncations, none accepted\n";
}

TEST(Hostile, AppendedAndSplicedBytesAreRefused) {
    const Value data = two_entries();
    const auto valid = encrypt_vault(data, "pw", CHEAP);
    const auto other = encrypt_vault(data, "pw", CHEAP);  // same content, fresh salt and nonce
    struct Case {
        std::string what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    for (std::size_t n : {1, 2, 15, 16, 17, 4096}) {
        for (std::uint8_t fill : {0x00, 0xFF}) {
            auto b = valid;
            b.insert(b.end(), n, fill);
            cases.push_back({std::to_string(n) + " bytes of " + std::to_string(fill), b});
        }
    }
    auto twice = valid;
    twice.insert(twice.end(), valid.begin(), valid.end());
    cases.push_back({"the file twice", twice});
    auto tag_again = valid;
    tag_again.insert(tag_again.end(), valid.end() - TAG_SIZE, valid.end());
    cases.push_back({"the tag twice", tag_again});
    auto spliced = std::vector<std::uint8_t>(other.begin(), other.begin() + header::SIZE);
    spliced.insert(spliced.end(), valid.begin() + header::SIZE, valid.end());
    cases.push_back({"another save's header", spliced});
    auto nonce_swapped = valid;
    std::copy(other.begin() + header::NONCE_OFFSET, other.begin() + header::SIZE,
              nonce_swapped.begin() + header::NONCE_OFFSET);
    cases.push_back({"another save's nonce", nonce_swapped});
    auto tag_swapped = valid;
    std::copy(other.end() - TAG_SIZE, other.end(), tag_swapped.end() - TAG_SIZE);
    cases.push_back({"another save's tag", tag_swapped});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(verdict(c.bytes), Verdict::Auth);
    }
}

TEST(Hostile, CostsOutOfBoundsAreRefusedBeforeAnyDerivation) {
    const auto valid = encrypt_vault(new_vault_plaintext(), "pw", CHEAP);
    struct Case {
        std::uint32_t mem, time;
        std::uint8_t lanes;
    } refused[] = {{1048576, 0xFFFFFFFF, 1},
                   {0xFFFFFFFF, 0xFFFFFFFF, 255},
                   {0xFFFFFFFF, 1, 1},
                   {1048577, 1, 1},
                   {1048576, 4, 4},
                   {65536, 49, 4},
                   {8, 393217, 1},
                   {0, 1, 1},
                   {2039, 1, 255},
                   {64, 0, 1},
                   {64, 1, 0}};
    for (const auto& c : refused) {
        SCOPED_TRACE(std::to_string(c.mem) + " KiB, " + std::to_string(c.time) + " passes, " +
                     std::to_string(c.lanes) + " lanes");
        auto bytes = valid;
        set_u32(bytes, header::MEM_OFFSET, c.mem);
        set_u32(bytes, header::TIME_OFFSET, c.time);
        bytes[header::LANES_OFFSET] = c.lanes;
        derivations = {};
        // The best of three, so that a busy machine cannot fail the bound.
        auto fastest = std::chrono::steady_clock::duration::max();
        for (int i = 0; i < 3; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            EXPECT_EQ(verdict(bytes), Verdict::Corrupt);
            fastest = std::min(fastest, std::chrono::steady_clock::now() - t0);
        }
        EXPECT_EQ(derivations.count, 0);
        EXPECT_LT(fastest, std::chrono::milliseconds(50));
    }
    // The counting itself works: costs within the bounds are derived with.
    auto altered = valid;
    set_u32(altered, header::MEM_OFFSET, 16);
    derivations = {};
    EXPECT_EQ(verdict(altered), Verdict::Auth);
    EXPECT_EQ(derivations.count, 1);
    EXPECT_EQ(derivations.last.memory_kb, 16u);
}

TEST(Hostile, TenThousandSavesNeverRepeatASaltOrANonce) {
    const Value data = new_vault_plaintext();
    std::set<std::vector<std::uint8_t>> salts, nonces;
    for (int i = 0; i < 10000; ++i) {
        const auto b = encrypt_vault(data, "pw", CHEAP);
        salts.emplace(b.begin() + header::SALT_OFFSET, b.begin() + header::NONCE_OFFSET);
        nonces.emplace(b.begin() + header::NONCE_OFFSET, b.begin() + header::SIZE);
    }
    EXPECT_EQ(salts.size(), 10000u);
    EXPECT_EQ(nonces.size(), 10000u);
}

}  // namespace
