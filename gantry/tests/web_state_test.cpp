// The signed-in state, the layers of the web front and the page answers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gantry/instances.hpp"
#include "gantry/web/accounts.hpp"
#include "gantry/web/device.hpp"
#include "gantry/web/responses.hpp"
#include "gantry/web/serve.hpp"
#include "log_capture.hpp"
#include "run_task.hpp"
#include "store_fixture.hpp"

namespace VORN_UNITY_ID {

namespace http = platform::http;
using namespace gantry::web;

using gantry::testing::run;

class SignedIn : public gantry::testing::StoreTest {
 protected:
  // The signer decodes the same key text as the session tests, and the public base URL is https,
  // which the device cookie test relies on.
  std::shared_ptr<AppState> state = std::make_shared<AppState>(AppState{
      HttpConfig::make("127.0.0.1:0", dir.url(), "https://mcp.example.com", std::nullopt), pool,
      std::make_shared<gantry::instances::YouTrackInstances>(),
      gantry::crypto::decode_master_key("K", "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1="),
      decode_session_key("K", "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=")});

  // A session as just issued, unless it says when it was.
  http::Headers cookie(BrowserSession session) {
    // A session with no issue time gets the current one so that it is not refused as ageless. A
    // test that wants an old or missing time passes it explicitly or seals the session by hand.
    if (!session.issued_at) session.issued_at = gantry::db::now_unix();
    http::Headers h;
    // An unrelated cookie placed first shows that the session is picked out by name.
    h.set("Cookie", "theme=dark; gantry_session=" + *session.seal(state->signer));
    return h;
  }
  // Drives the current_account coroutine to completion on an io_context of its own.
  std::optional<gantry::db::Account> current(const http::Headers& h) { return run(current_account(*state, h)); }
};

// give_device adds a second Set-Cookie after the session one. The device cookie is scoped to
// /login, lasts 7776000 seconds (90 days of 86400 seconds), is SameSite=Strict, and matches only
// the account and device generation it names.
TEST_F(SignedIn, ADeviceCookieIsSetBesideTheSessionAndNamesOneAccountAtOneGeneration) {
  const auto ann = account(), bob = account("bob@example.com");
  const auto signed_in = reseal(*state, BrowserSession{std::nullopt, ann.id, 0, std::nullopt},
                                render(200, RecoveryCodesTemplate{{"a"}, "/account"}));
  const auto page = give_device(*state, ann.id, ann.device_generation, signed_in);
  std::vector<std::string> set;
  for (const auto& [name, value] : page.headers)
    if (name == "Set-Cookie") set.push_back(value);
  ASSERT_EQ(set.size(), 2u);
  EXPECT_TRUE(set[0].starts_with("gantry_session="));
  // The public URL is https here.
  EXPECT_TRUE(set[1].starts_with("gantry_device=")) << set[1];
  EXPECT_TRUE(set[1].ends_with("; Path=/login; Max-Age=7776000; HttpOnly; Secure; SameSite=Strict")) << set[1];
  http::Headers sent;
  sent.set("Cookie", "theme=dark; " + set[1].substr(0, set[1].find(';')));
  EXPECT_TRUE(presents_device(*state, sent, ann));
  EXPECT_FALSE(presents_device(*state, sent, bob));
  gantry::db::change_password_and_end_sessions(pool, ann.id, "phc");
  // After a password change the re-read account no longer matches the cookie issued before it.
  EXPECT_FALSE(presents_device(*state, sent, *gantry::db::get_account_by_id(pool, ann.id)));
  EXPECT_FALSE(presents_device(*state, {}, ann));
}

// A session counts as signed in only when its account exists, is active and has the same session
// epoch. Tokens that never claim an account are refused without logging; a claimed account that
// fails a check logs a warning.
TEST_F(SignedIn, OnlyAnActiveAccountWithItsEpochIsSignedIn) {
  const auto ann = account();
  const BrowserSession signed_in{std::nullopt, ann.id, ann.session_epoch, std::nullopt};
  ASSERT_TRUE(current(cookie(signed_in)));
  EXPECT_EQ(current(cookie(signed_in))->email, "ann@example.com");

  gantry::testing::LogCapture log;
  // Pending, anonymous, forged: nothing, and no log.
  EXPECT_FALSE(current(cookie({std::nullopt, std::nullopt, 0, ann.id})));
  EXPECT_FALSE(current(cookie({"/account", std::nullopt, 0, std::nullopt})));
  http::Headers forged;
  forged.set("Cookie", "gantry_session=e30.AAAA");
  EXPECT_FALSE(current(forged));
  EXPECT_FALSE(current({}));
  EXPECT_TRUE(log.events().empty());

  gantry::testing::LogCapture warnings;
  gantry::db::force_logout_account(pool, ann.id);
  // Force logout moves the epoch on, so the old token is refused as superseded.
  EXPECT_FALSE(current(cookie(signed_in)));
  gantry::db::ban_account_and_revoke_tokens(pool, ann.id);
  // After the ban the message becomes "not active" even though the epoch still differs, so the
  // active check comes before the epoch check.
  EXPECT_FALSE(current(cookie(signed_in)));
  EXPECT_FALSE(current(cookie({std::nullopt, 999, 0, std::nullopt})));
  std::vector<std::string> messages;
  for (auto& e : warnings.events())
    if (e["level"] == "WARN") messages.push_back(e["fields"]["message"]);
  EXPECT_EQ(messages, (std::vector<std::string>{"session rejected: superseded by a newer session epoch (forced logout)",
                                                 "session rejected: account is not active",
                                                 "session rejected: unknown account"}));
}

TEST_F(SignedIn, PendingStateReturnPathsAndNewSessions) {
  // A return path that is_safe_local_path refuses is dropped, not passed on.
  EXPECT_EQ(pending_account_id(*state, cookie({std::nullopt, std::nullopt, 0, 7})), 7);
  EXPECT_EQ(pending_return_to(*state, cookie({"/authorize?client_id=a", std::nullopt, 0, std::nullopt})),
            "/authorize?client_id=a");
  // A URL in the query is the request's own business; only the path decides.
  EXPECT_EQ(pending_return_to(*state, cookie({"/authorize?r=https://x.example", std::nullopt, 0, std::nullopt})),
            "/authorize?r=https://x.example");
  for (const char* bad : {"//evil.example", "/https://evil.example", "/\\evil.example", "/\t/evil.example"})
    EXPECT_FALSE(pending_return_to(*state, cookie({bad, std::nullopt, 0, std::nullopt}))) << bad;

  // resume_signed_in redirects to the return path, or to /account when there is none, and sets a
  // fresh session stamped with the current time.
  const auto to_account = resume_signed_in(*state, 5, 2, std::nullopt);
  EXPECT_EQ(to_account.status, 302);
  EXPECT_EQ(to_account.headers.get("Location"), "/account");
  const auto back = resume_signed_in(*state, 5, 2, std::string("/authorize?x=1"));
  EXPECT_EQ(back.headers.get("Location"), "/authorize?x=1");
  const std::string set_cookie(*back.headers.get("Set-Cookie"));
  const auto token = cookie_value(set_cookie.substr(0, set_cookie.find(';')), "gantry_session");
  ASSERT_TRUE(token);
  auto opened = *BrowserSession::open(state->signer, *token);
  ASSERT_TRUE(opened.issued_at);
  // The issue time is compared within five seconds, allowing for the clock moving on between the
  // two calls.
  EXPECT_LE(std::abs(*opened.issued_at - gantry::db::now_unix()), 5);
  opened.issued_at.reset();
  EXPECT_EQ(opened, (BrowserSession{std::nullopt, 5, 2, std::nullopt}));

  auto page = render(200, RecoveryCodesTemplate{{"a"}, "/account"});
  page.headers.add("Set-Cookie", "old=1");
  // reseal keeps the status and body but replaces any earlier Set-Cookie with the single session
  // cookie.
  const auto resealed = reseal(*state, BrowserSession{std::nullopt, 5, 2, std::nullopt}, page);
  EXPECT_EQ(resealed.status, 200);
  EXPECT_EQ(resealed.body, page.body);
  int cookies = 0;
  for (const auto& [name, value] : resealed.headers)
    if (name == "Set-Cookie") ++cookies;
  EXPECT_EQ(cookies, 1);
}

TEST_F(SignedIn, SessionsExpire) {
  const auto ann = account();
  const std::int64_t now = gantry::db::now_unix();
  const auto signed_in_at = [&](std::int64_t at) {
    return cookie({std::nullopt, ann.id, ann.session_epoch, std::nullopt, at});
  };
  // The 60 seconds on either side of kSignedInLifetime decide the outcome, and the 30 seconds on
  // either side of kPendingLifetime do the same for pending sessions.
  EXPECT_TRUE(current(signed_in_at(now - kSignedInLifetime + 60)));
  gantry::testing::LogCapture log;
  EXPECT_FALSE(current(signed_in_at(now - kSignedInLifetime - 60)));
  // One sealed before sessions carried their time cannot show its age.
  http::Headers ageless;
  ageless.set("Cookie", "gantry_session=" + *BrowserSession{std::nullopt, ann.id, ann.session_epoch, std::nullopt}
                                                 .seal(state->signer));
  // A session without an issue time is refused with the same too-old message, which is why two
  // such warnings are expected.
  EXPECT_FALSE(current(ageless));

  const auto pending_at = [&](std::int64_t at) { return cookie({std::nullopt, std::nullopt, 0, ann.id, at}); };
  EXPECT_EQ(pending_account_id(*state, pending_at(now - kPendingLifetime + 30)), ann.id);
  EXPECT_FALSE(pending_account_id(*state, pending_at(now - kPendingLifetime - 30)));
  std::vector<std::string> messages;
  for (auto& e : log.events())
    if (e["level"] == "WARN") messages.push_back(e["fields"]["message"]);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "session rejected: signed in more than 30 days ago",
                          "session rejected: signed in more than 30 days ago",
                          "second-factor session rejected: password accepted more than 10 minutes ago"}));
}

