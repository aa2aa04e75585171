// The token endpoint of `vorn mcp serve` over real HTTP: code exchange with
// PKCE, refresh rotation, and the refusals in their order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gantry/crypto.hpp"
#include "gantry/db.hpp"
#include "gantry/instances.hpp"
#include "gantry/store.hpp"
#include "mcp_serve_env.hpp"
#include "raw_client.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::RawClient;
using vorn::testing::RawReply;
using vorn::testing::RunningService;

// Every stored code carries the challenge derived from this verifier through pkce_challenge, so an
// exchange passes PKCE only when it sends this exact value.
const std::string kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// Stored with each code. exchange sends its percent-encoded form by default.
const std::string kRedirect = "http://127.0.0.1:3000/cb";


// Members are initialized in declaration order. The service is running and its store file exists
// before `pool` opens it with the instance migrations, and the account is created through that
// pool.
struct Grants {
  RunningService s;
  RawClient c{s.port()};
  gantry::db::Pool pool = gantry::db::open_with("sqlite://" + s.service.dir.file("data/marrow.db"),
                                                gantry::instances::instance_migrations());
  // The account that every code() grant belongs to. Its password is never used here.
  std::int64_t account = gantry::db::create_account(pool, "ann@example.com", "phc", false).id;
  Grants() {
    // Two clients with empty redirect lists; client-b exists only so a code or token can be
    // presented by the wrong client.
    gantry::db::insert_oauth_client(pool, "client-a", std::nullopt, "[]", std::nullopt, std::nullopt);
    gantry::db::insert_oauth_client(pool, "client-b", std::nullopt, "[]", std::nullopt, std::nullopt);
  }
  // Stores the SHA-256 hex of `value`, not the value, so the server can find it only by hashing
  // the presented code. The grant is bound to client-a, the account, kRedirect and the kVerifier
  // challenge.
  void code(const std::string& value, std::int64_t expires_at, std::optional<std::string> scope = std::nullopt) {
    gantry::db::insert_authorization_code(pool, gantry::crypto::sha256_hex(value), "client-a", account, kRedirect,
                                          vorn::testing::pkce_challenge(kVerifier), scope, expires_at);
  }
  RawReply token(const std::string& body) {
    return vorn::testing::post_form(c, "/token", body);
  }
  // The defaults make a successful exchange. Each argument changes one parameter to provoke one
  // specific refusal.
  RawReply exchange(const std::string& code, const std::string& verifier = kVerifier,
                    const std::string& client = "client-a", const std::string& redirect = "http%3A%2F%2F127.0.0.1%3A3000%2Fcb") {
    return token("grant_type=authorization_code&code=" + code + "&client_id=" + client + "&code_verifier=" + verifier +
                 "&redirect_uri=" + redirect);
  }
};

// One number the database answers, read as another process would.
std::int64_t count_in(const RunningService& s, const std::string& sql) {
  // Opens a separate SQLite connection instead of using the pool, reading the file as an outside
  // process would.
  sqlite3* db = nullptr;
  sqlite3_open(s.service.dir.file("data/marrow.db").c_str(), &db);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(db, sqlite3_close);
  // Waits up to 20 seconds on the server's write lock instead of failing at once with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 20'000);
  sqlite3_stmt* q = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  // No row gives -1, so a broken query can't pass as a count of zero.
  const std::int64_t n = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int64(q, 0) : -1;
  sqlite3_finalize(q);
  return n;
}

std::string error_of(const RawReply& r) {
  // With exceptions off, a body that is not JSON parses to a discarded value. is_object() is then
  // false and the raw body is returned.
  const auto body = nlohmann::json::parse(r.body, nullptr, false);
  // Joins the two fields, so {"error":"invalid_grant","error_description":"PKCE verification
  // failed"} becomes "invalid_grant: PKCE verification failed". Missing keys give empty strings.
  return body.is_object() ? body.value("error", "") + ": " + body.value("error_description", "") : r.body;
}

