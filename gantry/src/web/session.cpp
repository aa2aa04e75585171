/*
 * Signs, verifies and parses the browser session cookie, and reads cookies out of request headers.
 * A SessionSigner holds one HMAC-SHA-256 key: sign joins the base64url payload and its tag with a
 * dot, verify recomputes the tag over the decoded payload, and tag derives a per-purpose subkey
 * for other MACs. BrowserSession becomes compact JSON through payload and seal. It comes back
 * through open, which verifies the token before from_payload parses it and refuses duplicate keys.
 * The cookie helpers split Cookie headers into name=value pieces, and is_safe_local_path accepts
 * only a path on the same host.
 */
#include "gantry/web/session.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <vector>

#include "../sodium.hpp"
#include "platform/error.hpp"
#include "platform/http/message.hpp"
#include "platform/os/os.hpp"
#include "platform/secret.hpp"
#include "platform/text.hpp"

namespace gantry::web {

namespace {

using Json = nlohmann::ordered_json;

// nlohmann keeps the last of two equal keys; a session must refuse them.
std::expected<Json, std::string> parse_without_duplicates(std::string_view text) {
  // Keeps one set of seen keys per open object. A key may repeat in a nested or sibling object;
  // only a repeat inside the same object sets duplicate.
  std::vector<std::set<std::string>> keys;
  bool duplicate = false;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: keys.emplace_back(); break;
      case Json::parse_event_t::object_end: keys.pop_back(); break;
      case Json::parse_event_t::key:
        if (!keys.back().insert(parsed.get<std::string>()).second) duplicate = true;
        break;
      default: break;
    }
    return true;
  };
  // With allow_exceptions false, malformed JSON yields a discarded value instead of throwing.
  // Returning true from the callback keeps every value, so it only watches keys.
  Json value = Json::parse(text.begin(), text.end(), callback, false);
  if (value.is_discarded()) return std::unexpected("the payload is not JSON");
  if (duplicate) return std::unexpected("a key is given twice");
  return value;
}

}  // namespace

// Computes the 32-byte HMAC-SHA-256 of data under key with libsodium. Session tags and the subkeys
// derived in tag both come from here.
std::array<std::uint8_t, 32> hmac_sha256(const crypto::Key& key, std::string_view data) {
  std::array<std::uint8_t, 32> tag{};
  crypto_auth_hmacsha256(tag.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size(), key.data());
  return tag;
}

// Once the signer is built, the local decoded key is zeroed, leaving only the signer's key_, which
// its destructor wipes.
SessionSigner decode_session_key(std::string_view variable, std::string_view text) {
  crypto::Key key = crypto::decode_key(variable, text, "session key");
  SessionSigner signer(key);
  sodium_memzero(key.data(), key.size());
  return signer;
}

// A missing variable throws a runtime_error that carries the context message; no key is ever
// generated. The value is held in a Secret and the environment string is wiped before decoding.
SessionSigner SessionSigner::from_env() {
  constexpr const char* variable = "GANTRY_SESSION_KEY";
  auto value = platform::os::env(variable);
  if (!value) {
    platform::with_context(
        "GANTRY_SESSION_KEY is required and is not generated; mint one with `openssl rand -base64 32` and set it in "
        "the environment",
        [] { throw std::runtime_error("environment variable not found or not valid Unicode"); });
  }
  platform::Secret text(*value);
  platform::wipe(*value);
  return decode_session_key(variable, text.expose());
}

SessionSigner::~SessionSigner() { sodium_memzero(key_.data(), key_.size()); }

// The token is base64url(payload), a dot, then base64url(tag). The base64url alphabet has no dot,
// so verify can split at the first one. Signing makes the payload tamper-evident but does not hide
// it.
std::string SessionSigner::sign(std::string_view payload) const {
  const auto tag = hmac_sha256(key_, payload);
  return crypto::base64url(reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) + "." +
         crypto::base64url(tag.data(), tag.size());
}

