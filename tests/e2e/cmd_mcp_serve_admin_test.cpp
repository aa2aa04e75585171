// The admin console of `vorn mcp serve` over real HTTP: the guard, the
// account list, each account action with its effect on sessions, codes,
// tokens and open MCP streams, the self-action refusals, the settings form
// and the form refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gantry/crypto.hpp"
#include "gantry/db.hpp"
#include "gantry/instances.hpp"
#include "gantry/passwords.hpp"
#include "gantry/store.hpp"
#include "mcp_serve_env.hpp"
#include "raw_client.hpp"
#include "raw_stream.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::RawClient;
using vorn::testing::RawReply;
using vorn::testing::RawStream;
using vorn::testing::RunningService;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The one password every signup and login here uses; forms send it as "correct+horse+battery", and
// accounts created straight in the database get its hash so they can still sign in through /login.
const std::string kPassword = "correct horse battery";
// The PKCE verifier: grants() stores the S256 challenge of it with each code, and exchange() sends
// it back, so a refused exchange is never down to PKCE.
const std::string kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// Stored as the redirect_uri of every code that grants() inserts; exchange() sends the same
// address percent-encoded.
const std::string kRedirect = "http://127.0.0.1:3000/cb";
// The exact refusal text of the admin guard, checked both inside the 403 page's paragraph and in
// the body of refused actions.
const std::string kForbidden = "Forbidden: administrator access is required.";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Reduces a token-endpoint reply to "error: error_description". A body that is not valid JSON
// parses to a discarded value, is_object() is false, and the raw body is returned. A successful
// token reply has neither key, so it yields ": ".
std::string error_of(const RawReply& r) {
  const auto body = nlohmann::json::parse(r.body, nullptr, false);
  return body.is_object() ? body.value("error", "") + ": " + body.value("error_description", "") : r.body;
}

// The running service with its administrator signed up first, and the same
// database file opened for setting up and checking rows.
struct Console {
  RunningService s{std::map<std::string, std::optional<std::string>>{{"MARROW_ADMIN_EMAIL", "Root@Example.com"}}};
  RawClient c{s.port()};
  // A second handle on the SQLite file the service writes to, with the instance migrations, so
  // tests can seed rows and check effects without going through HTTP.
  gantry::db::Pool pool = gantry::db::open_with("sqlite://" + s.service.dir.file("data/marrow.db"),
                                                gantry::instances::instance_migrations());
  // Root signs up before any other account, and this holds its Cookie header for every admin
  // request.
  Headers root = signup("root@example.com");
  std::int64_t root_id = id_of("root@example.com");

  // Registers client-a with an empty redirect list. Codes and tokens for it are inserted directly
  // by grants(), so no /authorize round trip is needed.
  Console() { gantry::db::insert_oauth_client(pool, "client-a", std::nullopt, "[]", std::nullopt, std::nullopt); }

  RawReply post(const std::string& path, const std::string& body, const Headers& session = {}) {
    return vorn::testing::post_form(c, path, body, session);
  }
  // The 302 check is a non-fatal EXPECT, and the returned header carries whatever cookie the
  // signup set.
  Headers signup(const std::string& email) {
    auto r = post("/signup", "email=" + email + "&password=correct+horse+battery&password_confirm=correct+horse+battery");
    EXPECT_EQ(r.status, 302) << r.body;
    return {{"Cookie", vorn::testing::cookie_set_by(r)}};
  }
  // The raw reply is returned so that callers can check a 401, a redirect to /totp/verify, or take
  // the new cookie.
  RawReply login(const std::string& email) { return post("/login", "email=" + email + "&password=correct+horse+battery"); }
  // Dereferences the lookup without a check, so the email must already belong to an account.
  std::int64_t id_of(const std::string& email) { return gantry::db::get_account_by_email(pool, email)->id; }
  // Every account action is a form POST with only account_id, sent to a path ending in the
  // action's name.
  RawReply act(const std::string& action, std::int64_t id, const Headers& session) {
    return post("/admin/accounts/" + action, "account_id=" + std::to_string(id), session);
  }
  // A successful admin form redirects with an empty body and sets no cookie, so the admin's
  // session is left unchanged.
  void expect_redirect(const RawReply& r, const std::string& to) {
    EXPECT_EQ(r.status, 302) << r.body;
    EXPECT_EQ(r.header("Location"), to);
    EXPECT_EQ(r.header("Set-Cookie"), "");
    EXPECT_EQ(r.body, "");
  }
  std::string admin_page() {
    auto r = c.get("/admin", root);
    EXPECT_EQ(r.status, 200);
    return r.body;
  }

