// Two-factor codes: the otpauth:// key URI that every authenticator app
// reads, the other forms password managers keep a secret in, and the codes
// themselves (HOTP, RFC 4226; TOTP, RFC 6238).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/secure.h"
#include "core/vault.h"

namespace lockwren::core::otp {

// The entry member that holds an entry's key URI.
inline constexpr std::string_view OTP_MEMBER = "otp";

enum class Algorithm { sha1, sha256, sha512 };

inline constexpr int MIN_DIGITS = 6;
inline constexpr int MAX_DIGITS = 8;

// A time-based key as its URI describes it.
struct TotpKey {
    SecretBytes secret;
    Algorithm algorithm = Algorithm::sha1;
    int digits = 6;
    std::int64_t period = 30;  // seconds
};

// A secret that cannot be read; the message says what is wrong with it,
// without the secret.
class OtpError : public VaultError {
  public:
    using VaultError::VaultError;
};

// RFC 4648 base32: letters of either case, '=' padding optional, and the
// spaces and hyphens that apps put in to group a secret shown to be typed.
// Throws OtpError.
SecretBytes base32_decode(std::string_view text);
// Upper case, with the padding.
std::string base32_encode(const std::uint8_t* data, std::size_t size);

// Reads an otpauth://totp/ URI: "secret" (required), "algorithm" (SHA1,
// SHA256, SHA512), "digits" (6 to 8) and "period" (seconds), with the
// defaults SHA1, 6 and 30; other parameters (issuer, image) are only labels.
// Throws OtpError.
TotpKey read_totp_uri(std::string_view uri);

// The key URI for a secret in any of the forms other managers keep one in:
// an otpauth://totp/ URI (checked, then kept as it is), KeeOTP's
// "key=…&step=…&size=…&otpHashMode=…", or a bare base32 secret. `label`
// (the entry's title) names the account in a URI made here. Throws OtpError.
std::string totp_uri_from_text(std::string_view text, std::string_view label);

// The HOTP value of `counter`, `digits` long with leading zeros.
std::string hotp(const SecretBytes& secret, Algorithm algorithm, std::uint64_t counter, int digits);
// The TOTP code at `unix_time` (seconds since 1970, UTC).
std::string totp_code(const TotpKey& key, std::int64_t unix_time);
// How many seconds the code at `unix_time` stays valid, 1 to the period.
std::int64_t seconds_left(const TotpKey& key, std::int64_t unix_time);

}  // namespace lockwren::core::otp
