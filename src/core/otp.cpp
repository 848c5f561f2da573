#include "core/otp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

namespace lockwren::core::otp {

namespace {

constexpr std::string_view BASE32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
// Longer periods name no real authenticator's setting, and keep every sum
// below far from overflow.
constexpr std::int64_t MAX_PERIOD = std::int64_t{1} << 31;

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool starts_with_i(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = ascii_lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A query value: %XX escapes and '+' for a space, as form encoding writes it.
std::string percent_decoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i] == '+' ? ' ' : s[i];
    }
    return out;
}

// Everything but the unreserved characters of RFC 3986 escaped.
std::string percent_encoded(std::string_view s) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

// The name=value pairs of a query, names as given.
struct Param {
    std::string name;
    SecretString value;
};

std::vector<Param> query_params(std::string_view query) {
    std::vector<Param> params;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        if (!pair.empty())
            params.push_back({percent_decoded(pair.substr(0, eq)),
                              SecretString(eq == std::string_view::npos
                                               ? std::string()
                                               : percent_decoded(pair.substr(eq + 1)))});
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return params;
}

const Param* param(const std::vector<Param>& params, std::string_view name) {
    for (const Param& p : params)
        if (iequals(p.name, name)) return &p;
    return nullptr;
}

std::optional<std::int64_t> whole_number(std::string_view s) {
    s = trim(s);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

Algorithm algorithm_named(std::string_view name) {
    name = trim(name);
    for (const auto& [text, algorithm] : {std::pair{"SHA1", Algorithm::sha1},
                                          {"SHA256", Algorithm::sha256},
                                          {"SHA512", Algorithm::sha512}})
        if (iequals(name, text)) return algorithm;
    throw OtpError("the algorithm \"" + std::string(name) + "\" is not SHA1, SHA256 or SHA512");
}

std::string_view algorithm_name(Algorithm a) {
    switch (a) {
        case Algorithm::sha1:
            return "SHA1";
        case Algorithm::sha256:
            return "SHA256";
        case Algorithm::sha512:
            return "SHA512";
    }
    return "SHA1";
}

int digits_from(std::string_view text) {
    const auto n = whole_number(text);
    if (!n || *n < MIN_DIGITS || *n > MAX_DIGITS) throw OtpError("the digits must be 6, 7 or 8");
    return static_cast<int>(*n);
}

std::int64_t period_from(std::string_view text) {
    const auto n = whole_number(text);
    if (!n || *n < 1 || *n > MAX_PERIOD)
        throw OtpError("the period must be a whole number of seconds, at least 1");
    return *n;
}

SecretBytes secret_from(std::string_view text) {
    SecretBytes secret = base32_decode(text);
    if (secret.size() == 0) throw OtpError("the secret is empty");
    return secret;
}

std::string uri_for(const TotpKey& key, std::string_view label) {
    std::string encoded = base32_encode(key.secret.data(), key.secret.size());
    // Apps differ over padding inside a URI; none refuses a secret without it.
    while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
    std::string uri = "otpauth://totp/" + percent_encoded(label) + "?secret=" + encoded +
                      "&algorithm=" + std::string(algorithm_name(key.algorithm)) +
                      "&digits=" + std::to_string(key.digits) +
                      "&period=" + std::to_string(key.period);
    wipe(encoded);
    return uri;
}

// KeeOTP's settings string, which KeePassXC reads too.
TotpKey read_keeotp(std::string_view text) {
    const std::vector<Param> params = query_params(text);
    TotpKey key;
    const Param* secret = param(params, "key");
    if (!secret) throw OtpError("a KeeOTP setting without a key");
    key.secret = secret_from(secret->value.str());
    if (const Param* type = param(params, "type");
        type && !iequals(trim(type->value.str()), "totp"))
        throw OtpError("only time-based codes are supported, not \"" + type->value.str() + "\"");
    if (const Param* step = param(params, "step")) key.period = period_from(step->value.str());
    if (const Param* size = param(params, "size")) key.digits = digits_from(size->value.str());
    if (const Param* mode = param(params, "otpHashMode"))
        key.algorithm = algorithm_named(mode->value.str());
    return key;
}

const EVP_MD* digest_of(Algorithm a) {
    switch (a) {
        case Algorithm::sha1:
            return EVP_sha1();
        case Algorithm::sha256:
            return EVP_sha256();
        case Algorithm::sha512:
            return EVP_sha512();
    }
    return EVP_sha1();
}

}  // namespace

SecretBytes base32_decode(std::string_view text) {
    SecretBytes out;
    out.vec().reserve(text.size() * 5 / 8 + 1);
    std::uint32_t buffer = 0;
    int bits = 0;
    bool padding = false;
    for (const char ch : text) {
        if (ch == ' ' || ch == '-' || ch == '\t') continue;
        if (ch == '=') {
            padding = true;
            continue;
        }
        const auto at =
            BASE32.find(static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch));
        if (at == std::string_view::npos || padding) {
            buffer = 0;
            throw OtpError("the secret is not base32 text");
        }
        buffer = (buffer << 5) | static_cast<std::uint32_t>(at);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.vec().push_back(static_cast<std::uint8_t>(buffer >> bits));
            buffer &= (1u << bits) - 1;
        }
    }
    buffer = 0;
    return out;
}

