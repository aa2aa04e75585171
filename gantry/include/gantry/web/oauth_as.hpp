// The OAuth 2.1 authorization server: its discovery documents and the
// answers its endpoints give when they refuse.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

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

// POST /token: the authorization-code and refresh-token grants.
platform::http::Task<platform::http::Response> token(const SharedState& state, platform::http::Request& request);

// GET /.well-known/oauth-protected-resource and /.well-known/oauth-authorization-server,
// POST /register, POST /token.
void add_metadata_routes(platform::http::Router& router, const SharedState& state);

}  // namespace gantry::web::oauth_as
