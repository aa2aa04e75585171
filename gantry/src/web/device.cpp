/*
 * Issues and checks the signed device cookie that marks a browser as having signed in to an
 * account. A sealed value has the form "account.generation.expires.random" followed by a tag from
 * the session signer under a fixed purpose. open_device checks the tag before reading any field
 * and rejects expired values. presents_device accepts a cookie only when its account and
 * generation match the account's current device_generation, so changing that generation makes
 * every issued cookie stop matching.
 */
#include "gantry/web/device.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "../sodium.hpp"
#include "gantry/db.hpp"

namespace gantry::web {

namespace {

// The same purpose string is passed when sealing and when checking, so both sides must agree on
// it.
constexpr std::string_view kPurpose = "gantry device cookie v1";

// The random id is base64url, whose alphabet has no '.', so the data always splits back into
// exactly four fields.
std::string data_of(std::int64_t account_id, std::int64_t generation, std::int64_t expires_at, std::string_view id) {
  return fmt::format("{}.{}.{}.{}", account_id, generation, expires_at, id);
}

// Plain decimal digits only: no sign, no space, no leading zero but "0".
std::optional<std::int64_t> number(std::string_view text) {
  if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size() || text[0] == '-') return std::nullopt;
  return out;
}

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if ((url[i] | 0x20) != scheme[i]) return false;
  return true;
}

}  // namespace

std::string seal_device(const SessionSigner& signer, std::int64_t account_id, std::int64_t generation,
                        std::int64_t now) {
  gantry::detail::ensure_sodium();
  // 12 random bytes make a 16-character base64url id, so two cookies issued in the same second
  // still differ.
  std::array<unsigned char, 12> raw{};
  randombytes_buf(raw.data(), raw.size());
  const std::string data = data_of(account_id, generation, now + kDeviceLifetime, crypto::base64url(raw.data(), raw.size()));
  return data + "." + signer.tag(kPurpose, data);
}

std::optional<DeviceCookie> open_device(const SessionSigner& signer, std::string_view token, std::int64_t now) {
  // The last '.' separates the tag from the data. Values longer than 256 bytes are refused before
  // any tag check.
  const std::size_t dot = token.rfind('.');
  if (dot == std::string_view::npos || token.size() > 256) return std::nullopt;
  const std::string_view data = token.substr(0, dot);
  // The tag is checked before any parsing, so the field parsing below only ever sees data this
  // signer produced.
  if (!signer.check_tag(kPurpose, data, token.substr(dot + 1))) return std::nullopt;
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = data.find('.', start);
    parts.push_back(data.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (parts.size() != 4 || parts[3].empty()) return std::nullopt;
  const auto account = number(parts[0]), generation = number(parts[1]), expires = number(parts[2]);
  // A cookie is still valid in the very second it expires; it is refused only once now is past the
  // expiry.
  if (!account || !generation || !expires || now > *expires) return std::nullopt;
  return DeviceCookie{*account, *generation, *expires, std::string(parts[3])};
}

bool presents_device(const AppState& state, const platform::http::Headers& headers, const db::Account& account) {
  // Any one will do: a stranger can add cookies to a browser beside the
  // owner's (from a sibling host) but cannot forge one that verifies.
  const std::int64_t now = db::now_unix();
  // All cookies with the device name are tried, not just the first one.
  return std::ranges::any_of(request_cookies(headers, kDeviceCookie), [&](const std::string& value) {
    const auto device = open_device(state.signer, value, now);
    return device && device->account_id == account.id && device->generation == account.device_generation;
  });
}

platform::http::Response give_device(const AppState& state, std::int64_t account_id, std::int64_t generation,
                                     platform::http::Response response) {
  // Max-Age equals the lifetime sealed into the value, so the browser drops the cookie about when
  // it stops verifying. Path=/login limits where it is sent, and Secure is added only when the
  // public base URL is https.
  response.headers.add("Set-Cookie", fmt::format("{}={}; Path=/login; Max-Age={}; HttpOnly;{} SameSite=Strict",
                                                 kDeviceCookie, seal_device(state.signer, account_id, generation,
                                                                            db::now_unix()),
                                                 kDeviceLifetime, is_https(state.config.public_base_url) ? " Secure;" : ""));
  return response;
}

}  // namespace gantry::web
