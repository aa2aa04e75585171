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
constexpr std::string_view kTarget = "gantry::web::oauth_as";
constexpr std::int64_t kAccessLifetime = 3600;
constexpr std::int64_t kRefreshLifetime = 2592000;

Response invalid_grant(std::string_view description) { return oauth_json_error(400, "invalid_grant", description); }

Response failed(std::string_view context, const std::string& error) {
  return internal_error(context, std::runtime_error(error));
}

template <class Fn>
auto store(Fn fn) {
  return detail::attempt(http::Work::store, std::move(fn));
}

Response token_success(const std::string& access, const std::string& refresh, const std::optional<std::string>& scope) {
  Json body = Json::object();
  body["access_token"] = access;
  body["token_type"] = "Bearer";
  body["expires_in"] = kAccessLifetime;
  body["refresh_token"] = refresh;
  body["scope"] = scope.value_or("offline_access");
  return http::Response::json(200, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Task<Response> issue_token_pair(const AppState& state, const std::string& client_id, std::int64_t account_id,
                                const std::optional<std::string>& scope, const std::optional<std::string>& replaced,
                                const std::optional<std::string>& code_hash) {
  // A banned or deleted account gets no tokens, whatever grant it holds.
  auto account = co_await store([&] { return db::get_account_by_id(state.pool, account_id); });
  if (!account) co_return failed("loading account", account.error());
  if (!*account || !(*account)->is_active()) co_return invalid_grant("the account is not active");
  const std::int64_t now = db::now_unix();
  const std::string access = crypto::generate_token();
  const std::string refresh = crypto::generate_token();
  // Each token names what it came from, so that a replay can end them all.
  const std::string refresh_hash = crypto::sha256_hex(refresh);
  auto stored = co_await store([&] {
    db::insert_access_token(state.pool, crypto::sha256_hex(access), client_id, account_id, scope, now + kAccessLifetime,
                            refresh_hash);
    return true;
  });
  if (!stored) co_return failed("storing access token", stored.error());
  stored = co_await store([&] {
    db::insert_refresh_token(state.pool, refresh_hash, client_id, account_id, now + kRefreshLifetime, replaced,
                             code_hash);
    return true;
  });
  if (!stored) co_return failed("storing refresh token", stored.error());
  platform::log::info(kTarget, "issued access + refresh token pair",
                      {{"account_id", account_id}, {"client_id", client_id}, {"rotated", replaced.has_value()}});
  co_return token_success(access, refresh, scope);
}

Task<Response> token_authorization_code(const AppState& state, const http::Fields& form) {
  const std::string* code = form.find("code");
  const std::string* client_id = form.find("client_id");
  const std::string* verifier = form.find("code_verifier");
  const std::string* redirect_uri = form.find("redirect_uri");
  if (!code || !client_id || !verifier || !redirect_uri)
    co_return oauth_json_error(400, "invalid_request", "code, client_id, code_verifier, and redirect_uri are required");
  const std::string hash = crypto::sha256_hex(*code);
  const std::int64_t now = db::now_unix();
  auto row = co_await store([&] { return db::get_authorization_code(state.pool, hash); });
  if (!row) co_return failed("loading authorization code", row.error());
  if (!*row) co_return invalid_grant("authorization code not found");
  const db::AuthorizationCode& grant = **row;
  if (grant.client_id != *client_id) co_return invalid_grant("authorization code was issued to a different client");
  if (grant.redirect_uri != *redirect_uri)
    co_return invalid_grant("redirect_uri does not match the authorization request");
  if (!grant.code_challenge || !crypto::verify_pkce_s256(*verifier, *grant.code_challenge))
    co_return invalid_grant("PKCE verification failed");
  auto consumed = co_await store([&] { return db::consume_authorization_code(state.pool, hash, now); });
  if (!consumed) co_return failed("consuming authorization code", consumed.error());
  if (!*consumed) {
    // Not expired, so redeemed before: whoever holds the code besides its
    // client may hold what the first exchange gave (RFC 6749 section 4.1.2).
    if (grant.used || grant.expires_at >= now) {
      auto revoked = co_await store([&] { return db::revoke_code_grants(state.pool, hash); });
      if (!revoked) co_return failed("revoking the grants of a reused authorization code", revoked.error());
      platform::log::warn(kTarget, "authorization code presented again; the tokens of its exchange are revoked",
                          {{"account_id", grant.account_id}, {"client_id", grant.client_id}, {"revoked", *revoked}});
    }
    co_return invalid_grant("authorization code is expired or already used");
  }
  co_return co_await issue_token_pair(state, *client_id, grant.account_id, grant.scope, std::nullopt, hash);
}

Task<Response> token_refresh(const AppState& state, const http::Fields& form) {
  const std::string* refresh = form.find("refresh_token");
  const std::string* client_id = form.find("client_id");
  if (!refresh || !client_id)
    co_return oauth_json_error(400, "invalid_request", "refresh_token and client_id are required");
  const std::string hash = crypto::sha256_hex(*refresh);
  const std::int64_t now = db::now_unix();
  auto row = co_await store([&] { return db::get_valid_refresh_token(state.pool, hash, now); });
  if (!row) co_return failed("loading refresh token", row.error());
  if (!*row) {
    // A rotated token comes back only from someone who copied it: its whole
    // chain is ended (RFC 9700 section 4.14.2).
    auto replay = co_await store([&] { return db::revoke_replayed_refresh_token(state.pool, hash); });
    if (!replay) co_return failed("revoking a replayed refresh token", replay.error());
    if (*replay)
      platform::log::warn(kTarget, "rotated refresh token presented again; its chain is revoked",
                          {{"client_id", *client_id}, {"revoked", **replay}});
    co_return invalid_grant("refresh token is invalid, expired, or revoked");
  }
  if ((*row)->client_id != *client_id) co_return invalid_grant("refresh token was issued to a different client");
  // Only the one request whose conditional revocation changed the row goes
  // on: two refreshes racing with one token cannot both get a pair.
  auto redeemed = co_await store([&] { return db::redeem_refresh_token(state.pool, hash, now); });
  if (!redeemed) co_return failed("revoking rotated refresh token", redeemed.error());
  if (!*redeemed) co_return invalid_grant("refresh token is invalid, expired, or revoked");
  co_return co_await issue_token_pair(state, *client_id, (*row)->account_id, std::nullopt, hash, std::nullopt);
}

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
  Response answer = co_await token_answer(state, request);
  // Tokens and their refusals must not be kept by any cache.
  answer.headers.set("Cache-Control", "no-store");
  answer.headers.set("Pragma", "no-cache");
  co_return answer;
}

}  // namespace gantry::web::oauth_as
