// The account pages of `vorn mcp serve` over real HTTP: sign-up, sign-in,
// sign-out, the account page, the session cookie, and the form refusals.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gantry/db.hpp"
#include "gantry/instances.hpp"
#include "gantry/store.hpp"
#include "gantry/web/device.hpp"
#include "gantry/web/session.hpp"
#include "mcp_serve_env.hpp"
#include "raw_client.hpp"
#include "raw_stream.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::RawClient;
using vorn::testing::RawReply;
using vorn::testing::RunningService;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The one password every account here is made with: 21 characters, so it clears the 12-character
// minimum that the sign-up and password-change refusals check.
const std::string kPassword = "correct horse battery";

using vorn::testing::form;

// Lets the tests write post(c, path, body) with optional extra headers; the headers are taken by
// value and moved on to vorn::testing::post_form.
RawReply post(RawClient& c, const std::string& path, const std::string& body, Headers extra = {}) {
  return vorn::testing::post_form(c, path, body, std::move(extra));
}

// The tests send the returned name=value pair back as a Cookie header, and split it at the first
// '=' where they need the value alone.
std::string cookie_of(const RawReply& r) { return vorn::testing::cookie_set_by(r); }

// A substring test, used for page text, header values and log output.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The configured administrator address has a leading space and capitals, but the lower-case
// sign-up near the end still gets the administrator mark, so it is trimmed and lower-cased before
// it is compared.
TEST(McpServeAccounts, SignUpSignInAndSignOut) {
  // The map of environment settings, with a std::optional value per name, is how each test
  // configures its own service.
  RunningService s(std::map<std::string, std::optional<std::string>>{{"MARROW_ADMIN_EMAIL", " Root@Example.com"}});
  RawClient c(s.port());
  auto up = post(c, "/signup", form({{"email", "  Ann@Example.COM "}, {"password", kPassword},
                                     {"password_confirm", kPassword}, {"extra", "ignored"}}));
  ASSERT_EQ(up.status, 302) << up.body;
  // A new account is sent on to second-factor enrolment rather than to the account page.
  EXPECT_EQ(up.header("Location"), "/totp/enrol");
  // Only the attributes after the value are checked, because the value itself changes from run to
  // run.
  EXPECT_TRUE(up.header("Set-Cookie").ends_with("; Path=/; HttpOnly; Secure; SameSite=Lax"));
  const std::string session = cookie_of(up);

  // The first use of the issued cookie: without a valid session this address answers 302 to
  // /login, as later tests show.
  auto page = c.get("/account", {{"Cookie", session}});
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(has(page.body, "You are signed in as <code>ann@example.com</code>.</p>")) << page.body;
  // Both headers refuse framing of the account page: the older header and the CSP frame-ancestors
  // directive.
  EXPECT_EQ(page.header("X-Frame-Options"), "DENY");
  EXPECT_EQ(page.header("Content-Security-Policy"), "frame-ancestors 'none'");
  // Signed in, the sign-in address shows the account page itself.
  auto login_page = c.get("/login", {{"Cookie", session}});
  EXPECT_EQ(login_page.status, 200);
  EXPECT_TRUE(has(login_page.body, "<title>Account - MCP</title>"));

  // Rows of form fields, expected status and the error paragraph. Row two breaks email, length and
  // match at once, yet expects only the email message, so the email is checked first.
  // "elevenchars" is 11 characters, one short of 12; "twelve chars" is exactly 12, so only its
  // mismatch is refused.
  const struct {
    std::string email, password, confirm;
    int status;
    std::string message;
  } refusals[] = {
      {"ANN@example.com", kPassword, kPassword, 409,
       "That email cannot be used. If you already have an account, sign in instead."},
      {"no-at-sign", "short", "other", 400, "Enter a valid email address."},
      {"bob@example.com", "elevenchars", "other", 400, "Your password must be at least 12 characters."},
      {"bob@example.com", "twelve chars", "twelve charz", 400, "The two passwords do not match."},
  };
  // Each row runs on the same connection after Ann exists, so the first row's other-case address
  // meets her account and gets 409.
  for (const auto& r : refusals) {
    auto reply = post(c, "/signup", form({{"email", r.email}, {"password", r.password}, {"password_confirm", r.confirm}}));
    EXPECT_EQ(reply.status, r.status) << r.message;
    EXPECT_TRUE(has(reply.body, "<p class=\"error\">" + r.message + "</p>")) << reply.body;
    // The refusal page must not repeat the submitted address, whether or not an account has it.
    EXPECT_FALSE(has(reply.body, r.email)) << "what was typed is not written back";
    // A refused sign-up sets no cookie at all, not even a clearing one.
    EXPECT_EQ(reply.header("Set-Cookie"), "");
  }

  // An unknown address, a wrong password, and the right password with one leading space; all three
  // get the same 401 text, so passwords are not trimmed the way addresses are.
  for (const auto& [email, password] : std::vector<std::pair<std::string, std::string>>{
           {"nobody@example.com", kPassword}, {"ann@example.com", "wrong password!"}, {"ann@example.com", " " + kPassword}}) {
    auto refused = post(c, "/login", form({{"email", email}, {"password", password}}));
    EXPECT_EQ(refused.status, 401) << email;
    EXPECT_TRUE(has(refused.body, "Incorrect email or password."));
  }
  // Upper case in the sign-in address still finds the account, so sign-in normalises the address
  // as sign-up does.
  auto in = post(c, "/login", form({{"email", "ANN@EXAMPLE.com"}, {"password", kPassword}}));
  EXPECT_EQ(in.status, 302);
  EXPECT_EQ(in.header("Location"), "/account");
  // The cookie from sign-in is a working session, separate from the one issued at sign-up.
  EXPECT_EQ(c.get("/account", {{"Cookie", cookie_of(in)}}).status, 200);

  // Sent with no cookie at all; sign-out still answers with the redirect and the clearing cookie.
  auto out = c.send("POST", "/logout");
  EXPECT_EQ(out.status, 302);
  EXPECT_EQ(out.header("Location"), "/login");
  // The clearing cookie has an empty value and the same Path as the session cookie, so it replaces
  // that cookie.
  EXPECT_TRUE(out.header("Set-Cookie").starts_with("gantry_session=; Path=/;"));
  EXPECT_TRUE(has(out.header("Set-Cookie"), "Max-Age=0"));

  // The administrator is whoever signs up with the configured address.
  auto root = post(c, "/signup", form({{"email", "root@example.com"}, {"password", kPassword},
                                       {"password_confirm", kPassword}}));
  // This account is made after Ann's, so being the administrator depends on the configured
  // address, not on being first.
  ASSERT_EQ(root.status, 302);
  EXPECT_TRUE(has(c.get("/account", {{"Cookie", cookie_of(root)}}).body, "(administrator)."));
}