// Decodes both halves first and tags the decoded payload bytes, the same bytes sign tagged. A
// signature of the wrong length is refused before the byte compare, which needs equal sizes.
std::expected<std::string, std::string> SessionSigner::verify(std::string_view token) const {
  const std::size_t dot = token.find('.');
  if (dot == std::string_view::npos) return std::unexpected("malformed session token: missing signature");
  auto payload = crypto::from_base64url(token.substr(0, dot));
  if (!payload) return std::unexpected("session token payload is not valid base64url");
  auto signature = crypto::from_base64url(token.substr(dot + 1));
  if (!signature) return std::unexpected("session token signature is not valid base64url");
  const auto tag = hmac_sha256(key_, *payload);
  // sodium_memcmp looks at every byte, whatever differs first.
  if (signature->size() != tag.size() || sodium_memcmp(signature->data(), tag.data(), tag.size()) != 0)
    return std::unexpected("session token signature mismatch");
  return std::move(*payload);
}

// Derives a subkey as HMAC(key, purpose), then tags data with it. Equal data under different
// purposes therefore gives unrelated tags. The subkey is zeroed once it has been used.
std::string SessionSigner::tag(std::string_view purpose, std::string_view data) const {
  const auto derived = hmac_sha256(key_, purpose);
  crypto::Key sub{};
  std::copy(derived.begin(), derived.end(), sub.begin());
  const auto mac = hmac_sha256(sub, data);
  sodium_memzero(sub.data(), sub.size());
  return crypto::base64url(mac.data(), mac.size());
}

bool SessionSigner::check_tag(std::string_view purpose, std::string_view data, std::string_view given) const {
  const std::string expected = tag(purpose, data);
  return crypto::same(given, expected);
}

// Ordered JSON keeps this key order. session_epoch is always written, and each optional field only
// when it is set. Example: account 7 at epoch 2 gives {"account_id":7,"session_epoch":2}.
std::string BrowserSession::payload() const {
  std::string out;
  out.reserve(128);
  Json j = Json::object();
  if (return_to) j["return_to"] = *return_to;
  if (account_id) j["account_id"] = *account_id;
  j["session_epoch"] = session_epoch;
  if (pending_account_id) j["pending_account_id"] = *pending_account_id;
  if (device_generation) j["device_generation"] = *device_generation;
  if (issued_at) j["issued_at"] = *issued_at;
  out = j.dump();
  return out;
}

// Refuses duplicate keys, a non-object, a non-string return_to and any integer field outside
// signed 64-bit range. Unknown keys are ignored. A missing session_epoch becomes 0; other missing
// fields stay empty.
std::expected<BrowserSession, std::string> BrowserSession::from_payload(std::string_view payload) {
  auto parsed = parse_without_duplicates(payload);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected("the payload is not a JSON object");
  BrowserSession out;
  // An absent key yields empty. A float such as 1.0 fails is_number_integer. An unsigned value
  // above INT64_MAX, such as 9223372036854775808, is refused rather than wrapped.
  auto integer = [&](const char* key) -> std::expected<std::optional<std::int64_t>, std::string> {
    const auto it = parsed->find(key);
    if (it == parsed->end()) return std::nullopt;
    if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX))
      return std::unexpected(fmt::format("`{}` is not a signed 64-bit integer", key));
    return it->get<std::int64_t>();
  };
  if (const auto it = parsed->find("return_to"); it != parsed->end()) {
    if (!it->is_string()) return std::unexpected("`return_to` is not a string");
    out.return_to = it->get<std::string>();
  }
  auto account = integer("account_id");
  if (!account) return std::unexpected(account.error());
  out.account_id = *account;
  auto epoch = integer("session_epoch");
  if (!epoch) return std::unexpected(epoch.error());
  out.session_epoch = epoch->value_or(0);
  auto pending = integer("pending_account_id");
  if (!pending) return std::unexpected(pending.error());
  out.pending_account_id = *pending;
  auto issued = integer("issued_at");
  if (!issued) return std::unexpected(issued.error());
  out.issued_at = *issued;
  auto device = integer("device_generation");
  if (!device) return std::unexpected(device.error());
  out.device_generation = *device;
  return out;
}

