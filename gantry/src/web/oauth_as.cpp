#include "gantry/web/oauth_as.hpp"

#include <nlohmann/json.hpp>

#include "gantry/web/responses.hpp"
#include "gantry/web/web_url.hpp"
#include "platform/log/log.hpp"

namespace gantry::web::oauth_as {

namespace {

namespace http = platform::http;
using Json = nlohmann::ordered_json;
constexpr std::string_view kTarget = "gantry::web::oauth_as";

}  // namespace

std::string protected_resource_document(const HttpConfig& config) {
  Json doc = Json::object();
  doc["resource"] = config.public_base_url;
  doc["authorization_servers"] = Json::array({config.public_base_url});
  doc["bearer_methods_supported"] = Json::array({"header"});
  doc["scopes_supported"] = Json::array({"offline_access"});
  return doc.dump();
}

std::string authorization_server_document(const HttpConfig& config) {
  Json doc = Json::object();
  doc["issuer"] = config.public_base_url;
  doc["authorization_endpoint"] = config.public_url("authorize");
  doc["token_endpoint"] = config.public_url("token");
  doc["registration_endpoint"] = config.public_url("register");
  doc["response_types_supported"] = Json::array({"code"});
  doc["grant_types_supported"] = Json::array({"authorization_code", "refresh_token"});
  doc["code_challenge_methods_supported"] = Json::array({"S256"});
  doc["token_endpoint_auth_methods_supported"] = Json::array({"none", "client_secret_basic"});
  doc["scopes_supported"] = Json::array({"offline_access"});
  return doc.dump();
}

http::Response oauth_json_error(std::uint16_t status, std::string_view error, std::string_view description) {
  platform::log::warn(kTarget, "oauth error response",
                      {{"error", error}, {"description", description}, {"status", status}});
  Json body = Json::object();
  body["error"] = error;
  body["error_description"] = description;
  return http::Response::json(status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

http::Response bad_request(std::string_view reason) {
  platform::log::warn(kTarget, "authorization-server request rejected (400)", {{"reason", reason}});
  return http::Response::text(400, "Bad Request: " + std::string(reason));
}

http::Response internal_error(std::string_view context, const std::exception& error) {
  platform::log::error(kTarget, context, {{"error", error.what()}});
  return http::Response::text(500, "Internal Server Error");
}

http::Response redirect_error(std::string_view redirect_uri, std::string_view error,
                              const std::optional<std::string>& state) {
  platform::log::warn(kTarget, "redirecting oauth error to client", {{"error", error}});
  std::vector<QueryPair> pairs = {{std::string("error"), std::string(error)}};
  pairs.emplace_back(state ? std::optional<std::string>("state") : std::nullopt, state.value_or(""));
  return redirect_with_cookie(append_query(redirect_uri, pairs));
}

void add_metadata_routes(http::Router& router, const SharedState& state) {
  router.get("/.well-known/oauth-protected-resource", [state](http::Request&) -> http::Task<http::Response> {
    co_return http::Response::json(200, protected_resource_document(state->config));
  });
  router.get("/.well-known/oauth-authorization-server", [state](http::Request&) -> http::Task<http::Response> {
    co_return http::Response::json(200, authorization_server_document(state->config));
  });
}

}  // namespace gantry::web::oauth_as
