/*
 * Serves the OAuth authorization-server endpoints: both metadata documents, open dynamic client
 * registration, the redirect-URI allow-list, and shared error responses. A registration is checked
 * in a fixed order: body size and nesting, shape, redirect count, length and forbidden parts, long
 * metadata strings, and finally the allow-list. Only after all of these pass is a random client id
 * stored with its redirect URIs encoded as JSON text. Registered clients get no secret and are
 * described as using token_endpoint_auth_method "none". add_metadata_routes wires these handlers
 * together with the authorize and token handlers.
 */
#include "gantry/web/oauth_as.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "gantry/web/calls.hpp"
#include "gantry/crypto.hpp"
#include "gantry/store.hpp"
#include "gantry/web/responses.hpp"
#include "gantry/web/web_url.hpp"
#include "platform/http/json.hpp"
#include "platform/json_depth.hpp"
#include "platform/log/log.hpp"
#include "platform/url.hpp"

namespace gantry::web::oauth_as {

namespace {

namespace http = platform::http;
using Json = nlohmann::ordered_json;
constexpr std::string_view kTarget = "gantry::web::oauth_as";

// Hosted callbacks are accepted only on an exact string match, before any parsing.
constexpr std::string_view kHostedCallbacks[] = {"https://claude.ai/api/mcp/auth_callback",
                                                 "https://claude.com/api/mcp/auth_callback"};

// The two registration members this code reads; any other member of the posted metadata is ignored
// here.
struct RegisterRequest {
  std::vector<std::string> redirect_uris;
  std::optional<std::string> client_name;
};

// A fragment, user information or a control character has no place in a
// redirect URI (RFC 6749 section 3.1.2); URL parsers drop or rewrite some of
// them, so the text is read as given, and then as the parser reads it
// (which also finds user information after "\\", "/\" or no slashes).
bool has_forbidden_parts(std::string_view uri) {
  // A raw byte scan comes first: bytes below 0x20, DEL, '#', or 0xC2 followed by a byte up to
  // 0x9F.
  for (std::size_t i = 0; i < uri.size(); ++i) {
    const auto b = static_cast<unsigned char>(uri[i]);
    if (b < 0x20 || b == 0x7F || b == '#') return true;
    // U+0080 to U+009F, the C1 controls, in UTF-8.
    if (b == 0xC2 && i + 1 < uri.size() && static_cast<unsigned char>(uri[i + 1]) <= 0x9F) return true;
  }
  const std::size_t start = uri.find("//");
  if (start != std::string_view::npos) {
    const std::string_view rest = uri.substr(start + 2);
    if (rest.substr(0, rest.find_first_of("/\\?")).find('@') != std::string_view::npos) return true;
  }
  // Unparsable text passes this last check, and callers handle that case themselves.
  const auto url = platform::Url::parse(uri);
  return url && (!url->userinfo().empty() || url->fragment());
}

// What one registration may store: anonymous, so each bound caps what any
// visitor can make the database hold.
constexpr std::size_t kMaxRedirectUris = 10;
// Byte cap for each redirect URI.
constexpr std::size_t kMaxRedirectUriBytes = 2000;
// Byte cap for any other string in the metadata, keys included.
constexpr std::size_t kMaxMetadataStringBytes = 1000;
// A registration is a few KB; anyone may post one, so its body is read only
// this far.
constexpr std::size_t kMaxRegistrationBytes = 64 * 1024;

// The first string of the metadata, outside "redirect_uris", longer than the bound.
std::optional<std::string> oversized_string(const Json& value, std::string_view member) {
  // At the top level member is empty. There redirect_uris is skipped, because it has its own
  // bounds, and each other top-level key becomes the name reported for anything nested under it.
  // {"logo":{"x":["<1001 bytes>"]}} reports "logo", while an over-long key is reported by its
  // first 40 bytes.
  if (value.is_string())
    return value.get_ref<const std::string&>().size() > kMaxMetadataStringBytes ? std::optional(std::string(member))
                                                                                 : std::nullopt;
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      if (member.empty() && key == "redirect_uris") continue;
      if (key.size() > kMaxMetadataStringBytes) return key.substr(0, 40);
      if (auto found = oversized_string(item, member.empty() ? std::string_view(key) : member)) return found;
    }
  } else if (value.is_array()) {
    for (const auto& item : value)
      if (auto found = oversized_string(item, member)) return found;
  }
  return std::nullopt;
}

