/*
 * Guards requests with OAuth bearer tokens. bearer_token pulls the token from the Authorization
 * header. The require_bearer layer hashes it, looks up an unexpired access token and its account
 * on the store threads, and answers 401 when either is missing or the account is inactive. When
 * both are found, it attaches a Principal to the request before calling the next handler.
 */
#include "gantry/web/auth_mw.hpp"

#include <fmt/format.h>

#include "gantry/web/calls.hpp"
#include "gantry/crypto.hpp"
#include "gantry/db.hpp"
#include "gantry/store.hpp"
#include "platform/log/log.hpp"
#include "platform/text.hpp"

namespace gantry::web {

namespace {

namespace http = platform::http;
// Log target for this file's debug and error events.
constexpr std::string_view kTarget = "gantry::web::auth_mw";

}  // namespace

// Refuses the whole header if any byte other than tab falls outside printable ASCII. The scheme
// must be exactly "Bearer " or "bearer ", and the rest is trimmed, so "Bearer  abc " yields "abc"
// and "Bearer " alone yields nothing.
std::optional<std::string> bearer_token(const http::Headers& headers) {
  const auto value = headers.get("Authorization");
  if (!value) return std::nullopt;
  for (const unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  if (!value->starts_with("Bearer ") && !value->starts_with("bearer ")) return std::nullopt;
  const std::string_view token = platform::text::trim(value->substr(7));
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

http::Response unauthorized(const HttpConfig& config, std::string_view reason) {
  platform::log::debug(kTarget, "rejecting unauthenticated /mcp request", {{"error", reason}});
  // The challenge header points the client at the protected-resource metadata URL and names the
  // offline_access scope, so it can learn where to get a new token.
  http::Response out = http::Response::text(401, "Unauthorized");
  out.headers.set("WWW-Authenticate",
                  fmt::format(R"(Bearer resource_metadata="{}", scope="{}", error="invalid_token")",
                              config.public_url(".well-known/oauth-protected-resource"), "offline_access"));
  return out;
}

http::Layer require_bearer(const SharedState& state) {
  return [state](http::Request& request, const http::Handler& next) -> http::Task<http::Response> {
    const auto token = bearer_token(request.headers);
    if (!token) co_return unauthorized(state->config, "missing or malformed bearer token");
    // Only the SHA-256 hex digest of the token is used for the lookup.
    const std::string digest = crypto::sha256_hex(*token);
    const std::int64_t now = db::now_unix();
    struct Found {
      std::optional<db::AccessToken> token;
      bool active = false;
    };
    // Both lookups in one trip to the store's threads. A ban or a forced
    // sign-out stops the account's tokens at once.
    auto found = co_await detail::attempt(http::Work::store, [&] {
      Found out{db::get_valid_access_token(state->pool, digest, now)};
      if (out.token) {
        const auto account = db::get_account_by_id(state->pool, out.token->account_id);
        // A token whose account cannot be found is treated the same as one whose account is
        // inactive.
        out.active = account && account->is_active();
      }
      return out;
    });
    if (!found) {
      platform::log::error(kTarget, "access-token lookup failed", {{"error", found.error()}});
      co_return http::Response::empty(500);
    }
    if (!found->token) co_return unauthorized(state->config, "the access token is invalid, expired, or revoked");
    if (!found->active) co_return unauthorized(state->config, "the account is not active");
    const db::AccessToken& row = *found->token;
    // The Principal carries the token's account, client and scope for handlers further down the
    // chain.
    request.extensions.insert(Principal{row.account_id, row.client_id, row.scope});
    co_return co_await next(request);
  };
}

}  // namespace gantry::web
