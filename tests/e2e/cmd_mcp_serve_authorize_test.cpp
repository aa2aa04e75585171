// The authorization endpoint of `vorn mcp serve` over real HTTP: the order
// of its checks, the way back through sign-in, consent and the code.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include <atomic>
#include <exception>
#include <memory>
#include <regex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "gantry/crypto.hpp"
#include "gantry/db.hpp"
#include "gantry/instances.hpp"
#include "gantry/store.hpp"
#include "gantry/web/session.hpp"
#include "mcp_serve_env.hpp"
#include "raw_client.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::form;
using vorn::testing::RawClient;
using vorn::testing::RawReply;
using vorn::testing::RunningService;

// The password every account here signs up and logs in with.
const std::string kPassword = "correct horse battery";
// The only callback registered for client-a.
const std::string kCallback = "http://127.0.0.1:3000/cb";
// The PKCE verifier, whose S256 challenge request_query() sends and whose value the token exchange
// sends.
const std::string kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";

// A running service with no administrator, plus a handle on its database for seeding clients and
// reading codes.
struct Authorize {
  RunningService s;
  RawClient c{s.port()};
  gantry::db::Pool pool =
      gantry::db::open_with("sqlite://" + s.service.dir.file("data/marrow.db"),
                            gantry::instances::instance_migrations());
  // client-a has a valid list and a display name. client-broken's redirect list is not valid JSON.
  // client-remote registers only an https callback on a remote host. Both of the last two are
  // refused at the redirect check.
  Authorize() {
    gantry::db::insert_oauth_client(pool, "client-a", std::nullopt,
                                    nlohmann::json({kCallback}).dump(),
                                    "Desk Assistant", std::nullopt);
    gantry::db::insert_oauth_client(pool, "client-broken", std::nullopt,
                                    "[not json", std::nullopt, std::nullopt);
    gantry::db::insert_oauth_client(pool, "client-remote", std::nullopt,
                                    R"(["https://evil.example/cb"])",
                                    std::nullopt, std::nullopt);
  }
  // The session cookie of a new account, signed in.
  std::string sign_up(const std::string &email) {
    // Returns the cookie as "name=value" rather than as a header, so it can be passed to get().
    const auto r =
        vorn::testing::post_form(c, "/signup",
                                 form({{"email", email},
                                       {"password", kPassword},
                                       {"password_confirm", kPassword}}));
    EXPECT_EQ(r.status, 302) << r.body;
    return vorn::testing::cookie_set_by(r);
  }
  // An empty cookie sends no Cookie header at all.
  RawReply get(const std::string &query, const std::string &cookie = "") {
    if (cookie.empty())
      return c.get("/authorize?" + query);
    return c.get("/authorize?" + query, {{"Cookie", cookie}});
  }
};

// A complete, valid request with the given state.
std::string request_query(const std::string &state = "xyz",
                          const std::string &extra = "") {
  // An empty state leaves out the state parameter. extra is appended as given, already encoded.
  return "response_type=code&client_id=client-a&redirect_uri=http%3A%2F%2F127."
         "0.0.1%3A3000%2Fcb&code_challenge=" +
         vorn::testing::pkce_challenge(kVerifier) +
         "&code_challenge_method=S256" +
         (state.empty() ? "" : "&state=" + state) + extra;
}