  // A code and a token pair held by an MCP client of the account.
  struct Grants {
    // The plaintext values. The database rows hold only their sha256_hex, which is how
    // access_valid() and the lookups find them.
    std::string code, access, refresh;
  };
  // Inserts a code that lives 600 s, an access token that lives 3600 s and a refresh token that
  // lives 86400 s, all under client-a. The tag keeps the values, and so their hashes, distinct
  // between calls, for example "before-ban" and "spare".
  Grants grants(std::int64_t account, const std::string& tag) {
    const std::int64_t now = gantry::db::now_unix();
    Grants g{"code-" + tag, "access-" + tag, "refresh-" + tag};
    gantry::db::insert_authorization_code(pool, gantry::crypto::sha256_hex(g.code), "client-a", account, kRedirect,
                                          vorn::testing::pkce_challenge(kVerifier), std::nullopt,
                                          now + 600);
    gantry::db::insert_access_token(pool, gantry::crypto::sha256_hex(g.access), "client-a", account, std::nullopt,
                                    now + 3600);
    gantry::db::insert_refresh_token(pool, gantry::crypto::sha256_hex(g.refresh), "client-a", account, now + 86400,
                                     std::nullopt);
    return g;
  }
  // Asks the store directly whether the token is still valid now, so revocation is seen without
  // making an MCP request.
  bool access_valid(const Grants& g) {
    return gantry::db::get_valid_access_token(pool, gantry::crypto::sha256_hex(g.access), gantry::db::now_unix())
        .has_value();
  }
  std::string refresh(const Grants& g) {
    return error_of(post("/token", "grant_type=refresh_token&client_id=client-a&refresh_token=" + g.refresh));
  }
  std::string exchange(const Grants& g) {
    return error_of(post("/token", "grant_type=authorization_code&client_id=client-a&code=" + g.code +
                                       "&code_verifier=" + kVerifier +
                                       "&redirect_uri=http%3A%2F%2F127.0.0.1%3A3000%2Fcb"));
  }
};

// The exact error_of() strings that the token endpoint gives for a spent code and for a refused
// refresh token.
const std::string kSpent = "invalid_grant: authorization code is expired or already used";
const std::string kRefreshRefused = "invalid_grant: refresh token is invalid, expired, or revoked";