// A session cookie that fails to verify, in any way, counts as no session: the browser is sent to
// sign in, and the cookie is not cleared.
TEST(McpServeAccounts, CookiesThatDoNotVerifyAreNoSession) {
  RunningService s;
  RawClient c(s.port());
  const std::string session =
      cookie_of(post(c, "/signup", form({{"email", "ann@example.com"}, {"password", kPassword},
                                         {"password_confirm", kPassword}})));
  // eq is the index of the first character of the cookie value, just past "gantry_session=".
  const std::size_t eq = session.find('=') + 1;
  std::string changed = session;
  // Flips the fourth value character between 'A' and 'B', so it differs from the original whatever
  // it was.
  changed[eq + 3] = changed[eq + 3] == 'A' ? 'B' : 'A';
  // Five failing variants: one changed character, one extra trailing character, an empty value, a
  // value cut to 10 characters, and the right value under the name in capitals, which shows the
  // name match is case-sensitive.
  for (const std::string& cookie : {changed, session + "x", std::string("gantry_session="), session.substr(0, eq + 10),
                                    std::string("GANTRY_SESSION=") + session.substr(eq)}) {
    auto r = c.get("/account", {{"Cookie", cookie}});
    EXPECT_EQ(r.status, 302) << cookie;
    EXPECT_EQ(r.header("Location"), "/login");
    // No Set-Cookie here means the server leaves whatever the browser holds untouched.
    EXPECT_EQ(r.header("Set-Cookie"), "") << "the cookie is left alone";
  }
  // Another pair before the session in the same field does not hide it.
  EXPECT_EQ(c.get("/account", {{"Cookie", "theme=dark; " + session}}).status, 200);
}

// Requests that are refused before any form logic runs: wrong content type, missing or repeated
// fields, and bodies over 64 KiB.
TEST(McpServeAccounts, FormRefusalsAndTheBodyLimit) {
  RunningService s;
  RawClient c(s.port());
  // Sent through c.send with a JSON content type, so the body is never parsed as a form.
  auto json = c.send("POST", "/login", "{}", {{"Content-Type", "application/json"}});
  EXPECT_EQ(json.status, 415);
  EXPECT_EQ(json.body, "Form requests must have `Content-Type: application/x-www-form-urlencoded`");
  // Without password_confirm the body does not deserialise, so the answer is 422, not the 400 of
  // the sign-up checks.
  auto missing = post(c, "/signup", form({{"email", "a@b.c"}, {"password", kPassword}}));
  EXPECT_EQ(missing.status, 422);
  EXPECT_TRUE(missing.body.starts_with("Failed to deserialize form body")) << missing.body;
  // A field given twice fails the same way as a missing one.
  auto twice = post(c, "/login", "email=a&email=b&password=x");
  EXPECT_EQ(twice.status, 422);

  // Exactly 64 KiB is read (and refused for its address); one byte more is
  // not, on every form route.
  const std::string tail = "&password=x&password_confirm=x";
  // The tail is 30 bytes and "email=" is 6, so 65536 - 6 - 30 = 65500 'a's make the body exactly
  // 65536 bytes, which the next line asserts.
  std::string body = "email=" + std::string(64 * 1024 - 6 - tail.size(), 'a') + tail;
  ASSERT_EQ(body.size(), 64u * 1024);
  // 400, not 413: a body of exactly the limit is read in full, then refused because the address
  // has no '@'.
  EXPECT_EQ(post(c, "/signup", body).status, 400);
  RawClient fresh(s.port());
  // Adds one 'a' after "email=", making 65537 bytes, one over the limit. Each oversized post gets
  // its own new connection.
  EXPECT_EQ(post(fresh, "/signup", "email=a" + body.substr(6)).status, 413);
  // The same one-byte overrun is refused on sign-in and on the token route as well as on sign-up.
  for (const char* path : {"/login", "/token"}) {
    RawClient other(s.port());
    EXPECT_EQ(post(other, path, "email=a" + body.substr(6)).status, 413) << path;
  }
}

// Form posts marked as coming from another site are refused 403 before any account is made.
TEST(McpServeAccounts, CrossSiteFormPostsChangeNothing) {
  RunningService s;
  RawClient c(s.port());
  const std::string body = form({{"email", "ann@example.com"}, {"password", kPassword}, {"password_confirm", kPassword}});
  // Three marks that each refuse: an Origin of another host, the literal Origin "null", and
  // Sec-Fetch-Site cross-site without any Origin.
  for (const Headers& headers : {Headers{{"Origin", "https://evil.example"}}, Headers{{"Origin", "null"}},
                                 Headers{{"Sec-Fetch-Site", "cross-site"}}}) {
    auto r = post(c, "/signup", body, headers);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.header("Set-Cookie"), "");
  }
  // Nothing was created: the address is still free, from the site itself.
  auto own = post(c, "/signup", body,
                  {{"Origin", "http://localhost:" + std::to_string(s.port())}, {"Sec-Fetch-Site", "same-origin"}});
  EXPECT_EQ(own.status, 302);
}