TEST(WebResponses, PagesRedirectsAndErrors) {
  // Every HTML answer carries no-store and refuses framing through both X-Frame-Options and the
  // frame-ancestors policy.
  const auto page = render(403, ErrorTemplate{403, "Forbidden"});
  EXPECT_EQ(page.status, 403);
  EXPECT_EQ(page.headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.headers.get("X-Frame-Options"), "DENY");
  EXPECT_EQ(page.headers.get("Content-Security-Policy"), "frame-ancestors 'none'");
  EXPECT_EQ(page.headers.get("Cache-Control"), "no-store");
  // A renderer that throws becomes a plain-text 500 instead of letting the exception propagate.
  const auto failed = html_page(200, []() -> std::string { throw std::runtime_error("boom"); });
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "Internal Server Error");
  EXPECT_EQ(failed.headers.get("Content-Type"), "text/plain; charset=utf-8");

  const auto plain = redirect_with_cookie("/login");
  EXPECT_EQ(plain.status, 302);
  EXPECT_FALSE(plain.headers.contains("Set-Cookie"));
  EXPECT_FALSE(plain.headers.contains("Content-Type"));
  EXPECT_EQ(plain.body, "");
  // A token containing a newline is never written into a header.
  EXPECT_FALSE(redirect_with_cookie("/x", std::string("bad\ntoken")).headers.contains("Set-Cookie"));
  EXPECT_EQ(redirect_clearing_cookie("/login").headers.get("Set-Cookie"), session_clear_cookie());
}