// Three kinds of request are refused: one with no cookie, one from an ordinary account, and one
// with a cookie whose value the service cannot open. Each gets a 403 page, not a redirect to sign
// in.
TEST(McpServeAdmin, TheGuardRefusesAllButAdministrators) {
  Console k;
  const Headers ann = k.signup("ann@example.com");
  for (const Headers& session : {Headers{}, ann, Headers{{"Cookie", "gantry_session=forged.value"}}}) {
    for (const std::string path : {"/admin", "/admin/accounts"}) {
      auto r = k.c.get(path, session);
      EXPECT_EQ(r.status, 403) << path;
      EXPECT_EQ(r.header("Location"), "") << "no redirect to sign in";
      EXPECT_EQ(r.header("Set-Cookie"), "");
      EXPECT_TRUE(has(r.body, "<title>403 - MCP</title>")) << r.body;
      EXPECT_TRUE(has(r.body, "<p>" + kForbidden + "</p>")) << r.body;
    }
    // The refused ban names root's own id; the check after the loop confirms that it changed
    // nothing.
    auto action = k.act("ban", k.root_id, session);
    EXPECT_EQ(action.status, 403);
    EXPECT_TRUE(has(action.body, kForbidden));
    EXPECT_EQ(k.post("/admin/settings", "key=k&value=v", session).status, 403);
  }
  // No refused settings post and no refused ban left any trace.
  EXPECT_TRUE(gantry::db::list_settings(k.pool).empty());
  EXPECT_EQ(gantry::db::get_account_by_id(k.pool, k.root_id)->status, "active");

  // A second administrator (an account created with is_admin) passes, and
  // loses the console when banned.
  const auto hash = gantry::password::hash_password(kPassword);
  // An administrator created straight in the database, with no signup, still gets the console once
  // signed in through /login.
  const std::int64_t other = gantry::db::create_account(k.pool, "eve@example.com", hash, true).id;
  const Headers eve = {{"Cookie", vorn::testing::cookie_set_by(k.login("eve@example.com"))}};
  EXPECT_EQ(k.c.get("/admin", eve).status, 200);
  // Eve's cookie is not renewed after the ban, and the next request made with it loses the
  // console.
  k.expect_redirect(k.act("ban", other, k.root), "/admin/accounts");
  EXPECT_EQ(k.c.get("/admin", eve).status, 403);
  // An administrator still owing the second factor is not signed in yet.
  const std::int64_t max = gantry::db::create_account(k.pool, "max@example.com", hash, true).id;
  // Enrols a fixed 20-byte TOTP secret directly, so max's login stops at the second-factor page.
  gantry::db::set_totp_secret(k.pool, max, gantry::Bytes(20, 7));
  ASSERT_TRUE(gantry::db::complete_totp_enrolment(k.pool, max, gantry::Bytes(20, 7), 1));
  const auto pending = k.login("max@example.com");
  ASSERT_EQ(pending.header("Location"), "/totp/verify");
  // The cookie set by the half-finished login does not reach the console.
  EXPECT_EQ(k.c.get("/admin", {{"Cookie", vorn::testing::cookie_set_by(pending)}}).status, 403);

  // Both dashboard paths serve the same page.
  EXPECT_EQ(k.c.get("/admin", k.root).body, k.c.get("/admin/accounts", k.root).body);
}

// The youtrack instance gives ann a URL and a label that must never appear on the page.
TEST(McpServeAdmin, TheListShowsEveryAccountAndNoSecrets) {
  Console k;
  k.signup("ann@example.com");
  const std::int64_t ann = k.id_of("ann@example.com");
  gantry::instances::upsert_youtrack_instance(k.pool, ann, "https://yt.secret.example", gantry::Bytes{1, 2, 3},
                                              "my-label", gantry::db::now_unix());
  const std::string page = k.admin_page();
  EXPECT_TRUE(has(page, "Signed in as <span class=\"primary\">root@example.com</span>")) << page;
  // Today's date in UTC, in the format of the table's last column.
  const std::string today = [] {
    const std::time_t now = std::time(nullptr);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", std::gmtime(&now));
    return std::string(text);
  }();
  // Ann signed up after root: her row comes first; only root's row says You.
  const auto ann_row = page.find("<code>ann@example.com</code>");
  const auto root_row = page.find("<code>root@example.com</code>");
  ASSERT_NE(ann_row, std::string::npos);
  ASSERT_NE(root_row, std::string::npos);
  EXPECT_LT(ann_row, root_row);
  // Ann's part runs from her row to the start of root's row. Root's part ends at the end of his
  // own row, so "You" and form checks stay within one row.
  const std::string ann_part = page.substr(ann_row, root_row - ann_row);
  const std::string root_part = page.substr(root_row, page.find("</tr>", root_row) - root_row);
  // Across the five cells, the two rows differ only in the first and fourth.
  EXPECT_TRUE(has(ann_part, "<td>no</td><td>off</td><td>active</td><td>yes</td><td>" + today + "</td>")) << ann_part;
  EXPECT_TRUE(has(ann_part, "value=\"" + std::to_string(ann) + "\"")) << ann_part;
  EXPECT_TRUE(has(ann_part, "Ban &amp; revoke"));
  EXPECT_FALSE(has(ann_part, "You"));
  EXPECT_TRUE(has(root_part, "<td>yes</td><td>off</td><td>active</td><td>no</td><td>" + today + "</td>")) << root_part;
  EXPECT_TRUE(has(root_part, "<span class=\"muted\">You</span>"));
  // Root's own row offers no form at all, so the console has no button for acting on oneself.
  EXPECT_FALSE(has(root_part, "<form"));
  EXPECT_FALSE(has(page, "yt.secret.example"));
  EXPECT_FALSE(has(page, "my-label"));
  EXPECT_TRUE(has(page, "No settings."));
}