// A password change keeps only the browser that made it signed in, and deletion needs the current
// password.
TEST(McpServeAccounts, PasswordChangeAndDeletion) {
  RunningService s;
  RawClient c(s.port());
  const Headers first = {{"Cookie", cookie_of(post(c, "/signup", form({{"email", "ann@example.com"},
                                                                       {"password", kPassword},
                                                                       {"password_confirm", kPassword}})))}};
  // A copy, so it can be swapped for the re-issued cookie once the change succeeds while `first`
  // keeps the original.
  Headers session = first;
  // Another browser, and a client holding tokens, with the old password.
  const Headers elsewhere = {
      {"Cookie", cookie_of(post(c, "/login", form({{"email", "ann@example.com"}, {"password", kPassword}})))}};
  // Opens the service's store directly so the test can add OAuth rows and read them back.
  const gantry::db::Pool pool = vorn::testing::store_of(s);
  const auto id = gantry::db::get_account_by_email(pool, "ann@example.com")->id;
  // A client and one access and one refresh token for Ann, each valid for an hour, so that their
  // revocation by the change can be checked below.
  gantry::db::insert_oauth_client(pool, "client-a", std::nullopt, "[]", std::nullopt, std::nullopt);
  gantry::db::insert_access_token(pool, "access", "client-a", id, std::nullopt, gantry::db::now_unix() + 3600);
  gantry::db::insert_refresh_token(pool, "refresh", "client-a", id, gantry::db::now_unix() + 3600, std::nullopt);
  const std::string fresh = "a brand new passphrase";
  // Rows run in order. The first three fail and change nothing, so the fourth still gives
  // kPassword as current; "short" is under 12 characters, and fresh + "!" differs from fresh.
  const struct {
    std::string current, next, confirm;
    int status;
    std::string text;
  } changes[] = {
      {"wrong", fresh, fresh, 400, "<p class=\"error\">Your current password is incorrect.</p>"},
      {kPassword, "short", "short", 400, "<p class=\"error\">Your new password must be at least 12 characters.</p>"},
      {kPassword, fresh, fresh + "!", 400, "<p class=\"error\">The two new passwords do not match.</p>"},
      {kPassword, fresh, fresh, 200, "<p class=\"primary\">Your password has been changed.</p>"},
  };
  for (const auto& ch : changes) {
    // Every row sends the cookie that is current at that moment.
    Headers h = session;
    auto r = post(c, "/account/password",
                  form({{"current_password", ch.current}, {"new_password", ch.next}, {"new_password_confirm", ch.confirm}}),
                  h);
    EXPECT_EQ(r.status, ch.status) << ch.text;
    EXPECT_TRUE(has(r.body, ch.text)) << r.body;
    // Only the change re-issues the cookie, at the account's new epoch.
    EXPECT_EQ(r.header("Set-Cookie").empty(), ch.status != 200);
    // From here on the re-issued cookie is the browser's session; the pre-change one is kept in
    // `first`.
    if (ch.status == 200) session = {{"Cookie", cookie_of(r)}};
  }
  // Only the new password signs in after the change.
  EXPECT_EQ(post(c, "/login", form({{"email", "ann@example.com"}, {"password", kPassword}})).status, 401);
  EXPECT_EQ(post(c, "/login", form({{"email", "ann@example.com"}, {"password", fresh}})).status, 302);
  // Whoever had the old password is out: the other browser, the cookie the
  // browser had before, and every token; the browser that changed it is in.
  EXPECT_EQ(c.get("/account", session).status, 200);
  // The cookie from before the change no longer opens the account page, even in the browser that
  // changed it.
  EXPECT_EQ(c.get("/account", first).header("Location"), "/login");
  EXPECT_EQ(c.get("/account", elsewhere).header("Location"), "/login");
  // Both tokens inserted above are gone even though their hour has not run out.
  EXPECT_FALSE(gantry::db::get_valid_access_token(pool, "access", gantry::db::now_unix()));
  EXPECT_FALSE(gantry::db::get_valid_refresh_token(pool, "refresh", gantry::db::now_unix()));
  // The old password no longer counts as the current one, so deletion is refused with a 400.
  auto wrong = post(c, "/account/delete", form({{"password", kPassword}}), session);
  EXPECT_EQ(wrong.status, 400);
  EXPECT_TRUE(has(wrong.body, "Enter your current password to delete your account."));
  auto gone = post(c, "/account/delete", form({{"password", fresh}}), session);
  // Deletion signs the browser out: a redirect to sign in with a clearing cookie.
  EXPECT_EQ(gone.status, 302);
  EXPECT_EQ(gone.header("Location"), "/login");
  EXPECT_TRUE(has(gone.header("Set-Cookie"), "Max-Age=0"));
  EXPECT_EQ(c.get("/account", session).status, 302);
  // The account is gone, so its last password fails like an unknown address.
  EXPECT_EQ(post(c, "/login", form({{"email", "ann@example.com"}, {"password", fresh}})).status, 401);
  // Without a session the forms send the browser to sign in.
  EXPECT_EQ(post(c, "/account/password", form({{"current_password", "a"}, {"new_password", "b"},
                                                {"new_password_confirm", "b"}})).header("Location"),
            "/login");
}

// Reads the running service's store. ann() dereferences the lookup without a check, so Ann must be
// signed up before it is called. It reads again on every call, which is how tests see counters
// move.
struct Store {
  explicit Store(const RunningService& s) : pool(vorn::testing::store_of(s)) {}
  gantry::db::Account ann() const { return *gantry::db::get_account_by_email(pool, "ann@example.com"); }
  gantry::db::Pool pool;
};

std::string signup_form(const std::string& email) {
  return form({{"email", email}, {"password", kPassword}, {"password_confirm", kPassword}});
}

std::string login_form(const std::string& password) {
  return form({{"email", "ann@example.com"}, {"password", password}});
}