TEST(WebFront, PlausibleEmails) {
  // One @ with text on both sides is required, plus a dot in the domain that is neither its first
  // nor its last character, and no whitespace or line separator. Non-ASCII letters and an empty
  // label inside the domain pass.
  for (const char* ok : {"ann@example.com", "jürgen@exämple.de", "a@b..c", "a+b@c.d"}) EXPECT_TRUE(is_plausible_email(ok)) << ok;
  for (const char* bad : {"annexample.com", "@example.com", "ann@", "a@b@c.d", "ann@example", "ann@.example.com",
                          "ann@example.com.", "ann @example.com", "ann@exa\tmple.com", "ann@example.com\u2028"})
    EXPECT_FALSE(is_plausible_email(bad)) << bad;
}

TEST(WebFront, PublicAuthorityAndOrigin) {
  const struct {
    const char* url;
    std::optional<std::string> authority;
  } cases[] = {
      {"https://MCP.Example.com:443/base", "mcp.example.com"},
      {"https://mcp.example.com:8443", "mcp.example.com:8443"},
      {"http://localhost:80", "localhost"},
      {"http://[::1]:9000/", "[::1]:9000"},
      {"not a url", std::nullopt},
      {"mailto:ann@example.com", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(public_authority(c.url), c.authority) << c.url;
  // The origin is the scheme and authority, lower-cased, without any path.
  EXPECT_EQ(public_origin("HTTPS://MCP.example.com:443/x/"), "https://mcp.example.com");
}

http::Task<http::Response> ok_handler(http::Request&) { co_return http::Response::text(200, "done"); }

// A POST is refused when Origin names another site or is "null", or when Sec-Fetch-Site says
// cross-site. The host comparison ignores case, a POST with neither header passes, and a GET
// passes even from another origin.
TEST(WebFront, CrossSiteFormPostsAreRefused) {
  const http::Layer guard = same_site_forms("https://mcp.example.com");
  const http::Handler next = ok_handler;
  const struct {
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::uint16_t status;
  } cases[] = {
      {"POST", {}, 200},
      {"POST", {{"Origin", "https://mcp.example.com"}}, 200},
      {"POST", {{"Origin", "https://MCP.example.com"}, {"Sec-Fetch-Site", "same-origin"}}, 200},
      {"POST", {{"Origin", "https://evil.example"}}, 403},
      {"POST", {{"Origin", "null"}}, 403},
      {"POST", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"GET", {{"Origin", "https://evil.example"}}, 200},
  };
  for (const auto& c : cases) {
    http::Headers headers;
    for (const auto& [k, v] : c.headers) headers.add(k, v);
    auto request = http::Request::make(c.method, "/login", headers);
    const auto answer = run(guard(request, next));
    EXPECT_EQ(answer.status, c.status) << c.method << " " << (c.headers.empty() ? "" : c.headers[0].second);
  }
}

// Each request gets the next request id. The health probe logs at DEBUG and other requests at
// INFO, and the span's path leaves out the query.
TEST(WebFront, RequestIdsCountEveryRequestAndTheProbeStaysQuiet) {
  gantry::testing::LogCapture log;
  const http::Layer traced = trace_requests();
  const http::Handler next = ok_handler;
  auto probe = http::Request::make("GET", "/healthz");
  auto token = http::Request::make("POST", "/token?grant_type=x");
  run(traced(probe, next));
  run(traced(token, next));
  std::vector<nlohmann::json> handled;
  for (auto& e : log.events())
    if (e["fields"]["message"] == "handled request") handled.push_back(e);
  ASSERT_EQ(handled.size(), 2u);
  EXPECT_EQ(handled[0]["level"], "DEBUG");
  EXPECT_EQ(handled[1]["level"], "INFO");
  EXPECT_EQ(handled[1]["fields"]["status"], 200);
  EXPECT_EQ(handled[1]["span"]["path"], "/token");
  EXPECT_EQ(handled[1]["span"]["request_id"].get<std::uint64_t>(), handled[0]["span"]["request_id"].get<std::uint64_t>() + 1);
}

}  // namespace