TEST(McpServeAdmin, BanStopsCodesTokensAndSignInUnbanRestoresOnlySignIn) {
  Console k;
  const Headers ann = k.signup("ann@example.com");
  const std::int64_t id = k.id_of("ann@example.com");
  // Two sets of grants: one checked before and after the ban, and one kept untouched until after
  // the unban.
  const auto before = k.grants(id, "before-ban");
  const auto spare = k.grants(id, "spare");
  ASSERT_TRUE(k.access_valid(before));

  k.expect_redirect(k.act("ban", id, k.root), "/admin/accounts");
  EXPECT_EQ(gantry::db::get_account_by_id(k.pool, id)->status, "banned");
  EXPECT_FALSE(k.access_valid(before));
  EXPECT_FALSE(k.access_valid(spare));
  EXPECT_EQ(k.refresh(before), kRefreshRefused);
  // The code was never exchanged, yet after the ban it is refused as expired or already used.
  EXPECT_EQ(k.exchange(before), kSpent);
  // The old browser session is sent to sign in, and a fresh login with the right password gets
  // 401.
  EXPECT_EQ(k.c.get("/account", ann).header("Location"), "/login");
  EXPECT_EQ(k.login("ann@example.com").status, 401);
  const std::string page = k.admin_page();
  // From ann's row to its closing tag: the status cell reads banned, and the row now offers unban.
  const std::string row = page.substr(page.find("<code>ann@example.com</code>"));
  EXPECT_TRUE(has(row.substr(0, row.find("</tr>")), "<td>banned</td>"));
  EXPECT_TRUE(has(row.substr(0, row.find("</tr>")), "/admin/accounts/unban"));

  k.expect_redirect(k.act("unban", id, k.root), "/admin/accounts");
  EXPECT_EQ(gantry::db::get_account_by_id(k.pool, id)->status, "active");
  // Whatever the client held before the ban stays dead; the code included.
  EXPECT_FALSE(k.access_valid(spare));
  // Unbanning does not bring back the spare grants that were revoked by the ban.
  EXPECT_EQ(k.refresh(spare), kRefreshRefused);
  EXPECT_EQ(k.exchange(spare), kSpent);
  // The browser session from before the ban works again.
  EXPECT_EQ(k.c.get("/account", ann).status, 200);
  EXPECT_EQ(k.login("ann@example.com").status, 302);
  // New grants after the unban work.
  const auto after = k.grants(id, "after");
  // A refresh token issued after the unban is accepted, so the account itself is fully usable
  // again.
  EXPECT_EQ(k.post("/token", "grant_type=refresh_token&client_id=client-a&refresh_token=" + after.refresh).status, 200);
}

TEST(McpServeAdmin, ForceLogoutEndsSessionsAndGrantsButNotTheAccount) {
  Console k;
  const Headers ann = k.signup("ann@example.com");
  const std::int64_t id = k.id_of("ann@example.com");
  const auto held = k.grants(id, "held");
  // Force-logout ends the browser session and every grant, but the account stays active.
  k.expect_redirect(k.act("force-logout", id, k.root), "/admin/accounts");
  EXPECT_EQ(k.c.get("/account", ann).header("Location"), "/login");
  EXPECT_FALSE(k.access_valid(held));
  EXPECT_EQ(k.refresh(held), kRefreshRefused);
  EXPECT_EQ(k.exchange(held), kSpent);
  EXPECT_EQ(gantry::db::get_account_by_id(k.pool, id)->status, "active");
  auto again = k.login("ann@example.com");
  ASSERT_EQ(again.status, 302);
  EXPECT_EQ(k.c.get("/account", {{"Cookie", vorn::testing::cookie_set_by(again)}}).status, 200);
  // A new login works, yet the cookie from before the force-logout stays refused.
  EXPECT_EQ(k.c.get("/account", ann).status, 302) << "the old cookie stays superseded";

  // An administrator may sign themselves out everywhere, the console included.
  k.expect_redirect(k.act("force-logout", k.root_id, k.root), "/admin/accounts");
  EXPECT_EQ(k.c.get("/admin/accounts", k.root).status, 403);
}