// Five wrong passwords set a back-off on the account; once it ends, the right password signs in
// and clears both the count and the block.
TEST(McpServeAccounts, FailedSignInsHoldTheAccountBackUntilOneSucceeds) {
  RunningService s;
  RawClient c(s.port());
  Store store(s);
  ASSERT_EQ(post(c, "/signup", signup_form("ann@example.com")).status, 302);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(post(c, "/login", login_form("wrong password " + std::to_string(i))).status, 401);
  const auto held = store.ann();
  // The count is kept on the account row.
  EXPECT_EQ(held.signin_failures, 5);
  // signin_blocked_until is in milliseconds: it is compared with now_unix_ms below.
  EXPECT_GT(held.signin_blocked_until, 0);
  // An address without an account is counted apart.
  EXPECT_EQ(post(c, "/login", form({{"email", "nobody@example.com"}, {"password", kPassword}})).status, 401);

  // The back-off after the 5th failure is one second; then the right password
  // signs in and the count starts again.
  while (gantry::db::now_unix_ms() <= store.ann().signin_blocked_until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Sent only after the clock passes the block time, so the right password is checked rather than
  // refused.
  auto in = post(c, "/login", login_form(kPassword));
  EXPECT_EQ(in.status, 302);
  EXPECT_EQ(in.header("Location"), "/account");
  // Success resets both fields to zero, so a later failure starts the count again from one.
  EXPECT_EQ(store.ann().signin_failures, 0);
  EXPECT_EQ(store.ann().signin_blocked_until, 0);
}

// While an account is held back, no password is checked and no failure is counted, and other
// accounts are not affected.
TEST(McpServeAccounts, WithinTheBackOffNothingIsCheckedOrCounted) {
  RunningService s;
  RawClient c(s.port());
  Store store(s);
  ASSERT_EQ(post(c, "/signup", signup_form("ann@example.com")).status, 302);
  // A patient guesser: each failure right when the previous back-off ends,
  // ten in all, so the wait is now 32 s.
  const auto id = store.ann().id;
  // at is in milliseconds, the unit of now_unix_ms and of signin_blocked_until.
  std::int64_t at = gantry::db::now_unix_ms();
  for (int i = 0; i < 10; ++i) {
    // Each claim is made at the moment the previous back-off ends, so all ten are allowed and each
    // is followed by a recorded failure.
    const auto claim = gantry::db::claim_signin_attempt(store.pool, id, at);
    ASSERT_TRUE(claim.allowed) << i;
    gantry::db::record_signin_failure(store.pool, id, at);
    // at moves to each block's end, so by the tenth failure it runs ahead of the real clock by the
    // sum of the earlier back-offs. That is why more than 60 s remain below and Retry-After may
    // reach 64 s.
    at = std::max(at, store.ann().signin_blocked_until);
  }
  EXPECT_EQ(store.ann().signin_blocked_until - gantry::db::now_unix_ms() > 60'000, true);
  // The right password and a wrong one are answered the same way: 429, so whether a guess was
  // right cannot be learnt during the back-off.
  for (const std::string& password : {kPassword, std::string("wrong password")}) {
    auto refused = post(c, "/login", login_form(password));
    EXPECT_EQ(refused.status, 429) << password;
    EXPECT_TRUE(has(refused.body, "<p class=\"error\">Too many failed sign-in attempts for this account. Try again in "))
        << refused.body;
    // The wait is given in minutes or in seconds, depending on its length.
    EXPECT_TRUE(has(refused.body, " minutes.</p>") || has(refused.body, " seconds.</p>")) << refused.body;
    // Retry-After is in whole seconds; stoi throws if the header is missing or not a number.
    const int retry = std::stoi(refused.header("Retry-After"));
    EXPECT_GT(retry, 30);
    EXPECT_LE(retry, 64);
    EXPECT_EQ(refused.header("Set-Cookie"), "");
  }
  // Still 10: neither refusal was counted.
  EXPECT_EQ(store.ann().signin_failures, 10);
  // Other accounts sign in as ever.
  ASSERT_EQ(post(c, "/signup", signup_form("bob@example.com")).status, 302);
  // Ann's block does not touch Bob, who signs up and in as normal.
  EXPECT_EQ(post(c, "/login", form({{"email", "bob@example.com"}, {"password", kPassword}})).status, 302);
}

// Hand-sealed sessions probe the age limits: a full sign-in lasts 30 days, a password still
// waiting for its second factor lasts 10 minutes, and issue times in the future or at the int64
// extremes are refused.
TEST(McpServeAccounts, SignInsExpire) {
  // Info logging, so the rejection reasons can be found in the logs at the end.
  RunningService s(std::map<std::string, std::optional<std::string>>{{"VORN_LOG", "info"}});
  RawClient c(s.port());
  Store store(s);
  ASSERT_EQ(post(c, "/signup", signup_form("ann@example.com")).status, 302);
  const auto ann = store.ann();
  // Seals cookies with the same key the test service uses, so they verify exactly like ones the
  // service issued.
  const auto signer = gantry::web::decode_session_key("MARROW_SESSION_KEY", vorn::testing::kSessionKey);
  const std::int64_t now = gantry::db::now_unix();
  // Seals a BrowserSession and returns it as a Cookie header; the fifth field is the time of
  // issue, the field that opened->issued_at reads back below.
  const auto cookie = [&](gantry::web::BrowserSession session) -> Headers {
    return {{"Cookie", "gantry_session=" + *session.seal(signer)}};
  };
  const std::int64_t day = 24 * 3600;
  // 29 days old is inside the 30-day limit.
  EXPECT_EQ(c.get("/account", cookie({std::nullopt, ann.id, ann.session_epoch, std::nullopt, now - 29 * day})).status,
            200);
  // 31 days old, or no time of issue at all, both send the browser to sign in.
  for (const auto& old : {std::optional<std::int64_t>(now - 31 * day), std::optional<std::int64_t>()}) {
    auto r = c.get("/account", cookie({std::nullopt, ann.id, ann.session_epoch, std::nullopt, old}));
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.header("Location"), "/login");
  }
  // A time of issue ahead of the clock beyond a small skew, or too far back
  // to subtract, is no sign-in at all.
  EXPECT_EQ(c.get("/account", cookie({std::nullopt, ann.id, ann.session_epoch, std::nullopt, now + 30})).status, 200);
  // 30 s ahead is accepted but an hour ahead is not; INT64_MIN and INT64_MAX are the values for
  // which now minus the time of issue cannot be held in an int64.
  for (const std::int64_t forged : {now + 3600, INT64_MIN, INT64_MAX}) {
    EXPECT_EQ(c.get("/account", cookie({std::nullopt, ann.id, ann.session_epoch, std::nullopt, forged}))
                  .header("Location"),
              "/login")
        << forged;
    // The same forged times are refused for a session whose password was accepted but whose second
    // factor is still to come.
    EXPECT_EQ(c.get("/totp/verify", cookie({std::nullopt, std::nullopt, 0, ann.id, forged})).header("Location"),
              "/login")
        << forged;
  }
  // A password accepted 10 minutes ago no longer waits for its second factor.
  EXPECT_EQ(c.get("/totp/verify", cookie({std::nullopt, std::nullopt, 0, ann.id, now - 540})).status, 200);
  // 660 s is 11 minutes, past the 10-minute limit that the 540 s (9 minute) case above stays
  // inside.
  EXPECT_EQ(c.get("/totp/verify", cookie({std::nullopt, std::nullopt, 0, ann.id, now - 660})).header("Location"),
            "/login");
  // What sign-in issues carries its time.
  const std::string issued = cookie_of(post(c, "/login", login_form(kPassword)));
  // Opens the cookie real sign-in issued, using the value after "gantry_session=".
  const auto opened = gantry::web::BrowserSession::open(signer, issued.substr(issued.find('=') + 1));
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->issued_at);
  // The time of issue is within a minute of now.
  EXPECT_LE(std::abs(*opened->issued_at - gantry::db::now_unix()), 60);

  // SIGINT stops the service; wait collects its standard error, with a 20 s limit, for the log
  // checks.
  s.process->signal(SIGINT);
  const auto logs = s.process->wait(std::chrono::seconds(20)).err;
  EXPECT_TRUE(has(logs, "session rejected: signed in more than 30 days ago")) << logs;
  EXPECT_TRUE(has(logs, "second-factor session rejected: password accepted more than 10 minutes ago"));
}

