/*
 * Makes time-based one-time codes: random secrets, unpadded base32 text for authenticator apps,
 * six-digit codes from HMAC-SHA1 over a step counter, and checks of submitted codes across
 * adjacent steps. verify_code returns the step that matched, and the caller passes it back as
 * last_used_step so the same or an earlier step is never accepted again. otpauth_uri packs the
 * issuer, account and secret into a URI using the header's digits and period.
 */
#include "gantry/totp.hpp"


#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "platform/os/digest.hpp"
#include "platform/text.hpp"
#include "sodium.hpp"

namespace gantry::totp {

Bytes generate_secret() {
  detail::ensure_sodium();
  // 20 bytes is 160 bits, which is 32 base32 characters.
  Bytes secret(20);
  randombytes_buf(secret.data(), secret.size());
  return secret;
}

std::string base32_secret(std::span<const std::uint8_t> secret) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  // Reserves ceil(bits / 5) characters: (160 + 4) / 5 = 32.
  out.reserve((secret.size() * 8 + 4) / 5);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t byte : secret) {
    // Bits already emitted may shift out of the 32-bit buffer; the 0x1F mask reads only the
    // unemitted ones.
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      out += alphabet[(buffer >> (bits - 5)) & 0x1F];
      bits -= 5;
    }
  }
  // Leftover bits are padded with zeros on the right, with no '='. For example, one byte leaves 3
  // bits, shifted left by 2 to make one character.
  if (bits > 0) out += alphabet[(buffer << (5 - bits)) & 0x1F];
  return out;
}

std::int64_t step_at(std::int64_t unix_seconds) {
  // C++ division truncates toward zero, so for negative times the quotient is lowered by one: -1
  // gives step -1, not 0.
  std::int64_t q = unix_seconds / period;
  if (unix_seconds % period < 0) --q;
  return q;
}

std::string code_at_step(std::span<const std::uint8_t> secret, std::int64_t step) {
  unsigned char counter[8];
  auto value = static_cast<std::uint64_t>(step);
  // The step is written as an 8-byte big-endian counter; a negative step wraps as two's
  // complement.
  for (int i = 7; i >= 0; --i, value >>= 8) counter[i] = static_cast<unsigned char>(value & 0xFF);
  const auto mac = platform::os::hmac_sha1(
      std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()),
      std::string_view(reinterpret_cast<const char*>(counter), sizeof counter));
  // The low four bits of the last MAC byte pick an offset from 0 to 15, so offset + 3 ≤ 18 stays
  // inside the 20-byte SHA-1 result.
  const int offset = mac[19] & 0x0F;
  const std::uint32_t code = (std::uint32_t(mac[offset] & 0x7F) << 24) | (std::uint32_t(mac[offset + 1]) << 16) |
                             (std::uint32_t(mac[offset + 2]) << 8) | std::uint32_t(mac[offset + 3]);
  // Keeps leading zeros: 42 becomes "000042".
  return fmt::format("{:06}", code % 1'000'000);
}

std::optional<std::int64_t> verify_code(std::span<const std::uint8_t> secret, std::string_view submitted,
                                        std::int64_t now, std::optional<std::int64_t> last_used_step) {
  const std::string_view code = platform::text::trim(submitted);
  if (code.size() != digits || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const std::int64_t current = step_at(now);
  std::optional<std::int64_t> matched;
  // Tries the previous, current and next step and skips any at or before last_used_step. All three
  // are always computed, and when more than one matches, the latest step is returned.
  for (std::int64_t candidate = current - 1; candidate <= current + 1; ++candidate) {
    if (last_used_step && candidate <= *last_used_step) continue;
    const std::string expected = code_at_step(secret, candidate);
    if (sodium_memcmp(expected.data(), code.data(), digits) == 0) matched = candidate;
  }
  return matched;
}

// Percent-encodes every byte except unreserved ASCII, so spaces, ':' and each UTF-8 byte are
// escaped.
std::string urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string otpauth_uri(std::string_view issuer, std::string_view account_name, std::span<const std::uint8_t> secret) {
  // The label is encoded as a whole, so its colon becomes %3A.
  const std::string label = fmt::format("{}:{}", issuer, account_name);
  return fmt::format("otpauth://totp/{}?secret={}&issuer={}&algorithm=SHA1&digits={}&period={}", urlencode(label),
                     base32_secret(secret), urlencode(issuer), digits, period);
}

}  // namespace gantry::totp