TEST(McpServeAdmin, ResetTotpAndDeleteWithItsCascades) {
  Console k;
  const Headers ann = k.signup("ann@example.com");
  const std::int64_t id = k.id_of("ann@example.com");
  // Enrols TOTP and stores two recovery-code hashes, so there is something for reset-totp to
  // clear.
  gantry::db::set_totp_secret(k.pool, id, gantry::Bytes(20, 7));
  ASSERT_TRUE(gantry::db::complete_totp_enrolment(k.pool, id, gantry::Bytes(20, 7), 1));
  gantry::db::replace_recovery_codes(k.pool, id, {gantry::crypto::sha256_hex("r1"), gantry::crypto::sha256_hex("r2")});
  EXPECT_EQ(k.login("ann@example.com").header("Location"), "/totp/verify");
  // The reset-totp form is shown only while ann has a second factor; after the reset it is gone.
  EXPECT_TRUE(has(k.admin_page(), "/admin/accounts/reset-totp"));

  k.expect_redirect(k.act("reset-totp", id, k.root), "/admin/accounts");
  // The reset clears the enrolment time and leaves no unused recovery codes, so login goes
  // straight to /account.
  EXPECT_FALSE(gantry::db::get_account_by_id(k.pool, id)->totp_enrolled_at);
  EXPECT_EQ(gantry::db::count_unused_recovery_codes(k.pool, id), 0);
  EXPECT_EQ(k.login("ann@example.com").header("Location"), "/account");
  EXPECT_FALSE(has(k.admin_page(), "/admin/accounts/reset-totp"));
  EXPECT_EQ(k.c.get("/account", ann).status, 200) << "sessions are left alone";
  // Again, on an account with no second factor: still a success.
  k.expect_redirect(k.act("reset-totp", id, k.root), "/admin/accounts");

  // Grants and a youtrack instance are added first, so the delete can be shown to remove them
  // along with the account.
  const auto held = k.grants(id, "held");
  gantry::instances::upsert_youtrack_instance(k.pool, id, "https://yt.example", gantry::Bytes{1}, std::nullopt,
                                              gantry::db::now_unix());
  k.expect_redirect(k.act("delete", id, k.root), "/admin/accounts");
  EXPECT_FALSE(gantry::db::get_account_by_id(k.pool, id));
  EXPECT_FALSE(gantry::instances::get_youtrack_instance(k.pool, id));
  // The code row itself is gone, not just marked used.
  EXPECT_FALSE(gantry::db::get_authorization_code(k.pool, gantry::crypto::sha256_hex(held.code)));
  EXPECT_FALSE(k.access_valid(held));
  EXPECT_EQ(k.refresh(held), kRefreshRefused);
  EXPECT_EQ(k.c.get("/account", ann).header("Location"), "/login");
  EXPECT_FALSE(has(k.admin_page(), "ann@example.com"));

  // An id that names no account: every action still succeeds.
  for (const std::string action : {"ban", "unban", "force-logout", "reset-totp", "delete"})
    k.expect_redirect(k.act(action, 987654321, k.root), "/admin/accounts");
}

// Ban and delete on one's own id are refused with 400 and a message naming the verb.
TEST(McpServeAdmin, AnAdministratorCannotBanOrDeleteThemselves) {
  Console k;
  for (const std::string verb : {"ban", "delete"}) {
    auto r = k.act(verb, k.root_id, k.root);
    EXPECT_EQ(r.status, 400) << verb;
    EXPECT_TRUE(has(r.body, "<p>You cannot " + verb +
                                " your own administrator account. Manage it from your account page.</p>"))
        << r.body;
  }
  // Both refusals left root active and still able to open the console.
  EXPECT_EQ(gantry::db::get_account_by_id(k.pool, k.root_id)->status, "active");
  EXPECT_EQ(k.c.get("/admin", k.root).status, 200);
  // Unbanning and resetting one's own second factor are ordinary actions.
  k.expect_redirect(k.act("unban", k.root_id, k.root), "/admin/accounts");
  k.expect_redirect(k.act("reset-totp", k.root_id, k.root), "/admin/accounts");
}

