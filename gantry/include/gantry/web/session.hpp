// Browser sessions: everything a session says travels in one signed cookie,
// `gantry_session`; the server keeps no record of it. Signed, not encrypted:
// the browser's user can read the payload but cannot alter it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gantry/crypto.hpp"

namespace platform::http {
class Headers;
}

namespace gantry::web {

inline constexpr std::string_view kSessionCookie = "gantry_session";

// How long after a sign-in its password counts as just entered. Past this,
// the forms that could hand the account to someone else (its YouTrack
// instance, a first second factor) ask for the password again, so a copied
// cookie alone cannot.
inline constexpr std::int64_t kRecentPasswordLifetime = 10 * 60;
// How far ahead of this server's clock an issue time may lie: another
// instance behind the same key may run a little ahead.
inline constexpr std::int64_t kIssuedAtSkew = 60;

std::array<std::uint8_t, 32> hmac_sha256(const crypto::Key& key, std::string_view data);

class SessionSigner {
 public:
  // Reads GANTRY_SESSION_KEY; never generates a key. Throws.
  static SessionSigner from_env();

  SessionSigner(const SessionSigner& other) = default;
  SessionSigner& operator=(const SessionSigner& other) = default;
  ~SessionSigner();

  // B64U(payload) "." B64U(HMAC-SHA256 of the payload bytes), both unpadded.
  std::string sign(std::string_view payload) const;
  // The payload bytes, or the reason the token is refused.
  std::expected<std::string, std::string> verify(std::string_view token) const;

  // B64U of an HMAC of data under a key derived for `purpose`, so that a tag
  // made for one use is never a valid signature of another.
  std::string tag(std::string_view purpose, std::string_view data) const;
  // Compares in constant time.
  bool check_tag(std::string_view purpose, std::string_view data, std::string_view tag) const;

 private:
  friend SessionSigner decode_session_key(std::string_view variable, std::string_view text);
  explicit SessionSigner(const crypto::Key& key) : key_(key) {}
  crypto::Key key_;
};

// The key as standard padded Base64 of 32 bytes; throws with the Part's texts.
SessionSigner decode_session_key(std::string_view variable, std::string_view text);

struct BrowserSession {
  std::optional<std::string> return_to;
  std::optional<std::int64_t> account_id;
  std::int64_t session_epoch = 0;
  std::optional<std::int64_t> pending_account_id;
  // Unix seconds when the session was issued, written last as "issued_at";
  // a sign-in is honoured only for so long after it.
  std::optional<std::int64_t> issued_at;
  // A sign-in, pending or done, whose password came with a valid device
  // cookie: the device generation it was valid for. Its second factor, and a
  // signed-in form's password asked again, are counted apart as the password
  // was, while the account is still at that generation.
  std::optional<std::int64_t> device_generation;

  // Seconds since issued_at (0 within the skew ahead of now); nothing when
  // there is none, or it is no time a session could have been issued at:
  // further ahead than kIssuedAtSkew, or too far back to subtract.
  std::optional<std::int64_t> age(std::int64_t now) const;
  // Signed in, and its password entered at most kRecentPasswordLifetime ago.
  bool password_is_recent(std::int64_t now) const;

  std::expected<std::string, std::string> seal(const SessionSigner& signer) const;
  static std::expected<BrowserSession, std::string> open(const SessionSigner& signer, std::string_view token);

  // The compact JSON payload and its strict reader.
  std::string payload() const;
  static std::expected<BrowserSession, std::string> from_payload(std::string_view payload);

  bool operator==(const BrowserSession&) const = default;
};

// The values of cookie `name` in one Cookie header's value, in order, as
// they stand. A pair without "=" or with a byte outside tab and 0x20-0x7E is
// skipped, not the pairs around it.
std::vector<std::string> cookie_values(std::string_view cookie_header, std::string_view name);
// The first of them.
std::optional<std::string> cookie_value(std::string_view cookie_header, std::string_view name);
// The values of cookie `name` in every Cookie field of the request, in order:
// a client may split its cookies over several fields.
std::vector<std::string> request_cookies(const platform::http::Headers& headers, std::string_view name);

// Set-Cookie values that store the session and that delete it.
std::string session_set_cookie(std::string_view token);
std::string session_clear_cookie();

// True for a path of this site: no control character anywhere, and a path
// part (up to "?" or "#") that starts with one "/" and holds neither "://"
// nor a backslash (browsers read it as "/"). The query is free.
bool is_safe_local_path(std::string_view path);

}  // namespace gantry::web
