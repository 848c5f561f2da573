// Two-factor codes: base32, the key URI and the other forms of a secret, the
// codes against the RFCs' own vectors, and the entry member that keeps it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/entry_rules.h"
#include "core/json_value.h"
#include "core/otp.h"
#include "core/session.h"
#include "core/vault.h"

using namespace lockwren::core;
using namespace lockwren::core::otp;

namespace {

SecretBytes bytes_of(std::string_view s) {
    SecretBytes b(s.size());
    std::copy(s.begin(), s.end(), b.data());
    return b;
}

std::string base32_of(std::string_view s) {
    const SecretBytes b = bytes_of(s);
    return base32_encode(b.data(), b.size());
}

// The seeds of RFC 6238 appendix B, one per hash: the ASCII digits repeated
// to the hash's own length.
const std::string SEED20 = "12345678901234567890";
const std::string SEED32 = "12345678901234567890123456789012";
const std::string SEED64 = "1234567890123456789012345678901234567890123456789012345678901234";

}  // namespace

TEST(Base32, Rfc4648VectorsBothWays) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "MY======"},
        {"fo", "MZXQ===="},
        {"foo", "MZXW6==="},
        {"foob", "MZXW6YQ="},
        {"fooba", "MZXW6YTB"},
        {"foobar", "MZXW6YTBOI======"},
    };
    for (const auto& [plain, encoded] : cases) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(base32_of(plain), encoded);
        const SecretBytes back = base32_decode(encoded);
        EXPECT_EQ(std::string(back.data(), back.data() + back.size()), plain);
    }
    // As apps show a secret to be typed: lower case, grouped, unpadded.
    const SecretBytes typed = base32_decode("mzxw 6ytb-oi");
    EXPECT_EQ(std::string(typed.data(), typed.data() + typed.size()), "foobar");
    for (const char* bad : {"MZXW1", "MZ=XW", "MZXW6Y!"})
        EXPECT_THROW(base32_decode(bad), OtpError);
}

TEST(Hotp, Rfc4226AppendixD) {
    const char* expected[] = {"755224", "287082", "359152", "969429", "338314",
                              "254676", "287922", "162583", "399871", "520489"};
    const SecretBytes key = bytes_of(SEED20);
    for (std::uint64_t counter = 0; counter < 10; ++counter)
        EXPECT_EQ(hotp(key, Algorithm::sha1, counter, 6), expected[counter]) << counter;
}