TEST(McpServeToken, CodeExchangeWithPkce) {
  Grants g;
  const std::int64_t now = gantry::db::now_unix();
  // The scope stored with the code is echoed unchanged in the token answer.
  g.code("code-1", now + 600, "offline_access custom");
  // Each refusal differs from the good exchange in one parameter only: the verifier, the client,
  // or the redirect.
  EXPECT_EQ(error_of(g.exchange("code-1", "wrong-verifier-wrong-verifier-wrong-verifier")),
            "invalid_grant: PKCE verification failed");
  EXPECT_EQ(error_of(g.exchange("code-1", kVerifier, "client-b")),
            "invalid_grant: authorization code was issued to a different client");
  // The redirect gains a trailing slash, and the match must be exact.
  EXPECT_EQ(error_of(g.exchange("code-1", kVerifier, "client-a", "http%3A%2F%2F127.0.0.1%3A3000%2Fcb%2F")),
            "invalid_grant: redirect_uri does not match the authorization request");
  // None of those used the code up.
  const auto ok = g.exchange("code-1");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.content_type, "application/json");
  EXPECT_EQ(ok.header("Cache-Control"), "no-store");
  EXPECT_EQ(ok.header("Pragma"), "no-cache");
  // ordered_json keeps the body's key order, so the sequence of keys itself is checked.
  const auto body = nlohmann::ordered_json::parse(ok.body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"access_token", "token_type", "expires_in", "refresh_token", "scope"}));
  EXPECT_EQ(body["token_type"], "Bearer");
  EXPECT_EQ(body["expires_in"], 3600);
  EXPECT_EQ(body["scope"], "offline_access custom");
  EXPECT_EQ(body["access_token"].get<std::string>().size(), 43u);
  // The server keeps only the SHA-256 of the access token, so the lookup hashes the token it was
  // given.
  EXPECT_TRUE(gantry::db::get_valid_access_token(g.pool, gantry::crypto::sha256_hex(body["access_token"].get<std::string>()), now));
  const std::string access = body["access_token"], refresh = body["refresh_token"];
  // Rotates once, so the grant also has tokens that came from a refresh.
  const auto rotated = nlohmann::json::parse(
      g.token("grant_type=refresh_token&refresh_token=" + refresh + "&client_id=client-a").body);
  // A second grant of the same account, which the replay below must leave alone.
  g.code("code-other", now + 600);
  const auto other = nlohmann::json::parse(g.exchange("code-other").body);

  // A second redemption is refused and ends what the first one gave, with
  // the tokens refreshed from it; the account's other grants stay.
  const auto refused = g.exchange("code-1");
  // The same message as for an expired code; the answer doesn't say which applied.
  EXPECT_EQ(error_of(refused), "invalid_grant: authorization code is expired or already used");
  EXPECT_EQ(refused.header("Cache-Control"), "no-store");
  const auto valid = [&](const std::string& token) {
    return gantry::db::get_valid_access_token(g.pool, gantry::crypto::sha256_hex(token), gantry::db::now_unix())
        .has_value();
  };
  EXPECT_FALSE(valid(access));
  // The access token from the rotation is revoked too, not only the one from the code.
  EXPECT_FALSE(valid(rotated["access_token"]));
  EXPECT_EQ(error_of(g.token("grant_type=refresh_token&refresh_token=" + std::string(rotated["refresh_token"]) +
                             "&client_id=client-a")),
            "invalid_grant: refresh token is invalid, expired, or revoked");
  // The account's other grant keeps its access token.
  EXPECT_TRUE(valid(other["access_token"]));

  // A banned account's grants give no tokens.
  g.code("code-banned", now + 600);
  // Banned after the code was issued. The status is set back right away so the checks that follow
  // see an active account.
  gantry::db::set_account_status(g.pool, g.account, "banned");
  EXPECT_EQ(error_of(g.exchange("code-banned")), "invalid_grant: the account is not active");
  gantry::db::set_account_status(g.pool, g.account, "active");

  // Expired one second ago, which counts as expired.
  g.code("code-old", now - 1);
  EXPECT_EQ(error_of(g.exchange("code-old")), "invalid_grant: authorization code is expired or already used");
  // No stored hash matches this code, which gives a refusal distinct from "used".
  EXPECT_EQ(error_of(g.exchange("never-issued")), "invalid_grant: authorization code not found");
  // One message names all four required parameters, whichever are missing.
  EXPECT_EQ(error_of(g.token("grant_type=authorization_code&code=x")),
            "invalid_request: code, client_id, code_verifier, and redirect_uri are required");
}