// A missing redirect_uris leaves the list empty, which the caller refuses later. A null
// client_name counts as absent. Non-string entries fail with a plain shape message.
std::expected<RegisterRequest, std::string> register_request(const Json& body) {
  if (!body.is_object()) return std::unexpected("expected a JSON object");
  RegisterRequest out;
  if (const auto it = body.find("redirect_uris"); it != body.end()) {
    if (!it->is_array()) return std::unexpected("redirect_uris: expected a sequence of strings");
    for (const auto& uri : *it) {
      if (!uri.is_string()) return std::unexpected("redirect_uris: expected a sequence of strings");
      out.redirect_uris.push_back(uri.get<std::string>());
    }
  }
  if (const auto it = body.find("client_name"); it != body.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected("client_name: expected a string");
    out.client_name = it->get<std::string>();
  }
  return out;
}

http::Task<http::Response> register_answer(const SharedState& state, http::Request& request) {
  // The limit is set before the body is read so that an oversized body shows up as a 413, which is
  // answered with an OAuth-style error.
  request.body_limit = kMaxRegistrationBytes;
  auto body = co_await http::read_json(request);
  if (!body && body.error().status == 413)
    co_return oauth_json_error(413, "invalid_client_metadata",
                               fmt::format("the registration may be at most {} bytes long", kMaxRegistrationBytes));
  // A too-deep body is recognized by comparing the rejection text with the reader's own depth
  // rejection.
  if (!body && body.error().text == http::json_too_deep().text)
    co_return oauth_json_error(400, "invalid_client_metadata",
                               fmt::format("the metadata nests deeper than {} levels", platform::json::max_depth));
  if (!body) co_return body.error().response();
  auto parsed = register_request(*body);
  if (!parsed) co_return http::json_shape_rejection(parsed.error()).response();
  if (parsed->redirect_uris.empty())
    co_return oauth_json_error(400, "invalid_redirect_uri", "at least one redirect_uri is required");
  // The count cap is checked before any URI is examined, so at most ten are scanned.
  if (parsed->redirect_uris.size() > kMaxRedirectUris)
    co_return oauth_json_error(400, "invalid_redirect_uri",
                               fmt::format("at most {} redirect_uris may be registered", kMaxRedirectUris));
  for (const auto& uri : parsed->redirect_uris) {
    if (uri.size() > kMaxRedirectUriBytes)
      co_return oauth_json_error(400, "invalid_redirect_uri",
                                 fmt::format("a redirect_uri may be at most {} bytes long", kMaxRedirectUriBytes));
    if (has_forbidden_parts(uri))
      co_return oauth_json_error(400, "invalid_redirect_uri",
                                 "a redirect_uri must not carry a fragment, user information or a control character");
  }
  // Runs only after the redirect checks, so an over-long redirect URI is reported as an
  // invalid_redirect_uri, not as metadata.
  if (const auto member = oversized_string(*body, ""))
    co_return oauth_json_error(
        400, "invalid_client_metadata",
        fmt::format("{}: a string may be at most {} bytes long", *member, kMaxMetadataStringBytes));
  // The allow-list comes last, so a URI is refused for length or forbidden parts before it is
  // refused for its host.
  for (const auto& uri : parsed->redirect_uris) {
    if (!is_allowed_redirect(uri))
      co_return oauth_json_error(400, "invalid_redirect_uri",
                                 "redirect_uri is not an allowed callback (Claude callback or loopback)");
  }
  const std::string client_id = crypto::generate_token();
  // The URIs are stored as one JSON array string and handed back to the client as given.
  const std::string uris = Json(parsed->redirect_uris).dump();
  auto stored = co_await detail::attempt(http::Work::store, [&] {
    db::insert_oauth_client(state->pool, client_id, std::nullopt, uris, parsed->client_name, std::nullopt);
    return true;
  });
  if (!stored) {
    platform::log::error(kTarget, "registering client", {{"error", stored.error()}});
    co_return http::Response::text(500, "Internal Server Error");
  }
  platform::log::info(kTarget, "registered oauth client",
                      {{"client_id", client_id}, {"client_name", parsed->client_name.value_or("")}});
  Json answer = Json::object();
  answer["client_id"] = client_id;
  answer["redirect_uris"] = parsed->redirect_uris;
  answer["client_name"] = parsed->client_name ? Json(*parsed->client_name) : Json(nullptr);
  answer["token_endpoint_auth_method"] = "none";
  answer["grant_types"] = Json::array({"authorization_code", "refresh_token"});
  answer["response_types"] = Json::array({"code"});
  // The replace handler swaps invalid UTF-8, such as in client_name, for a replacement character
  // instead of throwing during dump.
  co_return http::Response::json(201, answer.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// no-store is added to every answer from registration, errors included.
http::Task<http::Response> register_client(const SharedState& state, http::Request& request) {
  http::Response answer = co_await register_answer(state, request);
  // A client id is a credential of sorts; no cache keeps it.
  answer.headers.set("Cache-Control", "no-store");
  co_return answer;
}

}  // namespace

bool is_allowed_redirect(std::string_view uri) {
  for (const auto hosted : kHostedCallbacks)
    if (uri == hosted) return true;
  if (has_forbidden_parts(uri)) return false;
  const auto url = platform::Url::parse(uri);
  if (!url || url->scheme() != "http") return false;
  return url->host() == "127.0.0.1" || url->host() == "localhost" || url->host() == "[::1]";
}

// The public base URL serves as both the resource and its only authorization server.
std::string protected_resource_document(const HttpConfig& config) {
  Json doc = Json::object();
  doc["resource"] = config.public_base_url;
  doc["authorization_servers"] = Json::array({config.public_base_url});
  doc["bearer_methods_supported"] = Json::array({"header"});
  doc["scopes_supported"] = Json::array({"offline_access"});
  return doc.dump();
}

// Advertises PKCE with S256 only, and both "none" and client_secret_basic at the token endpoint,
// while registration here creates only secretless clients.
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

// The body carries the two standard members error and error_description; invalid UTF-8 in them is
// replaced rather than failing the dump.
http::Response oauth_json_error(std::uint16_t status, std::string_view error, std::string_view description) {
  platform::log::warn(kTarget, "oauth error response",
                      {{"error", error}, {"description", description}, {"status", status}});
  Json body = Json::object();
  body["error"] = error;
  body["error_description"] = description;
  return http::Response::json(status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The reason is logged and also shown to the client in the plain-text body.
http::Response bad_request(std::string_view reason) {
  platform::log::warn(kTarget, "authorization-server request rejected (400)", {{"reason", reason}});
  return http::Response::text(400, "Bad Request: " + std::string(reason));
}

// Only the log sees the exception text; the client gets a fixed message.
http::Response internal_error(std::string_view context, const std::exception& error) {
  platform::log::error(kTarget, context, {{"error", error.what()}});
  return http::Response::text(500, "Internal Server Error");
}

http::Response redirect_error(std::string_view redirect_uri, std::string_view error,
                              const std::optional<std::string>& state) {
  platform::log::warn(kTarget, "redirecting oauth error to client", {{"error", error}});
  std::vector<QueryPair> pairs = {{std::string("error"), std::string(error)}};
  // The client's state is echoed under the key "state" only when it was present; otherwise the
  // extra pair has no key.
  pairs.emplace_back(state ? std::optional<std::string>("state") : std::nullopt, state.value_or(""));
  return redirect_with_cookie(append_query(redirect_uri, pairs));
}

// The metadata documents are rebuilt from the config on each request.
void add_metadata_routes(http::Router& router, const SharedState& state) {
  router.get("/.well-known/oauth-protected-resource", [state](http::Request&) -> http::Task<http::Response> {
    co_return http::Response::json(200, protected_resource_document(state->config));
  });
  router.get("/.well-known/oauth-authorization-server", [state](http::Request&) -> http::Task<http::Response> {
    co_return http::Response::json(200, authorization_server_document(state->config));
  });
  router.post("/register", [state](http::Request& r) { return register_client(state, r); });
  router.get("/authorize", [state](http::Request& r) { return authorize(state, r); });
  router.post("/token", [state](http::Request& r) { return token(state, r); });
}

}  // namespace gantry::web::oauth_as