TEST(Totp, Rfc6238AppendixBThroughTheUri) {
    struct Case {
        std::int64_t time;
        const char* sha1;
        const char* sha256;
        const char* sha512;
    };
    const std::vector<Case> cases = {
        {59, "94287082", "46119246", "90693936"},
        {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"},
        {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"},
        {20000000000, "65353130", "77737706", "47863826"},
    };
    const auto key = [](const std::string& seed, const char* algorithm) {
        return read_totp_uri("otpauth://totp/RFC:test?secret=" + base32_of(seed) +
                             "&digits=8&period=30&algorithm=" + algorithm);
    };
    const TotpKey sha1 = key(SEED20, "SHA1"), sha256 = key(SEED32, "SHA256"),
                  sha512 = key(SEED64, "sha512");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(totp_code(sha1, c.time), c.sha1);
        EXPECT_EQ(totp_code(sha256, c.time), c.sha256);
        EXPECT_EQ(totp_code(sha512, c.time), c.sha512);
    }
}

TEST(Totp, DigitsAndPeriodAsTheUriSays) {
    const std::string secret = base32_of(SEED20);
    // Six digits are the last six of the eight; a 60-second period halves the step.
    const TotpKey six = read_totp_uri("otpauth://totp/x?secret=" + secret);
    EXPECT_EQ(six.digits, 6);
    EXPECT_EQ(six.period, 30);
    EXPECT_EQ(totp_code(six, 59), "287082");
    EXPECT_EQ(seconds_left(six, 59), 1);
    EXPECT_EQ(seconds_left(six, 60), 30);
    const TotpKey seven = read_totp_uri("otpauth://totp/x?secret=" + secret + "&digits=7");
    EXPECT_EQ(totp_code(seven, 59), "4287082");
    const TotpKey minute = read_totp_uri("otpauth://totp/x?period=60&secret=" + secret);
    EXPECT_EQ(totp_code(minute, 59), hotp(minute.secret, Algorithm::sha1, 0, 6));
    EXPECT_EQ(totp_code(minute, 119), hotp(minute.secret, Algorithm::sha1, 1, 6));
    EXPECT_EQ(seconds_left(minute, 61), 59);
}

TEST(TotpUri, EveryFormOfASecretBecomesAUri) {
    const std::string secret = base32_of(SEED20);
    const std::string plain =
        "otpauth://totp/Bank?secret=" + secret.substr(0, 32) + "&algorithm=SHA1&digits=6&period=30";
    struct Case {
        const char* name;
        std::string text;
        std::string uri;
    };
    const std::vector<Case> cases = {
        {"a URI is kept as it is",
         "otpauth://totp/Google:me?secret=" + secret + "&period=30&digits=6&issuer=Google",
         "otpauth://totp/Google:me?secret=" + secret + "&period=30&digits=6&issuer=Google"},
        {"a bare secret", secret, plain},
        {"a bare secret as apps show it", "gezd gnbv gy3t qojq gezd gnbv gy3t qojq", plain},
        {"KeeOTP with defaults", "key=" + secret, plain},
        {"KeeOTP with every setting", "key=" + secret + "&step=60&size=8&otpHashMode=Sha256",
         "otpauth://totp/Bank?secret=" + secret.substr(0, 32) +
             "&algorithm=SHA256&digits=8&period=60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(totp_uri_from_text(c.text, "Bank"), c.uri);
    }
    EXPECT_EQ(totp_uri_from_text(secret, "Mail: a&b/ü").substr(0, 45),
              "otpauth://totp/Mail%3A%20a%26b%2F%C3%BC?secre");
    // What was made reads back as the same key.
    const TotpKey made = read_totp_uri(totp_uri_from_text("key=" + secret + "&size=7", "x"));
    EXPECT_EQ(totp_code(made, 59), "4287082");
}

TEST(TotpUri, MalformedSecretsSayWhatIsWrong) {
    const std::string secret = base32_of(SEED20);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "the secret is empty"},
        {"not a secret!", "neither an otpauth:// URI, a KeeOTP key=… setting nor a base32 secret"},
        {"otpauth://totp/x", "an otpauth URI without a secret"},
        {"otpauth://totp/x?issuer=y", "an otpauth URI without a secret"},
        {"otpauth://totp/x?secret=", "the secret is empty"},
        {"otpauth://totp/x?secret=ABC1", "the secret is not base32 text"},
        {"otpauth://hotp/x?secret=" + secret + "&counter=1",
         "counter-based (HOTP) codes are not supported, only time-based ones"},
        {"otpauth://totp/x?secret=" + secret + "&digits=5", "the digits must be 6, 7 or 8"},
        {"otpauth://totp/x?secret=" + secret + "&digits=9", "the digits must be 6, 7 or 8"},
        {"otpauth://totp/x?secret=" + secret + "&digits=six", "the digits must be 6, 7 or 8"},
        {"otpauth://totp/x?secret=" + secret + "&period=0",
         "the period must be a whole number of seconds, at least 1"},
        {"otpauth://totp/x?secret=" + secret + "&period=-30",
         "the period must be a whole number of seconds, at least 1"},
        {"otpauth://totp/x?secret=" + secret + "&algorithm=MD5",
         "the algorithm \"MD5\" is not SHA1, SHA256 or SHA512"},
        {"otpauth://totp/x?secret=" + secret + "&encoder=steam",
         "codes of the \"steam\" kind are not supported"},
        {"otpauth://other/x?secret=" + secret, "not an otpauth://totp/ URI"},
        {"steam://" + secret, "codes of the \"steam\" kind are not supported"},
        {"key=" + secret + "&size=10", "the digits must be 6, 7 or 8"},
        {"key=&step=30", "the secret is empty"},
        {"key=" + secret + "&type=hotp", "only time-based codes are supported, not \"hotp\""},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        try {
            totp_uri_from_text(text, "x");
            ADD_FAILURE() << "no OtpError";
        } catch (const OtpError& e) {
            EXPECT_EQ(std::string(e.what()), message);
            // The message never carries the secret.
            EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos);
        }
    }
}

// The window hands over no key URI: its edits must leave the member alone.
TEST(EntryOtp, KeptThroughEditsUnlessSetOrRemoved) {
    Session session("/nonexistent/vault.lkwr");
    session.adopt("password", new_vault_plaintext());
    EntryFields fields{"Bank", "alice", "pw", "https://bank.example", ""};
    fields.otp = "otpauth://totp/Bank?secret=GEZDGNBV";
    const std::string id = session.add(fields);
    EXPECT_EQ(entry_otp(*session.find(id)), "otpauth://totp/Bank?secret=GEZDGNBV");

    struct Step {
        const char* name;
        std::optional<std::string> otp;
        std::string expected;
    };
    const std::vector<Step> steps = {
        {"an edit without one keeps it", std::nullopt, "otpauth://totp/Bank?secret=GEZDGNBV"},
        {"a new one replaces it", "otpauth://totp/Bank?secret=MZXW6",
         "otpauth://totp/Bank?secret=MZXW6"},
        {"an empty one removes it", std::string(), ""},
        {"removing none changes nothing", std::string(), ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        EntryFields edit{"Bank", "bob", "pw2", "", "n"};
        edit.otp = s.otp;
        ASSERT_TRUE(session.edit(id, edit));
        const Value& e = *session.find(id);
        EXPECT_EQ(entry_otp(e), s.expected);
        EXPECT_EQ(e.find(OTP_MEMBER) != nullptr, !s.expected.empty());
        EXPECT_EQ(e.string_or_empty("username"), "bob");
    }
    // An entry added without one has no such member at all.
    const std::string plain = session.add(EntryFields{"Plain", "", "", "", ""});
    EXPECT_EQ(session.find(plain)->find(OTP_MEMBER), nullptr);
}