TEST(McpServeToken, RefreshRotationAndRefusals) {
  Grants g;
  g.code("code-2", gantry::db::now_unix() + 600);
  const auto first = nlohmann::json::parse(g.exchange("code-2").body);
  const std::string refresh = first["refresh_token"];
  // The wrong-client refusal does not use the token up: the same token rotates successfully just
  // below.
  EXPECT_EQ(error_of(g.token("grant_type=refresh_token&refresh_token=" + refresh + "&client_id=client-b")),
            "invalid_grant: refresh token was issued to a different client");
  const auto second = g.token("grant_type=refresh_token&refresh_token=" + refresh + "&client_id=client-a");
  ASSERT_EQ(second.status, 200) << second.body;
  const auto pair = nlohmann::json::parse(second.body);
  EXPECT_EQ(pair["scope"], "offline_access");
  // Each rotation returns a new refresh token.
  EXPECT_NE(pair["refresh_token"], refresh);
  const std::string next = pair["refresh_token"];
  const auto third = g.token("grant_type=refresh_token&refresh_token=" + next + "&client_id=client-a");
  ASSERT_EQ(third.status, 200);
  const auto latest = nlohmann::json::parse(third.body);
  // Another grant of the same account, beside the chain.
  g.code("code-3", gantry::db::now_unix() + 600);
  const auto other = nlohmann::json::parse(g.exchange("code-3").body);

  // A rotated token presented again is refused, and it ends its chain: every
  // refresh token that came from it, and the access tokens issued with any.
  EXPECT_EQ(error_of(g.token("grant_type=refresh_token&refresh_token=" + refresh + "&client_id=client-a")),
            "invalid_grant: refresh token is invalid, expired, or revoked");
  // The newest token of the chain is refused as well, because reuse of an old one revoked every
  // token descended from it.
  EXPECT_EQ(error_of(g.token("grant_type=refresh_token&refresh_token=" + std::string(latest["refresh_token"]) +
                             "&client_id=client-a")),
            "invalid_grant: refresh token is invalid, expired, or revoked");
  const auto valid = [&](const nlohmann::json& tokens) {
    return gantry::db::get_valid_access_token(
               g.pool, gantry::crypto::sha256_hex(tokens["access_token"].get<std::string>()), gantry::db::now_unix())
        .has_value();
  };
  // All three access tokens of the chain are revoked.
  EXPECT_FALSE(valid(first) || valid(pair) || valid(latest));
  EXPECT_TRUE(valid(other));
  // The untouched grant still rotates.
  EXPECT_EQ(g.token("grant_type=refresh_token&refresh_token=" + std::string(other["refresh_token"]) +
                    "&client_id=client-a")
                .status,
            200);
  // The bearer check sees it at once.
  const auto mcp = g.c.send("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
                            {{"Authorization", "Bearer " + std::string(latest["access_token"])},
                             {"Content-Type", "application/json"},
                             {"Accept", "application/json, text/event-stream"}});
  // The revoked access token is refused at /mcp without delay.
  EXPECT_EQ(mcp.status, 401);

  EXPECT_EQ(error_of(g.token("client_id=client-a")), "invalid_request: missing grant_type");
  EXPECT_EQ(error_of(g.token("grant_type=client_credentials")),
            "unsupported_grant_type: unsupported grant_type: client_credentials");
  // Grant types are matched case-sensitively.
  EXPECT_EQ(error_of(g.token("grant_type=Refresh_Token")), "unsupported_grant_type: unsupported grant_type: Refresh_Token");
  EXPECT_EQ(error_of(g.token("grant_type=refresh_token")), "invalid_request: refresh_token and client_id are required");
  // A JSON body is refused with 415; the endpoint takes only form bodies.
  const auto json = g.c.send("POST", "/token", "{}", {{"Content-Type", "application/json"}});
  EXPECT_EQ(json.status, 415);
  // A repeated grant_type is rejected with 422 rather than resolved to one value.
  EXPECT_EQ(g.token("grant_type=a&grant_type=b").status, 422);
}

