// POST /token: codes exchanged with their PKCE verifier, refresh tokens
// rotated. Public clients only: the client is named, never authenticated.
#include <nlohmann/json.hpp>

#include <stdexcept>

#include "gantry/web/calls.hpp"
#include "gantry/crypto.hpp"
#include "gantry/db.hpp"
#include "gantry/store.hpp"
#include "gantry/web/oauth_as.hpp"
#include "platform/http/readers.hpp"
#include "platform/log/log.hpp"

namespace gantry::web::oauth_as {

namespace {

namespace http = platform::http;
using http::Response;
using http::Task;
using Json = nlohmann::ordered_json;
// Same log target as the authorize endpoint.
constexpr std::string_view kTarget = "gantry::web::oauth_as";
// Access tokens last one hour.
constexpr std::int64_t kAccessLifetime = 3600;
// Refresh tokens last 2592000 seconds, which is 30 days.
constexpr std::int64_t kRefreshLifetime = 2592000;

// Every refusal of a code or refresh token is a 400 invalid_grant JSON error with a description.
Response invalid_grant(std::string_view description) { return oauth_json_error(400, "invalid_grant", description); }

Response failed(std::string_view context, const std::string& error) {
  return internal_error(context, std::runtime_error(error));
}

// Runs fn as store work, giving either its result or the store's error text.
template <class Fn>
auto store(Fn fn) {
  return detail::attempt(http::Work::store, std::move(fn));
}

// ordered_json keeps the fields in insertion order. dump(-1, ...) writes compact JSON, leaves
// non-ASCII unescaped and replaces invalid UTF-8 instead of throwing. An absent scope is reported
// as offline_access.
Response token_success(const std::string& access, const std::string& refresh, const std::optional<std::string>& scope) {
  Json body = Json::object();
  body["access_token"] = access;
  body["token_type"] = "Bearer";
  body["expires_in"] = kAccessLifetime;
  body["refresh_token"] = refresh;
  body["scope"] = scope.value_or("offline_access");
  return http::Response::json(200, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A fresh pair, stored only with the grant step that spends its grant.
struct Minted {
  // Plain token, returned to the client once and never stored.
  std::string access;
  std::string refresh;
  // Hashes and expiry times, as they go to the store.
  db::NewTokenPair row;
};

// Example: now 1000 gives an access expiry of 4600 and a refresh expiry of 2593000. Nothing is
// stored here; the store step that spends the grant stores the row.
Minted mint_pair(const std::optional<std::string>& scope, std::int64_t now) {
  Minted out{crypto::generate_token(), crypto::generate_token(), {}};
  out.row = {crypto::sha256_hex(out.access), crypto::sha256_hex(out.refresh), scope, now + kAccessLifetime,
             now + kRefreshLifetime};
  return out;
}

// Maps a grant step to the answer: inactive and spent become invalid_grant, and any other step
// issues the minted pair. spent_text explains the spent case.
Response grant_answer(const db::GrantResult& result, const Minted& pair, std::string_view client_id, bool rotated,
                std::string_view spent_text) {
  // A banned or deleted account gets no tokens, whatever grant it holds.
  if (result.step == db::GrantStep::inactive) return invalid_grant("the account is not active");
  if (result.step == db::GrantStep::spent) return invalid_grant(spent_text);
  platform::log::info(kTarget, "issued access + refresh token pair",
                      {{"account_id", result.account_id}, {"client_id", client_id}, {"rotated", rotated}});
  return token_success(pair.access, pair.refresh, pair.row.scope);
}

Task<Response> token_authorization_code(const AppState& state, const http::Fields& form) {
  // Missing fields are refused together with one invalid_request; an empty value counts as
  // present.
  const std::string* code = form.find("code");
  const std::string* client_id = form.find("client_id");
  const std::string* verifier = form.find("code_verifier");
  const std::string* redirect_uri = form.find("redirect_uri");
  if (!code || !client_id || !verifier || !redirect_uri)
    co_return oauth_json_error(400, "invalid_request", "code, client_id, code_verifier, and redirect_uri are required");
  const std::string hash = crypto::sha256_hex(*code);
  const std::int64_t now = db::now_unix();
  // The code is looked up by its hash, the same form authorize stored.
  auto row = co_await store([&] { return db::get_authorization_code(state.pool, hash); });
  if (!row) co_return failed("loading authorization code", row.error());
  if (!*row) co_return invalid_grant("authorization code not found");
  const db::AuthorizationCode& grant = **row;
  // Client, callback and PKCE are all checked before anything changes, so only a caller holding
  // the verifier reaches the exchange or the revocation below.
  if (grant.client_id != *client_id) co_return invalid_grant("authorization code was issued to a different client");
  if (grant.redirect_uri != *redirect_uri)
    co_return invalid_grant("redirect_uri does not match the authorization request");
  if (!grant.code_challenge || !crypto::verify_pkce_s256(*verifier, *grant.code_challenge))
    co_return invalid_grant("PKCE verification failed");
  // An unused code past its expiry is refused here. A used code goes on to the exchange whatever
  // its expiry, so that its reuse reaches the revocation path.
  if (!grant.used && grant.expires_at < now) co_return invalid_grant("authorization code is expired or already used");
  // Spent, checked and stored together: a revocation cannot fall between.
  const Minted pair = mint_pair(grant.scope, now);
  // The step this call returns, not the read above, decides the answer.
  auto exchanged =
      co_await store([&] { return db::exchange_authorization_code(state.pool, hash, *client_id, now, pair.row); });
  if (!exchanged) co_return failed("exchanging authorization code", exchanged.error());
  // Not spent: either inactive, which grant_answer refuses, or issued, with rotated false in the
  // log.
  if (exchanged->step != db::GrantStep::spent)
    co_return grant_answer(*exchanged, pair, *client_id, false, "authorization code is expired or already used");
  // Redeemed before, or its account revoked it: whoever holds the code
  // besides its client may hold what the first exchange gave (RFC 6749
  // section 4.1.2).
  auto revoked = co_await store([&] { return db::revoke_code_grants(state.pool, hash); });
  if (!revoked) co_return failed("revoking the grants of a reused authorization code", revoked.error());
  platform::log::warn(kTarget, "authorization code presented again; the tokens of its exchange are revoked",
                      {{"account_id", grant.account_id}, {"client_id", grant.client_id}, {"revoked", *revoked}});
  co_return invalid_grant("authorization code is expired or already used");
}

Task<Response> token_refresh(const AppState& state, const http::Fields& form) {
  const std::string* refresh = form.find("refresh_token");
  const std::string* client_id = form.find("client_id");
  if (!refresh || !client_id)
    co_return oauth_json_error(400, "invalid_request", "refresh_token and client_id are required");
  // Looked up by hash together with the current time; when no valid token comes back, the replay
  // path runs.
  const std::string hash = crypto::sha256_hex(*refresh);
  const std::int64_t now = db::now_unix();
  auto row = co_await store([&] { return db::get_valid_refresh_token(state.pool, hash, now); });
  if (!row) co_return failed("loading refresh token", row.error());
  if (!*row) {
    // A rotated token comes back only from someone who copied it: its whole
    // chain is ended (RFC 9700 section 4.14.2).
    auto replay = co_await store([&] { return db::revoke_replayed_refresh_token(state.pool, hash); });
    if (!replay) co_return failed("revoking a replayed refresh token", replay.error());
    // An empty result means the hash matched no rotated token. The refusal is the same either way.
    if (*replay)
      platform::log::warn(kTarget, "rotated refresh token presented again; its chain is revoked",
                          {{"client_id", *client_id}, {"revoked", **replay}});
    co_return invalid_grant("refresh token is invalid, expired, or revoked");
  }
  // The client is checked after the lookup and before rotation, so a mismatch spends nothing.
  if ((*row)->client_id != *client_id) co_return invalid_grant("refresh token was issued to a different client");
  // Only one of two refreshes racing with one token spends it, and a
  // revocation either ends the pair with the rest or leaves nothing to spend.
  const Minted pair = mint_pair(std::nullopt, now);
  auto rotated = co_await store([&] { return db::rotate_refresh_token(state.pool, hash, *client_id, now, pair.row); });
  if (!rotated) co_return failed("rotating refresh token", rotated.error());
  // rotated true marks this issue as a refresh in the log.
  co_return grant_answer(*rotated, pair, *client_id, true, "refresh token is invalid, expired, or revoked");
}

// Reads the form body, then dispatches on grant_type. Any other value is unsupported_grant_type,
// naming that value.
Task<Response> token_answer(const SharedState& state, http::Request& request) {
  auto form = co_await http::read_form(request);
  if (!form) co_return form.error().response();
  const std::string* grant_type = form->find("grant_type");
  if (!grant_type) co_return oauth_json_error(400, "invalid_request", "missing grant_type");
  if (*grant_type == "authorization_code") co_return co_await token_authorization_code(*state, *form);
  if (*grant_type == "refresh_token") co_return co_await token_refresh(*state, *form);
  co_return oauth_json_error(400, "unsupported_grant_type", "unsupported grant_type: " + *grant_type);
}

}  // namespace

Task<Response> token(const SharedState& state, http::Request& request) {
  // The headers are set after the answer is built, so they cover every path, including form-read
  // errors and 500s.
  Response answer = co_await token_answer(state, request);
  // Tokens and their refusals must not be kept by any cache.
  answer.headers.set("Cache-Control", "no-store");
  answer.headers.set("Pragma", "no-cache");
  co_return answer;
}

}  // namespace gantry::web::oauth_as
