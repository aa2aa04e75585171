// The account pages of `vorn mcp serve` over real HTTP: sign-up, sign-in,
// sign-out, the account page, the session cookie, and the form refusals.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mcp_serve_env.hpp"
#include "raw_client.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::RawClient;
using vorn::testing::RawReply;
using vorn::testing::RunningService;
using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string kPassword = "correct horse battery";

using vorn::testing::form;

RawReply post(RawClient& c, const std::string& path, const std::string& body, Headers extra = {}) {
  return vorn::testing::post_form(c, path, body, std::move(extra));
}

std::string cookie_of(const RawReply& r) { return vorn::testing::cookie_set_by(r); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(McpServeAccounts, SignUpSignInAndSignOut) {
  RunningService s(std::map<std::string, std::optional<std::string>>{{"MARROW_ADMIN_EMAIL", " Root@Example.com"}});
  RawClient c(s.port());
  auto up = post(c, "/signup", form({{"email", "  Ann@Example.COM "}, {"password", kPassword},
                                     {"password_confirm", kPassword}, {"extra", "ignored"}}));
  ASSERT_EQ(up.status, 302) << up.body;
  EXPECT_EQ(up.header("Location"), "/totp/enrol");
  EXPECT_TRUE(up.header("Set-Cookie").ends_with("; Path=/; HttpOnly; Secure; SameSite=Lax"));
  const std::string session = cookie_of(up);

  auto page = c.get("/account", {{"Cookie", session}});
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(has(page.body, "You are signed in as <code>ann@example.com</code>.</p>")) << page.body;
  EXPECT_EQ(page.header("X-Frame-Options"), "DENY");
  EXPECT_EQ(page.header("Content-Security-Policy"), "frame-ancestors 'none'");
  // Signed in, the sign-in address shows the account page itself.
  auto login_page = c.get("/login", {{"Cookie", session}});
  EXPECT_EQ(login_page.status, 200);
  EXPECT_TRUE(has(login_page.body, "<title>Account - MCP</title>"));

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
  for (const auto& r : refusals) {
    auto reply = post(c, "/signup", form({{"email", r.email}, {"password", r.password}, {"password_confirm", r.confirm}}));
    EXPECT_EQ(reply.status, r.status) << r.message;
    EXPECT_TRUE(has(reply.body, "<p class=\"error\">" + r.message + "</p>")) << reply.body;
    EXPECT_FALSE(has(reply.body, r.email)) << "what was typed is not written back";
    EXPECT_EQ(reply.header("Set-Cookie"), "");
  }

  for (const auto& [email, password] : std::vector<std::pair<std::string, std::string>>{
           {"nobody@example.com", kPassword}, {"ann@example.com", "wrong password!"}, {"ann@example.com", " " + kPassword}}) {
    auto refused = post(c, "/login", form({{"email", email}, {"password", password}}));
    EXPECT_EQ(refused.status, 401) << email;
    EXPECT_TRUE(has(refused.body, "Incorrect email or password."));
  }
  auto in = post(c, "/login", form({{"email", "ANN@EXAMPLE.com"}, {"password", kPassword}}));
  EXPECT_EQ(in.status, 302);
  EXPECT_EQ(in.header("Location"), "/account");
  EXPECT_EQ(c.get("/account", {{"Cookie", cookie_of(in)}}).status, 200);

  auto out = c.send("POST", "/logout");
  EXPECT_EQ(out.status, 302);
  EXPECT_EQ(out.header("Location"), "/login");
  EXPECT_TRUE(out.header("Set-Cookie").starts_with("gantry_session=; Path=/;"));
  EXPECT_TRUE(has(out.header("Set-Cookie"), "Max-Age=0"));

  // The administrator is whoever signs up with the configured address.
  auto root = post(c, "/signup", form({{"email", "root@example.com"}, {"password", kPassword},
                                       {"password_confirm", kPassword}}));
  ASSERT_EQ(root.status, 302);
  EXPECT_TRUE(has(c.get("/account", {{"Cookie", cookie_of(root)}}).body, "(administrator)."));
}

TEST(McpServeAccounts, CookiesThatDoNotVerifyAreNoSession) {
  RunningService s;
  RawClient c(s.port());
  const std::string session =
      cookie_of(post(c, "/signup", form({{"email", "ann@example.com"}, {"password", kPassword},
                                         {"password_confirm", kPassword}})));
  const std::size_t eq = session.find('=') + 1;
  std::string changed = session;
  changed[eq + 3] = changed[eq + 3] == 'A' ? 'B' : 'A';
  for (const std::string& cookie : {changed, session + "x", std::string("gantry_session="), session.substr(0, eq + 10),
                                    std::string("GANTRY_SESSION=") + session.substr(eq)}) {
    auto r = c.get("/account", {{"Cookie", cookie}});
    EXPECT_EQ(r.status, 302) << cookie;
    EXPECT_EQ(r.header("Location"), "/login");
    EXPECT_EQ(r.header("Set-Cookie"), "") << "the cookie is left alone";
  }
  EXPECT_EQ(c.get("/account", {{"Cookie", "theme=dark; " + session}}).status, 200);
}

TEST(McpServeAccounts, FormRefusalsAndTheBodyLimit) {
  RunningService s;
  RawClient c(s.port());
  auto json = c.send("POST", "/login", "{}", {{"Content-Type", "application/json"}});
  EXPECT_EQ(json.status, 415);
  EXPECT_EQ(json.body, "Form requests must have `Content-Type: application/x-www-form-urlencoded`");
  auto missing = post(c, "/signup", form({{"email", "a@b.c"}, {"password", kPassword}}));
  EXPECT_EQ(missing.status, 422);
  EXPECT_TRUE(missing.body.starts_with("Failed to deserialize form body")) << missing.body;
  auto twice = post(c, "/login", "email=a&email=b&password=x");
  EXPECT_EQ(twice.status, 422);

  // Exactly 4 MiB is read (and refused for its address); one byte more is not.
  const std::string tail = "&password=x&password_confirm=x";
  std::string body = "email=" + std::string(4 * 1024 * 1024 - 6 - tail.size(), 'a') + tail;
  ASSERT_EQ(body.size(), 4u * 1024 * 1024);
  EXPECT_EQ(post(c, "/signup", body).status, 400);
  RawClient fresh(s.port());
  EXPECT_EQ(post(fresh, "/signup", "email=a" + body.substr(6)).status, 413);
}

TEST(McpServeAccounts, CrossSiteFormPostsChangeNothing) {
  RunningService s;
  RawClient c(s.port());
  const std::string body = form({{"email", "ann@example.com"}, {"password", kPassword}, {"password_confirm", kPassword}});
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

TEST(McpServeAccounts, PasswordChangeAndDeletion) {
  RunningService s;
  RawClient c(s.port());
  const Headers session = {{"Cookie", cookie_of(post(c, "/signup", form({{"email", "ann@example.com"},
                                                                         {"password", kPassword},
                                                                         {"password_confirm", kPassword}})))}};
  const std::string fresh = "a brand new passphrase";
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
    Headers h = session;
    auto r = post(c, "/account/password",
                  form({{"current_password", ch.current}, {"new_password", ch.next}, {"new_password_confirm", ch.confirm}}),
                  h);
    EXPECT_EQ(r.status, ch.status) << ch.text;
    EXPECT_TRUE(has(r.body, ch.text)) << r.body;
  }
  EXPECT_EQ(post(c, "/login", form({{"email", "ann@example.com"}, {"password", kPassword}})).status, 401);
  EXPECT_EQ(post(c, "/login", form({{"email", "ann@example.com"}, {"password", fresh}})).status, 302);
  // The session stays valid after a change.
  EXPECT_EQ(c.get("/account", session).status, 200);

  auto wrong = post(c, "/account/delete", form({{"password", kPassword}}), session);
  EXPECT_EQ(wrong.status, 400);
  EXPECT_TRUE(has(wrong.body, "Enter your current password to delete your account."));
  auto gone = post(c, "/account/delete", form({{"password", fresh}}), session);
  EXPECT_EQ(gone.status, 302);
  EXPECT_EQ(gone.header("Location"), "/login");
  EXPECT_TRUE(has(gone.header("Set-Cookie"), "Max-Age=0"));
  EXPECT_EQ(c.get("/account", session).status, 302);
  EXPECT_EQ(post(c, "/login", form({{"email", "ann@example.com"}, {"password", fresh}})).status, 401);
  // Without a session the forms send the browser to sign in.
  EXPECT_EQ(post(c, "/account/password", form({{"current_password", "a"}, {"new_password", "b"},
                                                {"new_password_confirm", "b"}})).header("Location"),
            "/login");
}

}  // namespace