// When the store cannot write, sign-up answers a 500 error page rather than the taken-address
// refusal, logs the failure, and creates nothing.
TEST(McpServeAccounts, AStoreThatCannotWriteAnswersTheErrorPageNotATakenAddress) {
  RunningService s(std::map<std::string, std::optional<std::string>>{{"VORN_LOG", "info"}});
  RawClient c(s.port());
  // Another process holds the database's write lock past the busy time-out.
  // Taking it waits out the service's own short writes (the expiry sweep runs
  // as it starts).
  sqlite3* db = nullptr;
  // Opens the service's own database file from the test process.
  sqlite3_open(s.service.dir.file("data/marrow.db").c_str(), &db);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(db, sqlite3_close);  // made even when opening fails
  ASSERT_NE(db, nullptr);
  // A 20 s busy time-out lets BEGIN EXCLUSIVE below wait for the service's own writes to finish
  // instead of failing at once.
  sqlite3_busy_timeout(db, 20'000);
  // With this exclusive lock held, the service's sign-up write cannot complete and runs into its
  // own busy time-out.
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  auto failed = post(c, "/signup", signup_form("ann@example.com"));
  // Releases the lock so the later sign-ups can write.
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  EXPECT_EQ(failed.status, 500);
  EXPECT_TRUE(has(failed.body, "Internal Server Error")) << failed.body;
  // The error page must not claim the address is taken; that text belongs to the 409 refusal.
  EXPECT_FALSE(has(failed.body, "That email cannot be used"));
  EXPECT_EQ(failed.header("Set-Cookie"), "");
  // Nothing was made: the address is still free.
  EXPECT_EQ(post(c, "/signup", signup_form("ann@example.com")).status, 302);
  // The second sign-up meets the account the first one made, showing the 409 path works once
  // writes succeed.
  EXPECT_EQ(post(c, "/signup", signup_form("ann@example.com")).status, 409);

  s.process->signal(SIGINT);
  const auto logs = s.process->wait(std::chrono::seconds(20)).err;
  // Finds the first "creating account" entry, then looks at up to 200 characters from the start of
  // its line for the ERROR level.
  const auto line = logs.find("creating account");
  ASSERT_NE(line, std::string::npos) << logs;
  EXPECT_TRUE(has(logs.substr(logs.rfind('\n', line) + 1, 200), "ERROR")) << logs;
}

// Every page, and every answer that carries a secret, is marked no-store, whether the request
// succeeded or was refused.
TEST(McpServeAccounts, PagesAndSecretsAreNeverCached) {
  // Ann is the configured administrator, so the /admin request is made with an administrator's
  // session.
  RunningService s(std::map<std::string, std::optional<std::string>>{{"MARROW_ADMIN_EMAIL", "ann@example.com"}});
  RawClient c(s.port());
  const Headers session = {{"Cookie", cookie_of(post(c, "/signup", signup_form("ann@example.com")))}};
  // Only the header is checked; the status is printed for context, since some of these pages may
  // redirect.
  for (const std::string path : {"/login", "/signup", "/account", "/totp/enrol", "/admin", "/instance"}) {
    auto r = c.get(path, session);
    EXPECT_EQ(r.header("Cache-Control"), "no-store") << path << " " << r.status;
  }
  // An empty form post with the session asks for recovery codes.
  auto codes = post(c, "/account/recovery-codes", "", session);
  EXPECT_EQ(codes.header("Cache-Control"), "no-store");
  auto refused = post(c, "/login", login_form("wrong"));
  EXPECT_EQ(refused.header("Cache-Control"), "no-store");
  // A well-formed client registration and an empty JSON object: the success answer and the refusal
  // both carry no-store.
  for (const std::string body : {R"({"redirect_uris":["http://127.0.0.1/cb"]})", "{}"}) {
    auto registered = c.send("POST", "/register", body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(registered.header("Cache-Control"), "no-store") << body;
  }
}

// An unknown address, a banned account with its right password, and a wrong password each get the
// same five 401 answers and then the same one-second 429.
TEST(McpServeAccounts, EveryAddressIsHeldBackAlike) {
  RunningService s;
  RawClient c(s.port());
  Store store(s);
  ASSERT_EQ(post(c, "/signup", signup_form("ann@example.com")).status, 302);
  ASSERT_EQ(post(c, "/signup", signup_form("bob@example.com")).status, 302);
  const auto bob = *gantry::db::get_account_by_email(store.pool, "bob@example.com");
  // Bob is banned in the store directly, after his account is made.
  gantry::db::set_account_status(store.pool, bob.id, "banned");
  // An address without an account, a banned account given its right
  // password, and an account given a wrong one: the answers do not tell
  // them apart, nor which guess was right.
  const struct {
    std::string email, password;
  } tries[] = {{" Nobody@Example.com", kPassword}, {"bob@example.com", kPassword}, {"ann@example.com", "wrong guess"}};
  std::vector<RawReply> held;
  for (const auto& t : tries) {
    const std::string body = form({{"email", t.email}, {"password", t.password}});
    for (int i = 1; i <= 5; ++i) {
      auto r = post(c, "/login", body);
      EXPECT_EQ(r.status, 401) << t.email << " " << i;
      EXPECT_TRUE(has(r.body, "Incorrect email or password."));
    }
    // The sixth try falls inside the back-off set by the fifth failure.
    held.push_back(post(c, "/login", body));
    EXPECT_EQ(held.back().status, 429) << t.email;
    EXPECT_TRUE(has(held.back().body, "Too many failed sign-in attempts for this account. Try again in 1 second."))
        << held.back().body;
    // A one-second back-off gives Retry-After "1", the same for all three kinds of address.
    EXPECT_EQ(held.back().header("Retry-After"), "1");
  }
  // A banned account given its right password is counted as a failure, the same as a wrong
  // password.
  EXPECT_EQ(gantry::db::get_account_by_id(store.pool, bob.id)->signin_failures, 5);
  // The same address in another form is the same address.
  EXPECT_EQ(post(c, "/login", form({{"email", "nobody@example.com"}, {"password", "x"}})).status, 429);
}

// The file change counter of an SQLite file (big-endian at byte 24): one
// more for each committed write transaction.
std::uint32_t committed_writes(const std::string& path) {
  // Reads the first 28 bytes of the database file; a shorter read fails the EXPECT, and the
  // zero-initialised header then gives 0.
  std::ifstream in(path, std::ios::binary);
  unsigned char header[28]{};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  EXPECT_TRUE(in) << path;
  // Joins bytes 24 to 27 most significant first: bytes 0, 0, 1, 2 give 258.
  return std::uint32_t{header[24]} << 24 | std::uint32_t{header[25]} << 16 | std::uint32_t{header[26]} << 8 |
         header[27];
}

// An address with an account and one without must cost the same number of committed store writes
// at every step.
TEST(McpServeAccounts, AnAddressWithoutAnAccountCostsTheStoreWritesOfOne) {
  RunningService s;
  RawClient c(s.port());
  ASSERT_EQ(post(c, "/signup", signup_form("ann@example.com")).status, 302);
  const std::string file = s.service.dir.file("data/marrow.db");
  // Each committed write is journalled and synced, which a disk makes slow:
  // a count that differs tells the addresses apart by time.
  for (const std::string email : {"ann@example.com", "nobody@example.com"}) {
    std::vector<std::uint32_t> writes;
    for (int i = 1; i <= 6; ++i) {
      // Reading the counter before and after each post gives the number of transactions that
      // request committed.
      const std::uint32_t before = committed_writes(file);
      const auto status = post(c, "/login", form({{"email", email}, {"password", "wrong guess"}})).status;
      // The first five are wrong guesses; the sixth lands inside the back-off set by the fifth.
      EXPECT_EQ(status, i <= 5 ? 401 : 429) << email << " " << i;
      writes.push_back(committed_writes(file) - before);
    }
    // A claim each time; from the 5th the back-off is written too; none
    // within it.
    EXPECT_EQ(writes, (std::vector<std::uint32_t>{1, 1, 1, 1, 2, 0})) << email;
  }
}

// Wrong current passwords on the change and delete forms feed the same failure count and back-off
// as sign-in, and a held account refuses even the right password on those forms.
TEST(McpServeAccounts, PasswordFormsAreHeldBackLikeSignIn) {
  RunningService s;
  RawClient c(s.port());
  Store store(s);
  const Headers session = {{"Cookie", cookie_of(post(c, "/signup", signup_form("ann@example.com")))}};
  const std::string change_body = form({{"current_password", "wrong guess"},
                                        {"new_password", "a brand new passphrase"},
                                        {"new_password_confirm", "a brand new passphrase"}});
  // A wrong current password is a plain 400 on the form, but each still counts as a failed
  // sign-in.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(post(c, "/account/password", change_body, session).status, 400);
  EXPECT_EQ(post(c, "/account/delete", form({{"password", "wrong guess"}}), session).status, 400);
  // A copied cookie's guesses count like sign-in's.
  EXPECT_EQ(store.ann().signin_failures, 3);
  // Two more failures far ahead hold the account back for minutes.
  const std::int64_t far = gantry::db::now_unix_ms() + 600'000;
  // The fourth and fifth failures are recorded ten minutes ahead, so the back-off set by the fifth
  // ends more than 600 s from now.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(gantry::db::claim_signin_attempt(store.pool, store.ann().id, far).allowed);
    gantry::db::record_signin_failure(store.pool, store.ann().id, far);
  }
  // The right current password, which would otherwise succeed.
  const std::string right_change = form({{"current_password", kPassword},
                                         {"new_password", "a brand new passphrase"},
                                         {"new_password_confirm", "a brand new passphrase"}});
  // Both forms with the right password are refused while the account is held back.
  for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
           {"/account/password", right_change}, {"/account/delete", form({{"password", kPassword}})}}) {
    auto refused = post(c, path, body, session);
    EXPECT_EQ(refused.status, 429) << path;
    EXPECT_TRUE(has(refused.body, "<p class=\"error\">Too many failed sign-in attempts for this account. Try again in "))
        << refused.body;
    // The refusal is shown on the account page, with the session still in place.
    EXPECT_TRUE(has(refused.body, "You are signed in as <code>ann@example.com</code>"));
    // More than 600 s, because the back-off was set from a time ten minutes ahead.
    EXPECT_GT(std::stoi(refused.header("Retry-After")), 600);
  }
  // Still 5: the refused posts were not counted.
  EXPECT_EQ(store.ann().signin_failures, 5);
  // The refused deletion left the account in place.
  EXPECT_TRUE(gantry::db::get_account_by_email(store.pool, "ann@example.com"));
  // Sign-in shares the same count, so it is held back too.
  EXPECT_EQ(post(c, "/login", login_form(kPassword)).status, 429);
}