TEST(McpServeAdmin, Settings) {
  Console k;
  // The key is a space, a tab, "theme", an ideographic space (U+3000 in UTF-8) and a space. It is
  // stored trimmed as "theme", while the value " dark " keeps its spaces.
  k.expect_redirect(k.post("/admin/settings", "key=+%09theme%E3%80%80+&value=+dark+", k.root), "/admin");
  // A key posted with no value field is stored with an empty value.
  k.expect_redirect(k.post("/admin/settings", "key=banner", k.root), "/admin");
  // A second post to the same key replaces the first value, so only three rows remain.
  k.expect_redirect(k.post("/admin/settings", "key=alpha&value=%3Cb%3E1", k.root), "/admin");
  k.expect_redirect(k.post("/admin/settings", "key=alpha&value=2", k.root), "/admin");
  // An empty key, three spaces, and an em space (U+2003) all trim to nothing and are refused with
  // 400.
  for (const std::string key : {"", "+++", "%E2%80%83"}) {
    auto r = k.post("/admin/settings", "key=" + key + "&value=x", k.root);
    EXPECT_EQ(r.status, 400) << key;
    EXPECT_TRUE(has(r.body, "<p>Setting key must not be empty</p>")) << r.body;
  }
  // The rows come back ordered by key: alpha, banner, theme.
  const auto stored = gantry::db::list_settings(k.pool);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].key, "alpha");
  EXPECT_EQ(stored[0].value, "2");
  EXPECT_EQ(stored[1].key, "banner");
  EXPECT_EQ(stored[1].value, "");
  EXPECT_EQ(stored[2].key, "theme");
  EXPECT_EQ(stored[2].value, " dark ");
  const std::string page = k.admin_page();
  // The value is shown with its spaces kept.
  EXPECT_TRUE(has(page, "<tr><td><code>theme</code></td><td> dark </td></tr>")) << page;
  EXPECT_FALSE(has(page, "No settings."));
}

// Each body is posted twice: without a session, to see whether the form is refused before the
// guard runs, and with root's session.
TEST(McpServeAdmin, FormRefusalsComeBeforeTheGuard) {
  Console k;
  // The row count is taken before and compared at the end; the deletes that get through must not
  // remove any account.
  const std::int64_t before = static_cast<std::int64_t>(gantry::db::list_admin_account_rows(k.pool).size());
  const struct {
    std::string body;
    int status;
  } forms[] = {
      {"", 422},
      {"account_id=", 422},
      {"account_id=12x", 422},
      {"account_id=1.0", 422},
      {"account_id=+-1", 422},
      {"account_id=0x10", 422},
      {"account_id=9223372036854775808", 422},
      {"account_id=-9223372036854775809", 422},
      {"account_id=1&account_id=2", 422},
      {"account_id=%2B987654321", 403},
      {"account_id=-9223372036854775808", 403},
      {"account_id=00042&other=x", 403},
  };
  for (const auto& f : forms) {
    EXPECT_EQ(k.post("/admin/accounts/delete", f.body).status, f.status) << f.body;
    // With the administrator's session, the valid ones are carried out.
    EXPECT_EQ(k.post("/admin/accounts/delete", f.body, k.root).status, f.status == 403 ? 302 : 422) << f.body;
  }
  const auto refused = k.post("/admin/accounts/ban", "account_id=abc");
  // The refusal comes from the form parser, not from the guard.
  EXPECT_TRUE(refused.body.starts_with("Failed to deserialize form body")) << refused.body;
  EXPECT_EQ(k.post("/admin/settings", "value=v", k.root).status, 422);
  // A JSON body on an action is refused as an unsupported media type.
  EXPECT_EQ(k.c.send("POST", "/admin/accounts/ban", "{\"account_id\":1}", {{"Content-Type", "application/json"}}).status,
            415);
  EXPECT_EQ(static_cast<std::int64_t>(gantry::db::list_admin_account_rows(k.pool).size()), before);
}