// Pulls the consent nonce out of the consent page's hidden field; a reply without the field gives
// an empty string.
std::string nonce_in(const std::string &page) {
  std::smatch m;
  if (!std::regex_search(
          page, m, std::regex(R"re(name="consent_nonce" value="([^"]+)")re")))
    return "";
  return m[1];
}

// Opens the session cookie that a reply sets, using the test session key. If it cannot be opened,
// the failure is recorded and a default session is returned.
gantry::web::BrowserSession session_in(const RawReply &r) {
  const auto signer = gantry::web::decode_session_key(
      "MARROW_SESSION_KEY", vorn::testing::kSessionKey);
  const std::string cookie = vorn::testing::cookie_set_by(r);
  auto session = gantry::web::BrowserSession::open(
      signer, cookie.substr(cookie.find('=') + 1));
  EXPECT_TRUE(session) << session.error();
  return session.value_or(gantry::web::BrowserSession{});
}

TEST(McpServeAuthorize, ChecksInOrder) {
  Authorize a;
  struct Case {
    std::string query;
    int status;
    std::string answer; // the body of a 400, the Location of a 302
  };
  // kCallback, percent-encoded.
  const std::string cb = "http%3A%2F%2F127.0.0.1%3A3000%2Fcb";
  // Until both client_id and redirect_uri check out, every error is a plain 400. After that,
  // errors go back to the callback as a redirect, with state appended when it was sent.
  const std::vector<Case> cases = {
      {"", 400, "Bad Request: missing client_id"},
      {"redirect_uri=" + cb, 400, "Bad Request: missing client_id"},
      {"client_id=client-a", 400, "Bad Request: missing redirect_uri"},
      {"client_id=nobody&redirect_uri=x&response_type=token", 400,
       "Bad Request: unknown client_id"},
      {"client_id=client-a&redirect_uri=" + cb + "%2F", 400,
       "Bad Request: redirect_uri does not exactly match a registered, allowed "
       "callback"},
      {"client_id=client-a&redirect_uri=http%3A%2F%2F127.0.0.1%3A3000%2FCB",
       400,
       "Bad Request: redirect_uri does not exactly match a registered, allowed "
       "callback"},
      {"client_id=client-a&redirect_uri=" + cb + "%3Fx%3D1", 400,
       "Bad Request: redirect_uri does not exactly match a registered, allowed "
       "callback"},
      {"client_id=client-broken&redirect_uri=" + cb, 400,
       "Bad Request: redirect_uri does not exactly match a registered, allowed "
       "callback"},
      // Registered, but no longer an allowed callback.
      {"client_id=client-remote&redirect_uri=https%3A%2F%2Fevil.example%2Fcb",
       400,
       "Bad Request: redirect_uri does not exactly match a registered, allowed "
       "callback"},
      {"client_id=client-a&redirect_uri=" + cb + "&state=s+1", 302,
       kCallback + "?error=unsupported_response_type&state=s+1"},
      {"client_id=client-a&redirect_uri=" + cb + "&response_type=token", 302,
       kCallback + "?error=unsupported_response_type"},
      {"client_id=client-a&redirect_uri=" + cb + "&response_type=code&state=q",
       302, kCallback + "?error=invalid_request&state=q"},
      {"client_id=client-a&redirect_uri=" + cb +
           "&response_type=code&code_challenge=c&code_challenge_method=plain",
       302, kCallback + "?error=invalid_request"},
      {"client_id=client-a&redirect_uri=" + cb +
           "&response_type=code&code_challenge=c&code_challenge_method=s256",
       302, kCallback + "?error=invalid_request"},
      {"client_id=client-a&redirect_uri=" + cb +
           "&response_type=code&code_challenge_method=S256",
       302, kCallback + "?error=invalid_request"},
  };
  // None of these replies sets a cookie, whatever the outcome.
  for (const auto &c : cases) {
    const auto r = a.get(c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(c.status == 302 ? r.header("Location") : r.body, c.answer)
        << c.query;
    EXPECT_EQ(r.header("Set-Cookie"), "") << c.query;
  }
  // A repeated client_id fails in the query parser before any check runs.
  const auto twice = a.get("client_id=a&client_id=b");
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(twice.body.rfind("Failed to deserialize query string", 0), 0u)
      << twice.body;
}

TEST(McpServeAuthorize, SignInLeadsBackToTheRequest) {
  Authorize a;
  a.sign_up("ann@example.com");
  const std::string query = request_query("st", "&extra=%7E+x");
  const auto out = a.get(query);
  ASSERT_EQ(out.status, 302);
  EXPECT_EQ(out.header("Location"), "/login");
  // The cookie set for a signed-out visitor holds the full request as return_to, with no account
  // and epoch 0.
  const auto session = session_in(out);
  EXPECT_EQ(session.return_to, "/authorize?" + query);
  EXPECT_EQ(session.account_id, std::nullopt);
  EXPECT_EQ(session.session_epoch, 0);

  const auto in = vorn::testing::post_form(
      a.c, "/login",
      form({{"email", "ann@example.com"}, {"password", kPassword}}),
      {{"Cookie", vorn::testing::cookie_set_by(out)}});
  ASSERT_EQ(in.status, 302);
  EXPECT_EQ(in.header("Location"), "/authorize?" + query);
  // The cookie from login opens the consent page, which names the client.
  const auto page = a.get(query, vorn::testing::cookie_set_by(in));
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Desk Assistant"), std::string::npos);

  // A callback sent unencoded puts "://" into the return path's query: sign-in
  // still leads back to the request.
  const std::string raw_query = "response_type=code&client_id=client-a&redirect_uri=" + kCallback +
                                "&code_challenge=c&code_challenge_method=S256";
  const auto raw = a.get(raw_query);
  ASSERT_EQ(raw.status, 302);
  const auto back = vorn::testing::post_form(
      a.c, "/login",
      form({{"email", "ann@example.com"}, {"password", kPassword}}),
      {{"Cookie", vorn::testing::cookie_set_by(raw)}});
  EXPECT_EQ(back.header("Location"), "/authorize?" + raw_query);
}

TEST(McpServeAuthorize, ConsentAndTheCode) {
  Authorize a;
  const std::string ann = a.sign_up("ann@example.com");
  const std::string bob = a.sign_up("bob@example.com");
  const std::string query = request_query();

  // The page every time, with the request in its form and no stored consent.
  const auto page = a.get(query, ann);
  // Framing is denied, and the page is not cached.
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("X-Frame-Options"), "DENY");
  EXPECT_EQ(page.header("Cache-Control"), "no-store");
  for (const std::string field :
       {R"(name="response_type" value="code")",
        R"(name="client_id" value="client-a")",
        R"(name="redirect_uri" value="http://127.0.0.1:3000/cb")",
        R"(name="code_challenge_method" value="S256")",
        R"(name="state" value="xyz")", "<code>offline_access</code>"})
    EXPECT_NE(page.body.find(field), std::string::npos) << field;
  // No scope was sent: the page shows offline_access, but the form carries no scope field.
  EXPECT_EQ(page.body.find(R"(name="scope")"), std::string::npos);
  const std::string nonce = nonce_in(page.body);
  ASSERT_EQ(nonce.size(), 43u);
  // A second view by the same account, for the same request, gets the same nonce.
  EXPECT_EQ(nonce_in(a.get(query, ann).body), nonce);

  // Only the exact value "granted" grants. "Granted" and "granted " (the plus decodes to a space)
  // are refusals, like "denied", and come back as access_denied with state.
  for (const std::string refusal : {"denied", "Granted", "granted+"}) {
    const auto r =
        a.get(query + "&consent=" + refusal + "&consent_nonce=" + nonce, ann);
    EXPECT_EQ(r.header("Location"),
              kCallback + "?error=access_denied&state=xyz")
        << refusal;
  }

  // A grant that never saw this page is shown the page: no nonce, another
  // request's nonce, another account's nonce.
  const std::string bob_nonce = nonce_in(a.get(query, bob).body);
  const std::string other_nonce =
      nonce_in(a.get(request_query("other"), ann).body);
  // Each of these carries consent=granted but a nonce that is missing, empty, from another
  // request, from another account, or extended by one character. Each is shown ann's page again
  // rather than a code.
  for (const std::string &forged : std::vector<std::string>{
           "", "&consent_nonce=", "&consent_nonce=" + other_nonce,
           "&consent_nonce=" + bob_nonce, "&consent_nonce=" + nonce + "x"}) {
    const auto r = a.get(query + "&consent=granted" + forged, ann);
    EXPECT_EQ(r.status, 200) << forged;
    EXPECT_EQ(nonce_in(r.body), nonce) << forged;
  }

  const std::int64_t before = gantry::db::now_unix();
  const auto granted =
      a.get(query + "&consent=granted&consent_nonce=" + nonce, ann);
  ASSERT_EQ(granted.status, 302) << granted.body;
  std::smatch m;
  const std::string location = granted.header("Location");
  // The code is 43 characters from the URL-safe alphabet, followed by the state.
  ASSERT_TRUE(std::regex_match(
      location, m,
      std::regex(
          R"(http://127\.0\.0\.1:3000/cb\?code=([A-Za-z0-9_-]{43})&state=xyz)")))
      << location;
  const std::string code = m[1];
  // Codes are stored only by their sha256_hex.
  const auto row = gantry::db::get_authorization_code(
      a.pool, gantry::crypto::sha256_hex(code));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->client_id, "client-a");
  EXPECT_EQ(row->redirect_uri, kCallback);
  EXPECT_EQ(row->code_challenge, vorn::testing::pkce_challenge(kVerifier));
  EXPECT_EQ(row->scope, std::nullopt);
  // The expiry falls 600 s after some moment between just before the grant and just after it.
  EXPECT_GE(row->expires_at, before + 600);
  EXPECT_LE(row->expires_at, gantry::db::now_unix() + 600);

  // The code is what the token endpoint takes.
  const auto token = vorn::testing::post_form(
      a.c, "/token",
      "grant_type=authorization_code&client_id=client-a&redirect_uri=http%3A%"
      "2F%2F127.0.0.1%3A3000%2Fcb&code=" +
          code + "&code_verifier=" + kVerifier);
  EXPECT_EQ(token.status, 200) << token.body;

  // Without state, no state; a scope is stored as sent.
  const std::string scoped = request_query("", "&scope=offline_access+extra");
  const auto scoped_page = a.get(scoped, ann);
  EXPECT_NE(scoped_page.body.find("<code>offline_access extra</code>"),
            std::string::npos);
  const auto plain = a.get(
      scoped + "&consent=granted&consent_nonce=" + nonce_in(scoped_page.body),
      ann);
  const std::string plain_location = plain.header("Location");
  ASSERT_EQ(plain_location.find("&state"), std::string::npos) << plain_location;
  const auto scoped_row = gantry::db::get_authorization_code(
      a.pool, gantry::crypto::sha256_hex(
                  plain_location.substr(plain_location.find("code=") + 5)));
  ASSERT_TRUE(scoped_row);
  // The scope is stored as one space-joined string, just as it was sent.
  EXPECT_EQ(scoped_row->scope, "offline_access extra");
}

TEST(McpServeAuthorize, AForcedLogoutLeavesNoCodeWhateverItRacesWith) {
  Authorize a;
  a.sign_up("ann@example.com");
  const std::int64_t id =
      gantry::db::get_account_by_email(a.pool, "ann@example.com")->id;
  const auto signer = gantry::web::decode_session_key(
      "MARROW_SESSION_KEY", vorn::testing::kSessionKey);
  // Counts unused codes through a separate SQLite connection. The 20 s busy timeout lets it wait
  // out writers that still hold a lock.
  const auto unused_codes = [&] {
    sqlite3 *db = nullptr;
    sqlite3_open(a.s.service.dir.file("data/marrow.db").c_str(), &db);
    const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> closer(db,
                                                              sqlite3_close);
    sqlite3_busy_timeout(db, 20'000);
    sqlite3_stmt *q = nullptr;
    sqlite3_prepare_v2(
        db, "SELECT COUNT(*) FROM authorization_codes WHERE used = 0", -1, &q,
        nullptr);
    const std::int64_t n =
        sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int64(q, 0) : -1;
    sqlite3_finalize(q);
    return n;
  };
  for (int round = 0; round < 10; ++round) {
    // Reads the current epoch each round, so the sealed cookie is valid until this round's
    // force-logout.
    const auto ann = *gantry::db::get_account_by_id(a.pool, id);
    const std::string cookie =
        "gantry_session=" +
        *gantry::web::BrowserSession{std::nullopt, id, ann.session_epoch,
                                     std::nullopt, gantry::db::now_unix()}
             .seal(signer);
    // The consent nonce is fetched with the same cookie, so every request below is a valid grant.
    const std::string granted =
        request_query() + "&consent=granted&consent_nonce=" +
        nonce_in(a.get(request_query(), cookie).body);
    std::atomic<bool> ended{false};
    std::vector<std::thread> browsers;
    for (int i = 0; i < 3; ++i) {
      // Three browsers, each with its own client, request codes at the same time as the
      // force-logout.
      browsers.emplace_back([&] {
        RawClient c(a.s.port());
        // Codes until the session is refused; a code stored after the
        // sign-out would be left for the taking.
        for (int after = 0, sent = 0; after < 20 && sent < 5000; ++sent) {
          // The flag is read before the request is sent, so a late reply belongs to a request that
          // started after the force-logout returned. The loop stops after 20 of those, or after
          // 5000 requests.
          const bool late = ended;
          const auto r = c.get("/authorize?" + granted, {{"Cookie", cookie}});
          EXPECT_NE(r.status, 500) << r.body;
          if (!r.header("Location").starts_with(kCallback + "?code="))
            break;
          if (late)
            ++after;
        }
      });
    }
    // The delay grows by 5 ms each round, 0 to 45 ms, so the force-logout lands at different
    // points in the stream of requests.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
    // The browsers are joined even when the store refuses the sign-out.
    std::exception_ptr failed;
    try {
      gantry::db::force_logout_account(a.pool, id);
    } catch (...) {
      failed = std::current_exception();
    }
    ended = true;
    for (auto &t : browsers)
      t.join();
    if (failed)
      std::rethrow_exception(failed);
    // Every code issued before the force-logout was spent by it, and no code was stored after it.
    EXPECT_EQ(unused_codes(), 0) << "round " << round;
  }
}

} // namespace