// Returns empty when there is no issued_at, when the subtraction overflows, or when issued_at lies
// more than kIssuedAtSkew ahead of now. A smaller lead counts as age 0. Example: issued_at 1005
// and now 1000 give elapsed -5, which becomes age 0 if the skew is at least 5.
std::optional<std::int64_t> BrowserSession::age(std::int64_t now) const {
  if (!issued_at) return std::nullopt;
  std::int64_t elapsed = 0;
  if (__builtin_sub_overflow(now, *issued_at, &elapsed) || elapsed < -kIssuedAtSkew) return std::nullopt;
  return std::max<std::int64_t>(elapsed, 0);
}

// True only for a signed-in account whose age is known and within kRecentPasswordLifetime. A
// session with no issued_at never counts.
bool BrowserSession::password_is_recent(std::int64_t now) const {
  const auto elapsed = age(now);
  return account_id && elapsed && *elapsed <= kRecentPasswordLifetime;
}

// nlohmann's dump can throw, for instance on a return_to that is not valid UTF-8. The exception
// becomes an error value instead.
std::expected<std::string, std::string> BrowserSession::seal(const SessionSigner& signer) const {
  try {
    return signer.sign(payload());
  } catch (const std::exception& error) {
    return std::unexpected(fmt::format("serializing browser session: {}", error.what()));
  }
}

// The signature is checked before any JSON parsing, so a token with a bad tag never reaches
// from_payload.
std::expected<BrowserSession, std::string> BrowserSession::open(const SessionSigner& signer, std::string_view token) {
  auto payload = signer.verify(token);
  if (!payload) return std::unexpected(payload.error());
  auto session = from_payload(*payload);
  if (!session) return std::unexpected("deserializing browser session: " + session.error());
  return session;
}

// Splits on ';' and keeps pieces that contain '=' and whose bytes are all tab or printable ASCII.
// The trimmed name is compared case-sensitively. Every match is returned in order: "a=1; sid=x;
// sid=y" with name sid gives x, then y.
std::vector<std::string> cookie_values(std::string_view header, std::string_view name) {
  const auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  const auto printable = [](std::string_view s) {
    return std::ranges::all_of(s, [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
  };
  std::vector<std::string> out;
  std::size_t start = 0;
  // The <= lets the piece after a final ';' be examined, and an empty header runs once on an empty
  // piece. When no ';' remains, end clamps to the header size.
  while (start <= header.size()) {
    const std::size_t end = std::min(header.find(';', start), header.size());
    const std::string_view piece = header.substr(start, end - start);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && printable(piece) && trim(piece.substr(0, eq)) == name)
      out.emplace_back(trim(piece.substr(eq + 1)));
    start = end + 1;
  }
  return out;
}

// When a name occurs more than once, the first match wins.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  auto values = cookie_values(header, name);
  if (values.empty()) return std::nullopt;
  return std::move(values.front());
}

// Gathers matches from every Cookie header, with the field name matched regardless of case, in
// header order.
std::vector<std::string> request_cookies(const platform::http::Headers& headers, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [field, value] : headers)
    if (platform::text::equal_ascii_nocase(field, "Cookie"))
      for (auto& found : cookie_values(value, name)) out.push_back(std::move(found));
  return out;
}

// Sets neither Max-Age nor Expires, so the browser drops the cookie when it closes. The clearing
// cookie must use the same Path=/ to replace it.
std::string session_set_cookie(std::string_view token) {
  return fmt::format("{}={}; Path=/; HttpOnly; Secure; SameSite=Lax", kSessionCookie, token);
}

// Repeats the name, Path and flags of the setting cookie so the browser replaces it. Max-Age=0 and
// a past Expires both remove it.
std::string session_clear_cookie() {
  return fmt::format("{}=; Path=/; HttpOnly; Secure; SameSite=Lax; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
                     kSessionCookie);
}

bool is_safe_local_path(std::string_view path) {
  // Browsers drop tabs and line breaks from a URL and read a backslash as
  // "/", so either could turn a path into "//host". The query may carry an
  // unencoded URL (an OAuth redirect URI): only the path part is where a
  // scheme or another host could begin.
  for (const unsigned char c : path)
    if (c < 0x20 || c == 0x7F) return false;
  const std::string_view part = path.substr(0, path.find_first_of("?#"));
  return part.starts_with('/') && !part.starts_with("//") && part.find("://") == std::string_view::npos &&
         part.find('\\') == std::string_view::npos;
}

}  // namespace gantry::web