std::string base32_encode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < size; ++i) {
        buffer = (buffer << 8) | data[i];
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out += BASE32[(buffer >> bits) & 31];
        }
        buffer &= (1u << bits) - 1;
    }
    if (bits > 0) out += BASE32[(buffer << (5 - bits)) & 31];
    while (out.size() % 8 != 0) out += '=';
    buffer = 0;
    return out;
}

TotpKey read_totp_uri(std::string_view uri) {
    uri = trim(uri);
    constexpr std::string_view SCHEME = "otpauth://";
    if (!starts_with_i(uri, SCHEME)) throw OtpError("not an otpauth:// URI");
    std::string_view rest = uri.substr(SCHEME.size());
    if (starts_with_i(rest, "hotp/") || iequals(rest.substr(0, rest.find('?')), "hotp"))
        throw OtpError("counter-based (HOTP) codes are not supported, only time-based ones");
    if (!starts_with_i(rest, "totp/") && !iequals(rest.substr(0, rest.find('?')), "totp"))
        throw OtpError("not an otpauth://totp/ URI");
    const auto question = rest.find('?');
    if (question == std::string_view::npos) throw OtpError("an otpauth URI without a secret");
    const std::vector<Param> params = query_params(rest.substr(question + 1));
    const Param* secret = param(params, "secret");
    if (!secret) throw OtpError("an otpauth URI without a secret");
    // Steam's codes are five characters of its own alphabet: a code made
    // here would be wrong, so none is made.
    if (const Param* encoder = param(params, "encoder"))
        throw OtpError("codes of the \"" + encoder->value.str() + "\" kind are not supported");
    TotpKey key;
    key.secret = secret_from(secret->value.str());
    if (const Param* a = param(params, "algorithm"))
        key.algorithm = algorithm_named(a->value.str());
    if (const Param* d = param(params, "digits")) key.digits = digits_from(d->value.str());
    if (const Param* p = param(params, "period")) key.period = period_from(p->value.str());
    return key;
}

std::string totp_uri_from_text(std::string_view text, std::string_view label) {
    text = trim(text);
    if (text.empty()) throw OtpError("the secret is empty");
    if (starts_with_i(text, "otpauth:")) {
        read_totp_uri(text);
        return std::string(text);
    }
    if (starts_with_i(text, "steam://"))
        throw OtpError("codes of the \"steam\" kind are not supported");
    TotpKey key;
    if (starts_with_i(text, "key=") || text.find("&key=") != std::string_view::npos) {
        key = read_keeotp(text);
    } else {
        try {
            key.secret = secret_from(text);
        } catch (const OtpError&) {
            throw OtpError("neither an otpauth:// URI, a KeeOTP key=… setting nor a base32 secret");
        }
    }
    return uri_for(key, label);
}

std::string hotp(const SecretBytes& secret, Algorithm algorithm, std::uint64_t counter,
                 int digits) {
    if (digits < MIN_DIGITS || digits > MAX_DIGITS) throw std::invalid_argument("digits");
    std::array<unsigned char, 8> message{};
    for (int i = 7; i >= 0; --i) {
        message[static_cast<std::size_t>(i)] = static_cast<unsigned char>(counter & 0xff);
        counter >>= 8;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int mac_size = 0;
    if (!HMAC(digest_of(algorithm), secret.data(), static_cast<int>(secret.size()), message.data(),
              message.size(), mac.data(), &mac_size) ||
        mac_size < 20)
        throw VaultError("the HMAC of the one-time code failed");
    const unsigned offset = mac[mac_size - 1] & 0x0f;
    std::uint32_t binary = (static_cast<std::uint32_t>(mac[offset] & 0x7f) << 24) |
                           (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                           (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                           static_cast<std::uint32_t>(mac[offset + 3]);
    OPENSSL_cleanse(mac.data(), mac.size());
    std::uint32_t modulus = 1;
    for (int i = 0; i < digits; ++i) modulus *= 10;
    binary %= modulus;
    std::string code(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0 && binary > 0; --i) {
        code[static_cast<std::size_t>(i)] = static_cast<char>('0' + binary % 10);
        binary /= 10;
    }
    return code;
}

namespace {

// Steps since the Unix epoch; times before it count back from step 0 as
// floor division does, though no real clock shows them.
std::int64_t step_of(const TotpKey& key, std::int64_t unix_time) {
    std::int64_t step = unix_time / key.period;
    if (unix_time % key.period < 0) --step;
    return step;
}

}  // namespace

std::string totp_code(const TotpKey& key, std::int64_t unix_time) {
    return hotp(key.secret, key.algorithm, static_cast<std::uint64_t>(step_of(key, unix_time)),
                key.digits);
}

std::int64_t seconds_left(const TotpKey& key, std::int64_t unix_time) {
    return (step_of(key, unix_time) + 1) * key.period - unix_time;
}

}  // namespace lockwren::core::otp
