// GET /authorize: client and callback checked first (refusals stay in the
// browser), then the request itself (refusals go back to the client), then
// sign-in, consent and the one-time code.
#include <nlohmann/json.hpp>

#include <stdexcept>

#include "gantry/web/calls.hpp"
#include "gantry/crypto.hpp"
#include "gantry/db.hpp"
#include "gantry/store.hpp"
#include "gantry/web/accounts.hpp"
#include "gantry/web/oauth_as.hpp"
#include "gantry/web/responses.hpp"
#include "gantry/web/web_url.hpp"
#include "platform/http/readers.hpp"
#include "platform/log/log.hpp"

namespace gantry::web::oauth_as {

namespace {

namespace http = platform::http;
using http::Response;
using http::Task;
// Same log target as the token endpoint uses.
constexpr std::string_view kTarget = "gantry::web::oauth_as";
// Seconds an authorization code stays redeemable: ten minutes after it is issued.
constexpr std::int64_t kCodeLifetime = 600;
// Purpose under which consent nonces are both tagged and checked; the two calls must use the same
// one.
constexpr std::string_view kNoncePurpose = "oauth consent";

// Every parameter is read as optional, so authorize decides per field what absence means and where
// to report it.
AuthorizeParams params_of(const http::Fields &query) {
  return {query.optional("response_type"),
          query.optional("client_id"),
          query.optional("redirect_uri"),
          query.optional("code_challenge"),
          query.optional("code_challenge_method"),
          query.optional("state"),
          query.optional("scope"),
          query.optional("consent"),
          query.optional("consent_nonce")};
}

// The parameters the consent page carries, in the page's order.
std::vector<std::pair<std::string_view, const std::optional<std::string> *>>
carried(const AuthorizeParams &p) {
  // Pointers into p, so the result must not outlive the parameters it was made from. consent and
  // consent_nonce are left out, so neither feeds the nonce nor becomes a hidden field.
  return {{"response_type", &p.response_type},
          {"client_id", &p.client_id},
          {"redirect_uri", &p.redirect_uri},
          {"code_challenge", &p.code_challenge},
          {"code_challenge_method", &p.code_challenge_method},
          {"state", &p.state},
          {"scope", &p.scope}};
}

// Wraps the store's error text in an exception for internal_error, which logs it and answers 500.
Response failed(std::string_view context, const std::string &error) {
  return internal_error(context, std::runtime_error(error));
}

} // namespace

// True only when stored_uris parses as a JSON array of strings and one entry equals uri byte for
// byte. Parsing does not throw: malformed text gives a discarded value, which is not an array. A
// single non-string entry refuses the whole list, even after a match, and an empty array matches
// nothing. Example: an entry app:/cb accepts app:/cb but not app:/cb/ or app:/cb?x=1.
bool client_registered_redirect(std::string_view stored_uris,
                                std::string_view uri) {
  const auto list = nlohmann::json::parse(stored_uris, nullptr, false);
  if (!list.is_array())
    return false;
  bool found = false;
  for (const auto &entry : list) {
    if (!entry.is_string())
      return false;
    if (entry.get_ref<const std::string &>() == uri)
      found = true;
  }
  return found;
}

namespace {

// Length-prefixed, so no two parameter sets encode alike.
std::string nonce_data(std::int64_t account_id, std::int64_t session_epoch,
                       const AuthorizeParams &params) {
  std::string data =
      std::to_string(account_id) + "\n" + std::to_string(session_epoch) + "\n";
  for (const auto &[name, value] : carried(params)) {
    data += name;
    // A present value becomes =length:value and an absent one a dash, so an empty value (=0:) and
    // a missing one differ, and a value holding = or a newline cannot imitate the next field.
    data += *value ? "=" + std::to_string((*value)->size()) + ":" + **value
                   : std::string("-");
    data += "\n";
  }
  return data;
}

} // namespace

// Tag over the account, its session epoch and every carried parameter: changing scope,
// redirect_uri or state after the page was shown makes the tag fail to check.
std::string consent_nonce(const AppState &state, std::int64_t account_id,
                          std::int64_t session_epoch,
                          const AuthorizeParams &params) {
  return state.signer.tag(kNoncePurpose,
                          nonce_data(account_id, session_epoch, params));
}

Response render_consent(const db::OAuthClient &client,
                        const AuthorizeParams &params, std::string_view nonce) {
  // Defaults fill the page text only: an unnamed client shows as An application and an absent
  // scope as offline_access. The hidden fields carry only the parameters actually sent.
  ConsentTemplate page{client.client_name.value_or("An application"),
                       params.scope.value_or("offline_access"),
                       {}};
  for (const auto &[name, value] : carried(params))
    if (*value)
      page.hidden_fields.push_back({std::string(name), **value});
  // The nonce goes last, after the carried fields; the caller computes it for the current account.
  page.hidden_fields.push_back({"consent_nonce", std::string(nonce)});
  return render(200, page);
}

// Until redirect_uri is confirmed below, no error is sent to it, because before that it may name
// any address at all.
Task<Response> authorize(const SharedState &shared, http::Request &request) {
  const AppState &state = *shared;
  // A malformed query string is refused before any parameter is looked at.
  auto query = http::read_query(request);
  if (!query)
    co_return query.error().response();
  const AuthorizeParams params = params_of(*query);
  if (!params.client_id)
    co_return bad_request("missing client_id");
  if (!params.redirect_uri)
    co_return bad_request("missing redirect_uri");
  const std::string &client_id = *params.client_id;
  const std::string &redirect_uri = *params.redirect_uri;

  // The outer result fails on a store error; the inner optional is empty for an unknown client.
  auto client = co_await detail::attempt(http::Work::store, [&] {
    return db::get_oauth_client(state.pool, client_id);
  });
  if (!client)
    co_return failed("loading client", client.error());
  if (!*client)
    co_return bad_request("unknown client_id");
  // Both checks must pass: the callback is listed for this client, and is_allowed_redirect accepts
  // it.
  if (!client_registered_redirect((*client)->redirect_uris, redirect_uri) ||
      !is_allowed_redirect(redirect_uri))
    co_return bad_request(
        "redirect_uri does not exactly match a registered, allowed callback");

  // From here the callback is trusted, so request errors go back to it with the client's state.
  // Comparing an absent optional with code is false, so a missing response_type is refused too.
  if (params.response_type != "code")
    co_return redirect_error(redirect_uri, "unsupported_response_type",
                             params.state);
  // PKCE is required and only S256 is accepted; a missing method is refused the same way, so plain
  // challenges never pass.
  if (params.code_challenge_method != "S256" || !params.code_challenge)
    co_return redirect_error(redirect_uri, "invalid_request", params.state);

  // Records the whole original query as the return path in a fresh browser session, so sign-in can
  // resume this same request. A failed seal answers 500.
  const auto to_sign_in = [&]() -> Response {
    const BrowserSession session{"/authorize?" + request.query, std::nullopt, 0,
                                 std::nullopt};
    auto sealed = session.seal(state.signer);
    if (!sealed)
      return failed("sealing session", sealed.error());
    platform::log::info(
        kTarget,
        "browser is not signed in; redirecting to the local sign-in page",
        {{"client_id", client_id}});
    return redirect_with_cookie("/login", *sealed);
  };
  // Sign-in is asked for only after the request is known to be well formed, so malformed links
  // never reach the login page.
  const auto account = co_await current_account(state, request.headers);
  if (!account)
    co_return to_sign_in();

  // No answer yet: show the consent page with a nonce bound to this account and these parameters.
  if (!params.consent)
    co_return render_consent(
        **client, params,
        consent_nonce(state, account->id, account->session_epoch, params));
  // Any answer other than granted, including an empty one, is reported to the client as a denial.
  if (*params.consent != "granted")
    co_return redirect_error(redirect_uri, "access_denied", params.state);
  // A grant that did not come from the page this browser was shown (a
  // crafted link, a replayed return path) gets the page.
  if (!params.consent_nonce ||
      !state.signer.check_tag(
          kNoncePurpose,
          nonce_data(account->id, account->session_epoch, params),
          *params.consent_nonce)) {
    platform::log::warn(
        kTarget, "consent without a valid nonce; showing the consent page",
        {{"account_id", account->id}, {"client_id", client_id}});
    co_return render_consent(
        **client, params,
        consent_nonce(state, account->id, account->session_epoch, params));
  }

  // The plain code goes only into the redirect. The store keeps its SHA-256 hex, with the PKCE
  // challenge, scope, callback and the session epoch it was issued under.
  const std::string code = crypto::generate_token();
  const std::int64_t expires_at = db::now_unix() + kCodeLifetime;
  // Stored only while the session still holds: a sign-out that lands after
  // the check above leaves no code behind.
  auto stored = co_await detail::attempt(http::Work::store, [&] {
    return db::insert_authorization_code_for_session(
        state.pool, crypto::sha256_hex(code), client_id, account->id,
        account->session_epoch, redirect_uri, params.code_challenge,
        params.scope, expires_at);
  });
  if (!stored)
    co_return failed("issuing authorization code", stored.error());
  // False means the session no longer holds, so the browser is sent to sign in again instead of
  // getting a code.
  if (!*stored) {
    platform::log::warn(
        kTarget, "session ended before the authorization code was stored",
        {{"account_id", account->id}, {"client_id", client_id}});
    co_return to_sign_in();
  }
  platform::log::info(kTarget, "consent granted; issued authorization code",
                      {{"account_id", account->id}, {"client_id", client_id}});
  // The state pair gets no name when state was absent, so only code is appended then. This
  // redirect sets no cookie.
  co_return redirect_with_cookie(append_query(
      redirect_uri,
      {{std::string("code"), code},
       {params.state ? std::optional<std::string>("state") : std::nullopt,
        params.state.value_or("")}}));
}

} // namespace gantry::web::oauth_as