TEST(McpServeAdmin, CrossSitePostsAreRefused) {
  Console k;
  k.signup("ann@example.com");
  const std::int64_t id = k.id_of("ann@example.com");
  // Each refused post adds, on top of root's valid cookie, either an Origin naming another site or
  // Sec-Fetch-Site: cross-site.
  for (const Headers& extra : {Headers{{"Origin", "https://evil.example"}}, Headers{{"Sec-Fetch-Site", "cross-site"}}}) {
    Headers h = k.root;
    h.insert(h.end(), extra.begin(), extra.end());
    auto r = k.post("/admin/accounts/ban", "account_id=" + std::to_string(id), h);
    EXPECT_EQ(r.status, 403);
    EXPECT_TRUE(has(r.body, "This form was sent from another site and was refused.")) << r.body;
    EXPECT_EQ(k.post("/admin/settings", "key=k", h).status, 403);
  }
  // Neither the ban nor the setting took effect.
  EXPECT_EQ(gantry::db::get_account_by_id(k.pool, id)->status, "active");
  EXPECT_TRUE(gantry::db::list_settings(k.pool).empty());
  Headers same = k.root;
  // An Origin matching the service's own host and port is accepted.
  same.emplace_back("Origin", "http://localhost:" + std::to_string(k.s.port()));
  k.expect_redirect(k.post("/admin/accounts/ban", "account_id=" + std::to_string(id), same), "/admin/accounts");
}

TEST(McpServeAdmin, TheAdministratorAddressCannotBeClaimedAgain) {
  Console k;
  ASSERT_TRUE(gantry::db::get_account_by_id(k.pool, k.root_id)->is_admin);
  // Root deletes his own account from the account page, which the console refuses.
  EXPECT_EQ(k.post("/account/delete", "password=correct+horse+battery", k.root).status, 302);
  ASSERT_FALSE(gantry::db::get_account_by_id(k.pool, k.root_id));

  // Signing up with the address again gives an ordinary account.
  const Headers again = k.signup("ROOT@example.com");
  const auto account = gantry::db::get_account_by_email(k.pool, "root@example.com");
  ASSERT_TRUE(account);
  EXPECT_FALSE(account->is_admin);
  EXPECT_EQ(k.c.get("/admin", again).status, 403);
  // The new account cannot reach the console, nor act on itself through it.
  EXPECT_EQ(k.act("delete", k.id_of("root@example.com"), again).status, 403);
}

TEST(McpServeAdmin, BanDeletionAndForcedLogoutEndTheAccountsOpenMcpStreamsAtOnce) {
  Console k;
  // The initialize call that opens an MCP session and yields its Mcp-Session-Id.
  const std::string init =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}})";
  const struct {
    std::string action;  // an admin action, or "own delete"
  } cases[] = {{"ban"}, {"force-logout"}, {"delete"}, {"own delete"}};
  // Each case gets its own user and grant tag, so earlier cases leave nothing that a later one
  // could hit.
  int n = 0;
  for (const auto& c : cases) {
    const std::string email = "user" + std::to_string(++n) + "@example.com";
    const Headers browser = k.signup(email);
    const std::int64_t id = k.id_of(email);
    const auto held = k.grants(id, "t" + std::to_string(n));
    const Headers bearer{{"Authorization", "Bearer " + held.access},
                         {"Accept", "application/json, text/event-stream"},
                         {"Content-Type", "application/json"}};
    auto opened = k.c.send("POST", "/mcp", init, bearer);
    ASSERT_EQ(opened.status, 200) << opened.body;
    const std::string session = opened.header("Mcp-Session-Id");
    // A GET on /mcp with the session id opens the event stream; its first event carries the retry
    // hint.
    RawStream stream(k.s.port(), "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + held.access +
                                     "\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + session + "\r\n\r\n");
    ASSERT_TRUE(stream.read_until("retry: 3000\ndata:\n\n")) << c.action << "\n" << stream.received();

    if (c.action == "own delete") {
      EXPECT_EQ(k.post("/account/delete", "password=correct+horse+battery", browser).status, 302) << c.action;
    } else {
      k.expect_redirect(k.act(c.action, id, k.root), "/admin/accounts");
    }
    // Ended now, long before the stream's keep-alive (15 s) would find out.
    EXPECT_TRUE(stream.read_until("\r\n0\r\n\r\n", std::chrono::seconds(5))) << c.action << "\n" << stream.received();
  }
}

}  // namespace
