// The admin console in process on a real store: dates, the rows of the
// list, the console's log events and failures, and a ban as the bearer check
// in front of "/mcp" sees it.
#include <gtest/gtest.h>

#include "gantry/crypto.hpp"
#include "gantry/instances.hpp"
#include "gantry/web/admin.hpp"
#include "gantry/web/auth_mw.hpp"
#include "log_capture.hpp"
#include "run_task.hpp"
#include "store_fixture.hpp"

namespace VORN_UNITY_ID {

namespace http = platform::http;
using namespace gantry::web;

// Years from -9999 to 9999 are printed, with a negative year written as a sign plus digits padded
// to four characters, e.g. year -1 as "-001". A second before -9999-01-01, a second after
// 9999-12-31, and either int64 extreme all yield 1970-01-01.
TEST(AdminFormatDate, CalendarDatesWithinTheFourDigitYears) {
  const struct {
    std::int64_t seconds;
    std::string date;
  } cases[] = {
      {0, "1970-01-01"},
      {-1, "1969-12-31"},
      {951782400, "2000-02-29"},
      {1767225599, "2025-12-31"},
      {253402300799, "9999-12-31"},
      {253402300800, "1970-01-01"},
      {-62167219200, "0000-01-01"},
      {-62167219201, "-001-12-31"},
      {-377705116800, "-9999-01-01"},
      {-377705116801, "1970-01-01"},
      {std::numeric_limits<std::int64_t>::min(), "1970-01-01"},
      {std::numeric_limits<std::int64_t>::max(), "1970-01-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(admin::format_date(c.seconds), c.date) << c.seconds;
}

using gantry::testing::run;

// Answers 200 "passed", which shows that require_bearer let the request through.
http::Task<http::Response> passed(http::Request&) { co_return http::Response::text(200, "passed"); }

class AdminConsole : public gantry::testing::StoreTest {
 protected:
  // The same file with the instance table the upstream directory reads.
  gantry::db::Pool web_pool = gantry::db::open_with(dir.url(), gantry::instances::instance_migrations());
  // The master key and the session key are decoded from the same fixed base64 test value.
  std::shared_ptr<AppState> state = std::make_shared<AppState>(AppState{
      HttpConfig::make("127.0.0.1:0", dir.url(), "https://mcp.example.com", std::nullopt), web_pool,
      std::make_shared<gantry::instances::YouTrackInstances>(),
      gantry::crypto::decode_master_key("K", "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1="),
      decode_session_key("K", "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=")});
  // Admin routes are mounted without a guard, while /probe gets require_bearer in its own router,
  // so that layer applies only to it after the merge.
  http::Router router = [this] {
    http::Router r;
    admin::add_admin_routes(r, state);
    http::Router guarded;
    guarded.get("/probe", passed);
    guarded.layer(require_bearer(state));
    r.merge(std::move(guarded));
    return r;
  }();
  // Member initialisers run before the constructor body, so root is created before ann and has the
  // lower id.
  gantry::db::Account root = admin_account("root@example.com");

  AdminConsole() { gantry::db::create_account(pool, "ann@example.com", "phc", false); }

  gantry::db::Account admin_account(const std::string& email) {
    return gantry::db::create_account(pool, email, "phc", true);
  }
  std::int64_t id_of(const std::string& email) { return gantry::db::get_account_by_email(pool, email)->id; }
  http::Headers session_of(std::int64_t id) {
    http::Headers h;
    // The cookie must carry the account's current session_epoch, so it is read from the store each
    // time a session is built.
    const std::int64_t epoch = gantry::db::get_account_by_id(pool, id)->session_epoch;
    h.set("Cookie", "gantry_session=" + *BrowserSession{std::nullopt, id, epoch, std::nullopt, gantry::db::now_unix()}
                                                    .seal(state->signer));
    return h;
  }
  http::Response send(std::string method, std::string path, http::Headers headers, std::string body = {}) {
    // Every POST, and any request with a body, is sent as a form.
    if (!body.empty() || method == "POST") headers.set("Content-Type", "application/x-www-form-urlencoded");
    auto request = http::Request::make(std::move(method), std::move(path), std::move(headers), std::move(body));
    return run(router.handle(request));
  }
  std::string page() {
    const auto r = send("GET", "/admin", session_of(root.id));
    EXPECT_EQ(r.status, 200);
    return r.body;
  }
  // The row of one account, from its e-mail to the end of the row.
  static std::string row(const std::string& page, const std::string& email) {
    const auto start = page.find("<code>" + email + "</code>");
    if (start == std::string::npos) return "";
    // The substring runs to the row's closing </tr>; an absent email yields an empty string, so
    // the find checks below fail rather than crash.
    return page.substr(start, page.find("</tr>", start) - start);
  }
};

TEST_F(AdminConsole, RowsInListingOrderWithTheirState) {
  const auto eve = admin_account("eve@example.com");
  const auto bob = gantry::db::create_account(pool, "bob@example.com", "phc", false);
  // An equal created_at for everyone makes the id the tie-break; the next two lines then move bob
  // past year 9999 and root to one second before 1970.
  exec("UPDATE accounts SET created_at = 951782400");  // the same second for all
  exec("UPDATE accounts SET created_at = 253402300800 WHERE email = 'bob@example.com'");
  exec("UPDATE accounts SET created_at = -1 WHERE email = 'root@example.com'");
  gantry::db::ban_account_and_revoke_tokens(pool, eve.id);
  gantry::db::set_totp_secret(pool, bob.id, gantry::Bytes(20, 1));
  gantry::db::complete_totp_enrolment(pool, bob.id, gantry::Bytes(20, 1), 1);
  gantry::instances::upsert_youtrack_instance(pool, bob.id, "https://yt.example", gantry::Bytes{1}, std::nullopt, 0);

  const std::string p = page();
  // Newest first; in the same second, the higher id first.
  std::vector<std::size_t> at;
  // Expected order: bob is newest, eve and ann share a second and eve has the higher id, and root
  // comes last at -1.
  for (const std::string email : {"bob@", "eve@", "ann@", "root@"}) at.push_back(p.find("<code>" + email));
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << p;
  // npos is the largest size_t, so a missing address would still sort last; this check rules that
  // out for root and, through the order, for all of them.
  EXPECT_NE(at.back(), std::string::npos);

  const std::string b = row(p, "bob@example.com"), e = row(p, "eve@example.com"), a = row(p, "ann@example.com"),
                    r = row(p, "root@example.com");
  // Bob's created_at lies past 9999-12-31, so the date cell shows 1970-01-01.
  EXPECT_TRUE(b.find("<td>no</td><td>on</td><td>active</td><td>yes</td><td>1970-01-01</td>") != std::string::npos) << b;
  EXPECT_TRUE(b.find("/admin/accounts/reset-totp") != std::string::npos);
  EXPECT_TRUE(b.find("/admin/accounts/ban") != std::string::npos);
  // Another administrator's row offers the actions like any other.
  EXPECT_TRUE(e.find("<td>yes</td><td>off</td><td>banned</td><td>no</td><td>2000-02-29</td>") != std::string::npos) << e;
  EXPECT_TRUE(e.find("/admin/accounts/unban") != std::string::npos);
  EXPECT_TRUE(e.find("/admin/accounts/ban\"") == std::string::npos);
  EXPECT_TRUE(e.find("/admin/accounts/reset-totp") == std::string::npos);
  EXPECT_TRUE(a.find("/admin/accounts/delete") != std::string::npos);
  // The signed-in administrator's own row shows "You" in place of actions.
  EXPECT_TRUE(r.find("<td>1969-12-31</td><td class=\"row-actions\"><span class=\"muted\">You</span></td>") !=
              std::string::npos)
      << r;
  // Instance URLs do not appear anywhere on the listing page.
  EXPECT_TRUE(p.find("https://yt.example") == std::string::npos);

  // Eve, signed in, sees You on her own row and root's actions instead.
  gantry::db::set_account_status(pool, eve.id, "active");
  const auto seen = send("GET", "/admin/accounts", session_of(eve.id));
  EXPECT_TRUE(row(seen.body, "eve@example.com").find(">You<") != std::string::npos);
  EXPECT_TRUE(row(seen.body, "root@example.com").find("/admin/accounts/ban") != std::string::npos);
}

TEST_F(AdminConsole, RefusalsAreLoggedUnderTheConsolesTarget) {
  gantry::testing::LogCapture log;
  // A request without a cookie gets 403, and so does a session of a non-admin account.
  EXPECT_EQ(send("GET", "/admin", {}).status, 403);
  EXPECT_EQ(send("GET", "/admin", session_of(id_of("ann@example.com"))).status, 403);
  const auto self = send("POST", "/admin/accounts/delete", session_of(root.id), "account_id=" + std::to_string(root.id));
  EXPECT_EQ(self.status, 400);
  std::vector<nlohmann::json> warnings;
  for (auto& e : log.events())
    if (e["target"] == "gantry::web::admin") warnings.push_back(e);
  // Three warnings under the console's target, in the order the requests were sent.
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0]["level"], "WARN");
  EXPECT_EQ(warnings[0]["fields"], nlohmann::json({{"message", "admin access denied: no authenticated session"}}));
  EXPECT_EQ(warnings[1]["fields"]["message"], "admin access denied: not an administrator");
  EXPECT_EQ(warnings[1]["fields"]["account_id"], id_of("ann@example.com"));
  EXPECT_EQ(warnings[2]["fields"]["message"],
            "admin self-action refused: an administrator cannot ban or delete their own account");
  EXPECT_EQ(warnings[2]["fields"]["account_id"], root.id);
  EXPECT_EQ(warnings[2]["fields"]["verb"], "delete");
  // The refused self-delete left root's account in place.
  EXPECT_TRUE(gantry::db::get_account_by_id(pool, root.id));
}

TEST_F(AdminConsole, StoreFailuresAnswer500WithTheFailingStepLogged) {
  // Dropping these tables makes the listing, the ban and the settings save each fail at a store
  // step.
  exec("DROP TABLE settings");
  exec("DROP TABLE access_tokens");
  gantry::testing::LogCapture log;
  const auto listed = send("GET", "/admin", session_of(root.id));
  EXPECT_EQ(listed.status, 500);
  EXPECT_TRUE(listed.body.find("<p>Internal Server Error</p>") != std::string::npos);
  // The 500 page is generic; the database message must not reach the body.
  EXPECT_TRUE(listed.body.find("no such table") == std::string::npos) << "the cause stays in the log";
  const auto banned = send("POST", "/admin/accounts/ban", session_of(root.id), "account_id=" + std::to_string(id_of("ann@example.com")));
  EXPECT_EQ(banned.status, 500);
  EXPECT_EQ(send("POST", "/admin/settings", session_of(root.id), "key=k").status, 500);
  std::vector<nlohmann::json> errors;
  for (auto& e : log.events())
    if (e["level"] == "ERROR" && e["target"] == "gantry::web::admin") errors.push_back(e["fields"]);
  // Each error event pairs the console's own step as message with the store failure's outermost
  // step as error.
  EXPECT_EQ(errors, (std::vector<nlohmann::json>{
                        {{"message", "listing settings"}, {"error", "listing settings"}},
                        {{"message", "banning account"}, {"error", "revoking account access tokens"}},
                        {{"message", "saving setting"}, {"error", "setting setting"}},
                    }));
  // The failed ban left nothing half done.
  EXPECT_EQ(gantry::db::get_account_by_email(pool, "ann@example.com")->status, "active");
}

TEST_F(AdminConsole, ABanStopsTheAccountsBearerTokenAtOnce) {
  const std::int64_t ann = id_of("ann@example.com");
  client();
  // The token is stored as the SHA-256 hex of its raw value, while the Authorization header sends
  // "ann-token" itself.
  gantry::db::insert_access_token(pool, gantry::crypto::sha256_hex("ann-token"), "client-1", ann, std::nullopt,
                                  gantry::db::now_unix() + 60);
  http::Headers bearer;
  bearer.set("Authorization", "Bearer ann-token");
  EXPECT_EQ(send("GET", "/probe", bearer).status, 200);
  const auto banned = send("POST", "/admin/accounts/ban", session_of(root.id), "account_id=" + std::to_string(ann));
  // A successful ban answers with a 302 redirect.
  EXPECT_EQ(banned.status, 302);
  EXPECT_EQ(send("GET", "/probe", bearer).status, 401);
  // Unbanning succeeds but does not bring the account's tokens back.
  EXPECT_EQ(send("POST", "/admin/accounts/unban", session_of(root.id), "account_id=" + std::to_string(ann)).status, 302);
  EXPECT_EQ(send("GET", "/probe", bearer).status, 401) << "revoked tokens stay revoked";
}

}  // namespace