// A change whose response page fails still commits the new password and re-issues the cookie, so
// the browser that made it stays signed in.
TEST(McpServeAccounts, APasswordChangeWhosePageFailsStillKeepsItsBrowserIn) {
  RunningService s;
  RawClient c(s.port());
  const Headers session = {{"Cookie", cookie_of(post(c, "/signup", signup_form("ann@example.com")))}};
  // The account page cannot count recovery codes while their table is away.
  sqlite3* db = nullptr;
  sqlite3_open(s.service.dir.file("data/marrow.db").c_str(), &db);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(db, sqlite3_close);
  sqlite3_busy_timeout(db, 20'000);
  // Renaming the table makes counting recovery codes fail when the account page is built, after
  // the change itself.
  ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE account_recovery_codes RENAME TO away", nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  const std::string fresh = "a brand new passphrase";
  auto changed = post(c, "/account/password",
                      form({{"current_password", kPassword}, {"new_password", fresh}, {"new_password_confirm", fresh}}),
                      session);
  // The table is renamed back at once so later requests see a complete schema.
  ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE away RENAME TO account_recovery_codes", nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  // 500 from building the page, while the Set-Cookie below shows the change itself went through.
  EXPECT_EQ(changed.status, 500);
  ASSERT_NE(changed.header("Set-Cookie"), "");
  // The re-issued cookie works, even though it came with a 500.
  EXPECT_EQ(c.get("/account", {{"Cookie", cookie_of(changed)}}).status, 200);
  // The old cookie is out, as after any successful change.
  EXPECT_EQ(c.get("/account", session).status, 302);
}

// Failures far ahead: the account is held back for about an hour.
void hold_back(const Store& store, std::int64_t id,
               gantry::db::SigninCounter counter = gantry::db::SigninCounter::account) {
  // An hour ahead, in milliseconds.
  const std::int64_t far = gantry::db::now_unix_ms() + 3'600'000;
  for (int i = 0; i < 10; ++i) {
    (void)gantry::db::claim_signin_attempt(store.pool, id, far, counter);
    gantry::db::record_signin_failure(store.pool, id, far, counter);
  }
}

// Picks the gantry_device cookie out of a reply, as name=value.
std::string device_of(const RawReply& r) { return vorn::testing::cookie_named(r, "gantry_device"); }

// A browser holding a device cookie from an earlier sign-in can still sign in while strangers keep
// the account held back, but only with the right password, and its own failures have their own
// smaller count.
TEST(McpServeAccounts, ABrowserThatSignedInIsNotHeldOutByStrangers) {
  RunningService s;
  RawClient c(s.port());
  Store store(s);
  auto up = post(c, "/signup", signup_form("ann@example.com"));
  ASSERT_EQ(up.status, 302);
  EXPECT_TRUE(up.header("Set-Cookie").starts_with("gantry_session="));
  // The whole Set-Cookie line for the device cookie, with its attributes.
  const std::string line = vorn::testing::set_cookie_line(up, "gantry_device");
  // Not Secure: the public URL of the test service is http.
  EXPECT_TRUE(line.ends_with("; Path=/login; Max-Age=7776000; HttpOnly; SameSite=Strict")) << line;
  const Headers device = {{"Cookie", device_of(up)}};
  // Signing out ends the session only.
  auto out = post(c, "/logout", "", {{"Cookie", cookie_of(up) + "; " + device_of(up)}});
  EXPECT_EQ(vorn::testing::set_cookie_line(out, "gantry_device"), "");

  // Wrong passwords from anyone hold the account back, the right one too,
  // for a browser without the cookie.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(post(c, "/login", login_form("wrong password " + std::to_string(i))).status, 401);
  // From this point a browser without the device cookie is refused even with the right password.
  hold_back(store, store.ann().id);
  EXPECT_EQ(post(c, "/login", login_form(kPassword)).status, 429);
  // The same right password, now sent with the device cookie, passes the account's back-off.
  auto in = post(c, "/login", login_form(kPassword), device);
  EXPECT_EQ(in.status, 302) << in.body;
  EXPECT_EQ(in.header("Location"), "/account");
  EXPECT_EQ(c.get("/account", {{"Cookie", cookie_of(in)}}).status, 200);
  EXPECT_NE(device_of(in), "");
  // A successful device sign-in issues a new device cookie, different from the one used.
  EXPECT_NE(device_of(in), device_of(up));
  // It never skips the password, and it has its own small count.
  for (int i = 1; i <= 5; ++i) {
    // Each wrong guess with the device cookie is still a 401: the cookie never skips the password
    // check.
    auto wrong = post(c, "/login", login_form("wrong again " + std::to_string(i)), device);
    EXPECT_EQ(wrong.status, 401);
    // A failed sign-in issues no new device cookie.
    EXPECT_EQ(device_of(wrong), "");
  }
  const auto counted = store.ann();
  EXPECT_EQ(counted.signin_failures, 6);
  // The five wrong guesses made with the device cookie are counted on device_failures, and they
  // set device_blocked_until.
  EXPECT_EQ(counted.device_failures, 5);
  EXPECT_GT(counted.device_blocked_until, 0);
  const std::int64_t far = gantry::db::now_unix_ms() + 600'000;
  // One more device failure, recorded ten minutes ahead, holds back the device cookie as well.
  ASSERT_TRUE(gantry::db::claim_signin_attempt(store.pool, counted.id, far, gantry::db::SigninCounter::device).allowed);
  gantry::db::record_signin_failure(store.pool, counted.id, far, gantry::db::SigninCounter::device);
  // With both counts held, even the right password with the device cookie gets 429.
  EXPECT_EQ(post(c, "/login", login_form(kPassword), device).status, 429);
}

// Only a device cookie that is current and genuine for this account gets past its back-off, and a
// password change, a ban or a deletion voids old ones.
TEST(McpServeAccounts, DeviceCookiesForgedReplayedOrVoidedAreNoWayPastTheBackOff) {
  RunningService s;
  RawClient c(s.port());
  Store store(s);
  const auto signer = gantry::web::decode_session_key("MARROW_SESSION_KEY", vorn::testing::kSessionKey);
  // A second key, made from another test key constant, for the "signed with another key" row.
  const auto other = gantry::web::decode_session_key("K", vorn::testing::kMasterKey);
  auto ann_up = post(c, "/signup", signup_form("ann@example.com"));
  auto bob_up = post(c, "/signup", signup_form("bob@example.com"));
  const std::string ann_device = device_of(ann_up), bob_device = device_of(bob_up);
  ASSERT_NE(ann_device, "");
  ASSERT_NE(bob_device, "");
  const auto ann = store.ann();
  // Ann is held back, so every refused row below answers 429 while the genuine cookie answers 302.
  hold_back(store, ann.id);
  const std::int64_t now = gantry::db::now_unix();
  auto with_device = [](const std::string& value) -> Headers { return {{"Cookie", "gantry_device=" + value}}; };
  const std::string value = ann_device.substr(ann_device.find('=') + 1);
  std::string altered = value;
  // Changes the last character of the value, so the signature no longer matches.
  altered.back() = altered.back() == 'A' ? 'B' : 'A';
  const struct {
    std::string name, value;
  } refused[] = {
      {"a changed tag", altered},
      {"another account's", bob_device.substr(bob_device.find('=') + 1)},
      {"issued 91 days ago", gantry::web::seal_device(signer, ann.id, ann.device_generation,
                                                      now - gantry::web::kDeviceLifetime - 60)},
      {"signed with another key", gantry::web::seal_device(other, ann.id, ann.device_generation, now)},
      {"the session cookie", cookie_of(ann_up).substr(cookie_of(ann_up).find('=') + 1)},
      {"a later generation", gantry::web::seal_device(signer, ann.id, ann.device_generation + 1, now)},
  };
  // Each row is sent with the right password; 429 shows the cookie earned no pass.
  for (const auto& r : refused) EXPECT_EQ(post(c, "/login", login_form(kPassword), with_device(r.value)).status, 429) << r.name;
  // Nor does a device cookie sign anyone in as a session.
  EXPECT_EQ(c.get("/account", {{"Cookie", "gantry_session=" + value}}).header("Location"), "/login");
  // The genuine device cookie, sent as it was issued, does pass.
  auto in = post(c, "/login", login_form(kPassword), {{"Cookie", ann_device}});
  ASSERT_EQ(in.status, 302) << in.body;

  // A password change voids every device cookie; its browser gets a new one.
  gantry::db::reset_signin_failures(store.pool, ann.id);
  const std::string fresh = "a brand new passphrase";
  // The change is made from the device sign-in's session, so its browser receives a new device
  // cookie.
  auto changed = post(c, "/account/password",
                      form({{"current_password", kPassword}, {"new_password", fresh}, {"new_password_confirm", fresh}}),
                      {{"Cookie", cookie_of(in)}});
  ASSERT_EQ(changed.status, 200) << changed.body;
  const std::string renewed = device_of(changed);
  ASSERT_NE(renewed, "");
  // Held back again, so that only a device cookie valid after the change can get through.
  hold_back(store, ann.id);
  const auto login_as = [&](const std::string& password, const std::string& cookie) {
    return post(c, "/login", form({{"email", "ann@example.com"}, {"password", password}}), {{"Cookie", cookie}}).status;
  };
  // Both cookies from before the change are void: the one issued at the last sign-in and the
  // original one.
  EXPECT_EQ(login_as(fresh, device_of(in)), 429);
  EXPECT_EQ(login_as(fresh, ann_device), 429);
  // The cookie re-issued by the change is the one that still works.
  EXPECT_EQ(login_as(fresh, renewed), 302);

  // A ban voids them for good: unbanned, the account's old cookies are still
  // no way past its back-off.
  gantry::db::ban_account_and_revoke_tokens(store.pool, ann.id);
  // Setting the status back to active does not bring back the cookies the ban voided.
  gantry::db::set_account_status(store.pool, ann.id, "active");
  EXPECT_EQ(login_as(fresh, renewed), 429);

  // So does a deletion: an account made again with the address is another.
  ASSERT_TRUE(gantry::db::delete_account(store.pool, ann.id));
  // The address is free again after deletion, so this is a new account.
  auto again = post(c, "/signup", signup_form("ann@example.com"));
  ASSERT_EQ(again.status, 302);
  hold_back(store, store.ann().id);
  // The old account's device cookie does not carry over to the new account that has the same
  // address.
  EXPECT_EQ(login_as(kPassword, renewed), 429);
  // The new account's own device cookie from sign-up works.
  EXPECT_EQ(login_as(kPassword, device_of(again)), 302);
}

// A session from a device sign-in is counted on the device count for the password forms, so
// strangers' failures do not block its owner from changing the password.
TEST(McpServeAccounts, ABrowserThatSignedInWithItsDeviceCookieCanStillChangeThePassword) {
  RunningService s;
  RawClient c(s.port());
  Store store(s);
  auto up = post(c, "/signup", signup_form("ann@example.com"));
  ASSERT_EQ(up.status, 302);
  // The sign-up session, which was not made through a device sign-in.
  const Headers copied = {{"Cookie", cookie_of(up)}};
  // Signing in with the device cookie gives the owner's session.
  auto in = post(c, "/login", login_form(kPassword), {{"Cookie", device_of(up)}});
  ASSERT_EQ(in.status, 302);
  const Headers owner = {{"Cookie", cookie_of(in)}};
  // Strangers keep the account's own count held.
  hold_back(store, store.ann().id);
  // Kept, to show that the owner's wrong guess below does not add to the account count.
  const std::int64_t strangers = store.ann().signin_failures;
  const std::string fresh = "a brand new passphrase";
  const std::string change =
      form({{"current_password", kPassword}, {"new_password", fresh}, {"new_password_confirm", fresh}});
  const std::string wrong_delete = form({{"password", "wrong guess"}});
  // A session cookie without a device sign-in is counted as sign-in is.
  EXPECT_EQ(post(c, "/account/password", change, copied).status, 429);
  // The owner's wrong guess counts on the device count.
  EXPECT_EQ(post(c, "/account/delete", wrong_delete, owner).status, 400);
  // The owner's guess is counted on the device count while the account count stays at the
  // strangers' total.
  EXPECT_EQ(store.ann().device_failures, 1);
  EXPECT_EQ(store.ann().signin_failures, strangers);
  // The owner's change succeeds even though the account count is held.
  auto changed = post(c, "/account/password", change, owner);
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_TRUE(has(changed.body, "Your password has been changed."));
  // The owner's pre-change session is out, like any session from before a change.
  EXPECT_EQ(c.get("/account", owner).status, 302);

  // At the new generation the browser keeps its standing.
  const auto ann = store.ann();
  // Held back again after the change, to test the re-issued session.
  hold_back(store, ann.id);
  const Headers renewed = {{"Cookie", cookie_of(changed)}};
  // The re-issued session's wrong guess is still checked and answered 400, not refused 429 by the
  // account-wide hold.
  EXPECT_EQ(post(c, "/account/delete", wrong_delete, renewed).status, 400);
  EXPECT_EQ(store.ann().device_failures, 1);
  // A session naming an older generation has none.
  const auto signer = gantry::web::decode_session_key("MARROW_SESSION_KEY", vorn::testing::kSessionKey);
  // A session sealed with the account's current epoch but naming the previous device generation.
  gantry::web::BrowserSession stale{std::nullopt, ann.id, ann.session_epoch, std::nullopt, gantry::db::now_unix()};
  stale.device_generation = ann.device_generation - 1;
  // That stale session is held back like a browser without a device sign-in.
  EXPECT_EQ(post(c, "/account/delete", wrong_delete, {{"Cookie", "gantry_session=" + *stale.seal(signer)}}).status,
            429);
  // The device count's own failures hold the browser back.
  hold_back(store, ann.id, gantry::db::SigninCounter::device);
  // Once the device count itself is held, even the right password gets 429 from the owner's
  // session.
  EXPECT_EQ(post(c, "/account/delete", form({{"password", fresh}}), renewed).status, 429);
  // The refused deletion left the account in place.
  EXPECT_TRUE(gantry::db::get_account_by_email(store.pool, "ann@example.com"));
}

// The status of a request that carries these Cookie fields, one field each,
// written byte for byte.
int status_with_cookies(std::uint16_t port, const std::string& method, const std::string& path,
                        const std::vector<std::string>& cookies, const std::string& body = "") {
  // Connection: close makes the server end the stream, so read_to_end below returns once the reply
  // is complete.
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
  // Each string becomes a separate Cookie field, where RawClient would send one.
  for (const auto& cookie : cookies) request += "Cookie: " + cookie + "\r\n";
  request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n\r\n" + body;
  vorn::testing::RawStream stream(port, request);
  stream.read_to_end();
  const std::string& got = stream.received();
  // The status is the three characters after "HTTP/1.1 ", so "HTTP/1.1 302 Found" gives 302;
  // anything that does not start that way, or is shorter than 12 bytes, gives 0.
  return got.starts_with("HTTP/1.1 ") && got.size() >= 12 ? std::stoi(got.substr(9, 3)) : 0;
}

// A valid cookie is found among pairs it cannot parse and across separate Cookie fields, but two
// different valid sessions cancel each other out.
TEST(McpServeAccounts, EveryCookieFieldAndEveryWellFormedPairIsRead) {
  RunningService s;
  RawClient c(s.port());
  Store store(s);
  auto ann_up = post(c, "/signup", signup_form("ann@example.com"));
  auto bob_up = post(c, "/signup", signup_form("bob@example.com"));
  const std::string device = device_of(ann_up), session = cookie_of(ann_up), bob = cookie_of(bob_up);
  // Ann is held back, so a 302 from sign-in below means the device cookie was read and accepted.
  hold_back(store, store.ann().id);
  // A pair whose value has bytes outside ASCII.
  const std::string bad_byte = "theme=caf\xc3\xa9";
  // The same five placements of a good cookie, built for either cookie name.
  const auto cases = [&](const std::string& mine, const std::string& name) {
    return std::vector<std::pair<std::string, std::vector<std::string>>>{
        {"a pair with a byte outside ASCII", {bad_byte + "; " + mine}},
        {"junk first", {name + "=junk; " + mine}},
        {"junk last", {mine + "; " + name + "=junk"}},
        {"in a second field", {"theme=dark", mine}},
        {"junk in the first field", {name + "=junk", mine}},
    };
  };
  // In every placement the device cookie is still found.
  for (const auto& [what, cookies] : cases(device, "gantry_device"))
    EXPECT_EQ(status_with_cookies(s.port(), "POST", "/login", cookies, login_form(kPassword)), 302) << what;
  // The same holds for the session cookie on the account page.
  for (const auto& [what, cookies] : cases(session, "gantry_session"))
    EXPECT_EQ(status_with_cookies(s.port(), "GET", "/account", cookies), 200) << what;
  // Two sessions that both verify cannot tell whose browser this is.
  for (const auto& cookies : {std::vector<std::string>{bob + "; " + session}, std::vector<std::string>{session, bob}})
    EXPECT_EQ(status_with_cookies(s.port(), "GET", "/account", cookies), 302) << cookies.size();
  // The same valid session sent twice is not treated as two different sessions.
  EXPECT_EQ(status_with_cookies(s.port(), "GET", "/account", {session, session}), 200);
}

}  // namespace
