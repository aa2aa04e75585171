// Time-based one-time passwords (RFC 6238 over RFC 4226): HMAC-SHA1, six
// digits, 30-second steps, one step of tolerance either side. Pure functions:
// the caller keeps the secret (sealed) and the last step it accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gantry/bytes.hpp"

namespace gantry::totp {

inline constexpr int digits = 6;
inline constexpr std::int64_t period = 30;

// 20 bytes from the operating system's random source.
Bytes generate_secret();

// RFC 4648 Base32, upper case, no "=" fill: 32 characters for 20 bytes.
std::string base32_secret(std::span<const std::uint8_t> secret);

// floor(unix_seconds / 30), toward minus infinity.
std::int64_t step_at(std::int64_t unix_seconds);

// The six-digit code of a step, leading zeros kept.
std::string code_at_step(std::span<const std::uint8_t> secret, std::int64_t step);

// The step whose code the submitted text is, among the previous, current and
// next step that lie strictly above last_used_step; the highest when several
// match. White space around the text is ignored; anything but exactly six
// ASCII digits is refused before any code is computed. Codes are compared in
// constant time.
std::optional<std::int64_t> verify_code(std::span<const std::uint8_t> secret, std::string_view submitted,
                                        std::int64_t now, std::optional<std::int64_t> last_used_step);

// "otpauth://totp/{issuer:account}?secret=...&issuer=...&algorithm=SHA1&digits=6&period=30"
std::string otpauth_uri(std::string_view issuer, std::string_view account_name, std::span<const std::uint8_t> secret);

// Every byte but A-Z, a-z, 0-9 and "-._~" as "%XX" (upper-case hex).
std::string urlencode(std::string_view text);

}  // namespace gantry::totp
