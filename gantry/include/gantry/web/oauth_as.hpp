// The OAuth 2.1 authorization server: its discovery documents and the
// answers its endpoints give when they refuse.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "gantry/records.hpp"
#include "gantry/web/state.hpp"
#include "platform/http/router.hpp"

namespace gantry::web::oauth_as {

// The two documents, compact JSON in their fixed key order.
std::string protected_resource_document(const HttpConfig& config);
std::string authorization_server_document(const HttpConfig& config);

// 400 (every caller), application/json {"error", "error_description"}.
platform::http::Response oauth_json_error(std::uint16_t status, std::string_view error, std::string_view description);
// 400 "Bad Request: {reason}", plain text: for what must not go back to the client.
platform::http::Response bad_request(std::string_view reason);
// 500 "Internal Server Error", plain text; only the log learns the cause.
platform::http::Response internal_error(std::string_view context, const std::exception& error);
// 302 to the client's callback with "error" and, when sent, "state".
platform::http::Response redirect_error(std::string_view redirect_uri, std::string_view error,
                                        const std::optional<std::string>& state);

// The hosted assistant service's two callbacks, byte for byte, or an http
// callback on this machine (127.0.0.1, localhost, [::1]; any port and path).
bool is_allowed_redirect(std::string_view uri);

// The query of GET /authorize, each parameter decoded and optional.
struct AuthorizeParams {
  std::optional<std::string> response_type;
  std::optional<std::string> client_id;
  std::optional<std::string> redirect_uri;
  std::optional<std::string> code_challenge;
  std::optional<std::string> code_challenge_method;
  std::optional<std::string> state;
  std::optional<std::string> scope;
  std::optional<std::string> consent;
  std::optional<std::string> consent_nonce;
};

// True when the stored list is a JSON array of strings holding the URI byte
// for byte.
bool client_registered_redirect(std::string_view stored_uris, std::string_view uri);

// The proof that this account, in this sign-in, was shown the consent page
// for exactly these parameters: a link that carries consent=granted without
// it is shown the page instead.
std::string consent_nonce(const AppState& state, std::int64_t account_id, std::int64_t session_epoch,
                          const AuthorizeParams& params);

// The consent page, its form carrying the parameters and the nonce.
platform::http::Response render_consent(const db::OAuthClient& client, const AuthorizeParams& params,
                                        std::string_view nonce);

// GET /authorize: the browser side of the code grant with PKCE.
platform::http::Task<platform::http::Response> authorize(const SharedState& state, platform::http::Request& request);

// POST /token: the authorization-code and refresh-token grants.
platform::http::Task<platform::http::Response> token(const SharedState& state, platform::http::Request& request);

// GET /.well-known/oauth-protected-resource and /.well-known/oauth-authorization-server,
// POST /register, GET /authorize, POST /token.
void add_metadata_routes(platform::http::Router& router, const SharedState& state);

}  // namespace gantry::web::oauth_as
