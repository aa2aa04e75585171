/*
 * Checks the OAuth authorization-server helpers against exact expected output. The metadata tests
 * pin the full JSON text of both documents, byte for byte, built from one configuration. The error
 * tests check the status, headers and body of each answer. Through a log capture, they also check
 * the level and message each helper logs, in call order. The redirect tests list URIs the
 * allow-list must accept or refuse. They also check that a client's stored redirect list, a JSON
 * array of strings, matches only exact entries.
 */
#include "gantry/web/oauth_as.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "log_capture.hpp"

namespace {

using namespace gantry::web;

TEST(OAuthAs, MetadataDocuments) {
  // The public URL is given with a trailing slash, yet every URL in both documents shows it
  // without one, and endpoints follow a single slash.
  const auto config = HttpConfig::make("0.0.0.0:8080", "sqlite::memory:", "https://mcp.example.com/", std::nullopt);
  EXPECT_EQ(oauth_as::protected_resource_document(config),
            R"({"resource":"https://mcp.example.com","authorization_servers":["https://mcp.example.com"],)"
            R"("bearer_methods_supported":["header"],"scopes_supported":["offline_access"]})");
  EXPECT_EQ(oauth_as::authorization_server_document(config),
            R"({"issuer":"https://mcp.example.com","authorization_endpoint":"https://mcp.example.com/authorize",)"
            R"("token_endpoint":"https://mcp.example.com/token","registration_endpoint":"https://mcp.example.com/register",)"
            R"("response_types_supported":["code"],"grant_types_supported":["authorization_code","refresh_token"],)"
            R"("code_challenge_methods_supported":["S256"],"token_endpoint_auth_methods_supported":["none","client_secret_basic"],)"
            R"("scopes_supported":["offline_access"]})");
}

TEST(OAuthAs, ErrorAnswers) {
  gantry::testing::LogCapture log;
  const auto json = oauth_as::oauth_json_error(400, "invalid_request", "missing \"redirect_uris\"");
  EXPECT_EQ(json.status, 400);
  EXPECT_EQ(json.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(json.body, R"({"error":"invalid_request","error_description":"missing \"redirect_uris\""})");
  const auto bad = oauth_as::bad_request("missing client_id");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Bad Request: missing client_id");
  EXPECT_EQ(bad.headers.get("Content-Type"), "text/plain; charset=utf-8");
  // The body stays generic: the context becomes the logged ERROR message, and the exception text
  // never reaches the client.
  const auto failed = oauth_as::internal_error("issuing code", std::runtime_error("disk full"));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "Internal Server Error");

  // The state is form-encoded into the query, so a space becomes '+'; with no state, the parameter
  // is left out entirely.
  const auto back = oauth_as::redirect_error("http://127.0.0.1:3000/cb", "access_denied", std::string("a b"));
  EXPECT_EQ(back.status, 302);
  EXPECT_EQ(back.headers.get("Location"), "http://127.0.0.1:3000/cb?error=access_denied&state=a+b");
  EXPECT_EQ(back.body, "");
  EXPECT_EQ(oauth_as::redirect_error("http://127.0.0.1:3000/cb", "access_denied", std::nullopt).headers.get("Location"),
            "http://127.0.0.1:3000/cb?error=access_denied");

  // Each helper logs exactly one event, so five calls give five events in call order; both
  // redirect errors log the same message.
  std::vector<std::string> events;
  for (auto& e : log.events()) events.push_back(std::string(e["level"]) + " " + std::string(e["fields"]["message"]));
  EXPECT_EQ(events, (std::vector<std::string>{"WARN oauth error response",
                                              "WARN authorization-server request rejected (400)", "ERROR issuing code",
                                              "WARN redirecting oauth error to client",
                                              "WARN redirecting oauth error to client"}));
}

}  // namespace

namespace {

TEST(OAuthAs, AllowedRedirects) {
  // Accepted are the two fixed https callbacks and plain http on a loopback host with any port,
  // path or query, whatever the case of scheme and host; an '@' inside the path is not user
  // information.
  for (const char* ok : {"https://claude.ai/api/mcp/auth_callback", "https://claude.com/api/mcp/auth_callback",
                         "http://127.0.0.1:33418/callback", "http://localhost/cb?x=1", "http://localhost:8080",
                         "http://[::1]:9000/cb", "HTTP://LOCALHOST/cb", "http://0x7f.0.0.1/cb", "http://localhost/a@b"})
    EXPECT_TRUE(gantry::web::oauth_as::is_allowed_redirect(ok)) << ok;
  for (const char* bad : {"https://127.0.0.1/cb", "http://127.0.0.2/cb", "http://example.com/cb", "/relative/cb",
                          "https://claude.ai/api/mcp/auth_callback/", "https://claude.ai/api/mcp/auth_callback?x=1",
                          "https://Claude.ai/api/mcp/auth_callback", "http://localhost.example.com/cb",
                          "cursor://localhost/cb", "",
                          // No fragment, user information or control character, however a parser reads them.
                          "http://user@localhost/#f", "http://localhost/cb#", "http://user:pw@127.0.0.1/cb",
                          "http://evil@localhost/", "http://localhost/c\tb", "http://localhost/cb\n",
                          "http://localhost/cb\x7f", "http:\\\\u:p@127.0.0.1:5555/cb", "http:/\\u:p@127.0.0.1/cb",
                          "http:u:p@127.0.0.1/cb", "http://127.0.0.1/cb\xc2\x85", "http://127.0.0.1/cb\xc2\x80"})
    EXPECT_FALSE(gantry::web::oauth_as::is_allowed_redirect(bad)) << bad;
}

}  // namespace

namespace {

// Matching against a registered list is exact string equality, with no case folding, no
// trailing-slash or query tolerance and no prefix match.
TEST(OAuthAs, RegisteredRedirectIsByteForByte) {
  using gantry::web::oauth_as::client_registered_redirect;
  const std::string list = R"(["http://127.0.0.1:3000/cb","https://claude.ai/api/mcp/auth_callback"])";
  EXPECT_TRUE(client_registered_redirect(list, "http://127.0.0.1:3000/cb"));
  EXPECT_TRUE(client_registered_redirect(list, "https://claude.ai/api/mcp/auth_callback"));
  for (const char* uri : {"http://127.0.0.1:3000/cb/", "http://127.0.0.1:3000/CB", "HTTP://127.0.0.1:3000/cb",
                          "http://127.0.0.1:3000/cb?x=1", "http://127.0.0.1:3000", ""})
    EXPECT_FALSE(client_registered_redirect(list, uri)) << uri;
  // A stored value that is not a JSON array of strings matches nothing, even when it contains the
  // URI; an array with one non-string element is refused whole.
  for (const char* stored : {"", "[not json", R"({"a":"http://127.0.0.1:3000/cb"})", R"("http://127.0.0.1:3000/cb")",
                             R"([1,"http://127.0.0.1:3000/cb"])"})
    EXPECT_FALSE(client_registered_redirect(stored, "http://127.0.0.1:3000/cb")) << stored;
}

}  // namespace
