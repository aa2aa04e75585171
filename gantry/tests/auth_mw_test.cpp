/*
 * Tests the bearer-token middleware. bearer_token pulls a token out of the Authorization header.
 * require_bearer passes a request to the next handler with a Principal attached only when the
 * token's SHA-256 hex digest matches a stored, unexpired, unrevoked access token of an active
 * account; otherwise it answers 401 with a WWW-Authenticate challenge. The fixture builds a shared
 * AppState over the store fixture's pool, and run drives each handler coroutine to completion on
 * its own io_context.
 */
#include "gantry/web/auth_mw.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "gantry/crypto.hpp"
#include "gantry/instances.hpp"
#include "store_fixture.hpp"

namespace VORN_UNITY_ID {

namespace http = platform::http;
using namespace gantry::web;

// Runs one handler coroutine to completion synchronously. The task is wrapped to yield an optional
// so co_spawn with use_future can deliver it, io.run() drains the context, and get() rethrows
// anything the handler threw.
http::Response run(http::Task<http::Response> task) {
  boost::asio::io_context io;
  auto wrapped = [](http::Task<http::Response> t) -> http::Task<std::optional<http::Response>> {
    co_return co_await std::move(t);
  };
  auto result = boost::asio::co_spawn(io, wrapped(std::move(task)), boost::asio::use_future);
  io.run();
  return *result.get();
}

// Each row pairs a header value with the token expected. "Bearer" and "bearer" match but "BEARER"
// does not, extra spaces around the token are trimmed, and a tab separator, an empty token or a
// non-ASCII byte all give nullopt.
TEST(BearerToken, HeaderForms) {
  const struct {
    std::string value;
    std::optional<std::string> token;
  } cases[] = {
      {"Bearer  tok123 ", "tok123"}, {"bearer tok", "tok"}, {"BEARER tok", std::nullopt},
      {"Bearer", std::nullopt},      {"Bearer    ", std::nullopt}, {"Bearer\ttok", std::nullopt},
      {"Basic dXNlcg==", std::nullopt}, {"Bearer t\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) {
    http::Headers h;
    h.add("Authorization", c.value);
    EXPECT_EQ(bearer_token(h), c.token) << c.value;
  }
  // With two Authorization headers only the first is read, so a Basic header in front hides a
  // later Bearer one.
  http::Headers two;
  two.add("Authorization", "Basic x");
  two.add("Authorization", "Bearer second");
  EXPECT_EQ(bearer_token(two), std::nullopt) << "only the first header counts";
  EXPECT_EQ(bearer_token({}), std::nullopt);
}

class Bearer : public gantry::testing::StoreTest {
 protected:
  SharedState state = std::make_shared<AppState>(AppState{
      HttpConfig::make("127.0.0.1:0", dir.url(), "https://mcp.example.com/", std::nullopt), pool,
      std::make_shared<gantry::instances::YouTrackInstances>(),
      gantry::crypto::decode_master_key("K", "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1="),
      decode_session_key("K", "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=")});

  // Sends a POST to /mcp with an optional Authorization header through require_bearer. The next
  // handler copies any Principal it finds in the request extensions into *seen, so a 200 shows the
  // middleware passed the request and what it attached.
  http::Response call(const std::optional<std::string>& authorization, std::optional<Principal>* seen = nullptr) {
    http::Headers h;
    if (authorization) h.add("Authorization", *authorization);
    auto request = http::Request::make("POST", "/mcp", h);
    const http::Handler next = [seen](http::Request& r) -> http::Task<http::Response> {
      if (seen && r.extensions.get<Principal>()) *seen = *r.extensions.get<Principal>();
      co_return http::Response::text(200, "passed");
    };
    return run(require_bearer(state)(request, next));
  }
};

TEST_F(Bearer, StoredTokensPassOthersGetTheChallenge) {
  const auto id = account().id;
  client();
  const std::int64_t now = gantry::db::now_unix();
  // The store holds digests, so the request carries the plain "good" and the middleware must hash
  // it before the lookup. An expiry one second in the past makes the second token fail.
  gantry::db::insert_access_token(pool, gantry::crypto::sha256_hex("good"), "client-1", id, "offline_access", now + 60);
  gantry::db::insert_access_token(pool, gantry::crypto::sha256_hex("expired"), "client-1", id, std::nullopt, now - 1);

  std::optional<Principal> seen;
  const auto ok = call("Bearer good", &seen);
  EXPECT_EQ(ok.status, 200);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->account_id, id);
  EXPECT_EQ(seen->client_id, "client-1");
  EXPECT_EQ(seen->scope, "offline_access");

  // Every refusal gets the same body and challenge, whether the header is missing, expired, never
  // issued or uses another scheme. The challenge names the resource metadata URL built from the
  // configured public base URL.
  for (const std::optional<std::string>& header :
       {std::optional<std::string>(), std::optional<std::string>("Bearer expired"),
        std::optional<std::string>("Bearer never-issued"), std::optional<std::string>("Basic good")}) {
    const auto refused = call(header);
    EXPECT_EQ(refused.status, 401) << header.value_or("(none)");
    EXPECT_EQ(refused.body, "Unauthorized");
    EXPECT_EQ(refused.headers.get("WWW-Authenticate"),
              R"(Bearer resource_metadata="https://mcp.example.com/.well-known/oauth-protected-resource", )"
              R"(scope="offline_access", error="invalid_token")");
  }
  // An account that is not active gets the challenge even for a stored token.
  gantry::db::set_account_status(pool, id, "banned");
  EXPECT_EQ(call("Bearer good").status, 401);
  gantry::db::set_account_status(pool, id, "active");
  EXPECT_EQ(call("Bearer good").status, 200);
  // A ban revokes the account's tokens at once.
  gantry::db::ban_account_and_revoke_tokens(pool, id);
  // Reactivating the account does not bring the token back, because the ban revoked it in the
  // store.
  gantry::db::set_account_status(pool, id, "active");
  EXPECT_EQ(call("Bearer good").status, 401);
}

}  // namespace