TEST(McpServeToken, AReplayedCodeIsKnownAfterTheSweep) {
  Grants g;
  g.code("code-1", gantry::db::now_unix() + 600);
  const auto first = nlohmann::json::parse(g.exchange("code-1").body);
  // The sweep that runs hourly and at every start keeps the used code while it lives.
  gantry::db::sweep_expired(g.pool, gantry::db::now_unix());
  EXPECT_EQ(error_of(g.exchange("code-1")), "invalid_grant: authorization code is expired or already used");
  // The replay also revoked the refresh token from the first exchange.
  EXPECT_EQ(error_of(g.token("grant_type=refresh_token&refresh_token=" + std::string(first["refresh_token"]) +
                             "&client_id=client-a")),
            "invalid_grant: refresh token is invalid, expired, or revoked");
}

TEST(McpServeToken, APasswordChangeLeavesNoLiveTokenWhateverItRacesWith) {
  Grants g;
  // The account of the fixture has no real password: this one signs up.
  const std::string first_password = "correct horse battery";
  // Signs up with a real password, which the password change below needs. Success is a redirect.
  auto up = vorn::testing::post_form(g.c, "/signup",
                                     vorn::testing::form({{"email", "bob@example.com"},
                                                          {"password", first_password},
                                                          {"password_confirm", first_password}}));
  ASSERT_EQ(up.status, 302);
  // The cookie and password are carried from round to round, since each change replaces both.
  std::string cookie = vorn::testing::cookie_set_by(up), password = first_password;
  const std::int64_t bob = gantry::db::get_account_by_email(g.pool, "bob@example.com")->id;
  // Counts bob's unrevoked access and refresh tokens together. Zero means no live token is left.
  const std::string live = "SELECT (SELECT COUNT(*) FROM access_tokens WHERE revoked = 0 AND account_id = " +
                           std::to_string(bob) + ") + (SELECT COUNT(*) FROM refresh_tokens WHERE revoked = 0 AND " +
                           "account_id = " + std::to_string(bob) + ")";
  for (int round = 0; round < 5; ++round) {
    // Three clients, each refreshing its own grant in a loop.
    std::vector<std::string> refresh;
    // Each round starts three fresh grants for bob, each exchanged once for a token pair.
    for (int i = 0; i < 3; ++i) {
      const std::string code = "bob-" + std::to_string(round) + "-" + std::to_string(i);
      gantry::db::insert_authorization_code(g.pool, gantry::crypto::sha256_hex(code), "client-a", bob, kRedirect,
                                            vorn::testing::pkce_challenge(kVerifier), std::nullopt,
                                            gantry::db::now_unix() + 600);
      const auto pair = g.exchange(code);
      ASSERT_EQ(pair.status, 200) << pair.body;
      refresh.push_back(nlohmann::json::parse(pair.body)["refresh_token"]);
    }
    std::atomic<bool> changed{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 3; ++i) {
      // Each thread has its own connection and writes only its own element of `refresh`, so the
      // threads share no element.
      clients.emplace_back([&, i] {
        RawClient c(g.s.port());
        // Until refused; a pair that outlives the change would go on for ever.
        for (int after = 0, sent = 0; after < 20 && sent < 5000; ++sent) {
          // Read before sending, so only requests begun after the change's answer arrived count as
          // late.
          const bool late = changed;
          const auto r = vorn::testing::post_form(
              c, "/token", "grant_type=refresh_token&refresh_token=" + refresh[i] + "&client_id=client-a");
          // Racing grant steps wait for each other; none fails on a lock.
          EXPECT_NE(r.status, 500) << r.body;
          if (r.status != 200) break;
          refresh[i] = nlohmann::json::parse(r.body)["refresh_token"];
          if (late) ++after;
        }
      });
    }
    const std::string next = "another passphrase " + std::to_string(round);
    const auto change = vorn::testing::post_form(
        g.c, "/account/password",
        vorn::testing::form({{"current_password", password}, {"new_password", next}, {"new_password_confirm", next}}),
        {{"Cookie", cookie}});
    // Set only after the change's answer has arrived.
    changed = true;
    // The threads are joined before any ASSERT can leave the test. Leaving with threads still
    // joinable would end the process.
    for (auto& t : clients) t.join();
    ASSERT_EQ(change.status, 200) << change.body;
    // The next round must use the cookie issued by this change.
    cookie = vorn::testing::cookie_set_by(change);
    password = next;
    // Once every client has stopped, no token of bob's is still live, however the refreshes raced
    // the change.
    EXPECT_EQ(count_in(g.s, live), 0) << "round " << round;
  }
}

}  // namespace
