// The second factor of `vorn mcp serve` over real HTTP: enrolment, the
// second sign-in step, recovery codes, re-enrolment and the guessing limit.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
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
#include "gantry/totp.hpp"
#include "gantry/web/session.hpp"
#include "mcp_serve_env.hpp"
#include "raw_client.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::RawClient;
using vorn::testing::RawReply;
using vorn::testing::RunningService;
using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string kPassword = "correct horse battery";

RawReply post(RawClient& c, const std::string& path, const std::string& body, Headers extra = {}) {
  return vorn::testing::post_form(c, path, body, std::move(extra));
}

Headers cookie_of(const RawReply& r) { return {{"Cookie", vorn::testing::cookie_set_by(r)}}; }

std::vector<std::uint8_t> base32_decode(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = c >= 'A' && c <= 'Z' ? c - 'A' : c - '2' + 26;
    buffer = (buffer << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(buffer >> (bits - 8)));
      bits -= 8;
    }
  }
  return out;
}

std::vector<std::uint8_t> secret_on(const RawReply& page) {
  std::smatch m;
  const std::regex shown("Secret: <code>([A-Z2-7]+)</code>");
  EXPECT_TRUE(std::regex_search(page.body, m, shown)) << page.body;
  return base32_decode(m[1]);
}

// The enrolment form's own sealed secret, as its POST carries it.
std::string enrolment_on(const RawReply& page) {
  std::smatch m;
  const std::regex field("name=\"enrolment\" value=\"([A-Za-z0-9_-]+)\"");
  EXPECT_TRUE(std::regex_search(page.body, m, field)) << page.body;
  return "&enrolment=" + m[1].str();
}

bool asks_password(const RawReply& page) { return page.body.find("name=\"current_password\"") != std::string::npos; }

std::vector<std::string> codes_on(const RawReply& page) {
  std::vector<std::string> out;
  const std::regex item("<li><code>([A-Za-z0-9_-]+)</code></li>");
  for (auto it = std::sregex_iterator(page.body.begin(), page.body.end(), item); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

// A code the server accepts now and that no earlier test step used: the
// window reaches one step ahead.
std::string code(const std::vector<std::uint8_t>& secret, int ahead = 0) {
  return gantry::totp::code_at_step(secret, gantry::totp::step_at(std::time(nullptr)) + ahead);
}

struct Account {
  RawClient& c;
  Headers session;
  std::vector<std::uint8_t> secret;
  std::vector<std::string> codes;
  std::string enrol_code;  // the code that confirmed enrolment

  Headers login() {
    auto r = post(c, "/login", "email=ann%40example.com&password=correct+horse+battery");
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.header("Location"), "/totp/verify");
    return cookie_of(r);
  }
};

Account enrolled(RawClient& c) {
  auto up = post(c, "/signup", "email=ann%40example.com&password=correct+horse+battery&password_confirm=correct+horse+battery");
  Account a{c, cookie_of(up), {}, {}, {}};
  auto first = c.get("/totp/enrol", a.session);
  EXPECT_EQ(first.status, 200);
  const auto first_secret = secret_on(first);
  EXPECT_FALSE(asks_password(first)) << "right after sign-up";
  // A reload shows a new secret; a form confirms its own secret only.
  auto second = c.get("/totp/enrol", a.session);
  a.secret = secret_on(second);
  EXPECT_NE(first_secret, a.secret);
  auto stale = post(c, "/totp/enrol", "code=" + code(first_secret) + enrolment_on(second), a.session);
  EXPECT_EQ(stale.status, 400);
  EXPECT_NE(stale.body.find("That code is not valid. Check your device&#x27;s clock and try the current code."),
            std::string::npos);
  EXPECT_EQ(secret_on(stale), a.secret);
  a.enrol_code = code(a.secret);
  auto done = post(c, "/totp/enrol", "code=" + a.enrol_code + enrolment_on(stale), a.session);
  EXPECT_EQ(done.status, 200);
  EXPECT_NE(done.header("Set-Cookie"), "");
  a.codes = codes_on(done);
  EXPECT_EQ(a.codes.size(), 10u);
  for (const auto& rc : a.codes) EXPECT_EQ(rc.size(), 8u);
  EXPECT_NE(done.body.find("href=\"/account\">Continue"), std::string::npos);
  a.session = cookie_of(done);
  return a;
}

// An enrolled account on a running service, and the service's store.
struct Enrolled {
  RunningService s;
  RawClient c{s.port()};
  Account a = enrolled(c);
  gantry::db::Pool pool = vorn::testing::store_of(s);
  std::int64_t id = gantry::db::get_account_by_email(pool, "ann@example.com")->id;
};

TEST(McpServeTotp, EnrolmentThenTheSecondStepOfSignIn) {
  RunningService s;
  RawClient c(s.port());
  Account a = enrolled(c);
  // The link an authenticator app reads, issued for the service's host.
  auto link_page = c.get("/totp/enrol", a.session);
  const auto staged = secret_on(link_page);
  std::string base32;
  for (char ch : gantry::totp::base32_secret(staged)) base32 += ch;
  EXPECT_NE(link_page.body.find("<code>otpauth://totp/localhost%3Aann%40example.com?secret=" + base32 +
                                "&amp;issuer=localhost&amp;algorithm=SHA1&amp;digits=6&amp;period=30</code>"),
            std::string::npos)
      << link_page.body;
  auto page = c.get("/account", a.session);
  EXPECT_NE(page.body.find("<strong>on</strong>. Unused recovery codes: 10."), std::string::npos);

  Headers pending = a.login();
  EXPECT_EQ(c.get("/account", pending).status, 302) << "pending is not signed in";
  EXPECT_EQ(c.get("/totp/verify", pending).status, 200);
  // The code that confirmed enrolment is used up.
  auto replay = post(c, "/totp/verify", "code=" + a.enrol_code, pending);
  EXPECT_EQ(replay.status, 401);
  EXPECT_NE(replay.body.find("That code is not valid."), std::string::npos);
  auto in = post(c, "/totp/verify", "code=" + code(a.secret, 1), pending);
  EXPECT_EQ(in.status, 302);
  EXPECT_EQ(in.header("Location"), "/account");
  EXPECT_EQ(c.get("/account", cookie_of(in)).status, 200);

  // A recovery code, with spaces around it, once; not in another case.
  pending = a.login();
  std::string upper = a.codes[1];
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (upper != a.codes[1]) {
    EXPECT_EQ(post(c, "/totp/verify", "code=" + upper, pending).status, 401);
  }
  auto recovered = post(c, "/totp/verify", "code=+" + a.codes[0] + "+", pending);
  EXPECT_EQ(recovered.status, 302);
  pending = a.login();
  EXPECT_EQ(post(c, "/totp/verify", "code=" + a.codes[0], pending).status, 401);
  EXPECT_NE(c.get("/account", cookie_of(post(c, "/totp/verify", "code=" + a.codes[2], pending))).body.find(
                "Unused recovery codes: 8."),
            std::string::npos);

  // Without a pending session the form sends the browser to sign in.
  auto none = post(c, "/totp/verify", "code=123456");
  EXPECT_EQ(none.status, 302);
  EXPECT_EQ(none.header("Location"), "/login");
  EXPECT_EQ(none.header("Set-Cookie"), "");
}

TEST(McpServeTotp, ReEnrolmentKeepsTheActiveFactorUntilConfirmed) {
  RunningService s;
  RawClient c(s.port());
  Account a = enrolled(c);
  // Opening the enrolment page again (a link, a prefetch) stages a secret only.
  auto staged = c.get("/totp/enrol", a.session);
  const auto next_secret = secret_on(staged);
  Headers pending = a.login();
  EXPECT_EQ(post(c, "/totp/verify", "code=" + code(next_secret, 1), pending).status, 401);
  EXPECT_EQ(post(c, "/totp/verify", "code=" + code(a.secret, 1), pending).status, 302);
}

TEST(McpServeTotp, FiveWrongCodesAskForThePasswordAgain) {
  RunningService s;
  RawClient c(s.port());
  Account a = enrolled(c);
  Headers pending = a.login();
  for (int i = 1; i < 5; ++i) EXPECT_EQ(post(c, "/totp/verify", "code=000000", pending).status, 401) << i;
  auto fifth = post(c, "/totp/verify", "code=000000", pending);
  EXPECT_EQ(fifth.status, 302);
  EXPECT_EQ(fifth.header("Location"), "/login");
  EXPECT_NE(fifth.header("Set-Cookie").find("Max-Age=0"), std::string::npos);
  // The old pending cookie, replayed, is done for even with a good code.
  EXPECT_EQ(post(c, "/totp/verify", "code=" + code(a.secret, 1), pending).header("Location"), "/login");
  // The five wrong codes count against the account; the right password did not.
  const gantry::db::Pool pool = vorn::testing::store_of(s);
  const auto ann = [&] { return *gantry::db::get_account_by_email(pool, "ann@example.com"); };
  EXPECT_EQ(ann().signin_failures, 5);
  // Once the back-off has run out, the password again gives a fresh pending
  // sign-in, and signing in clears the count.
  while (gantry::db::now_unix_ms() <= ann().signin_blocked_until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(post(c, "/totp/verify", "code=" + code(a.secret, 1), a.login()).header("Location"), "/account");
  EXPECT_EQ(ann().signin_failures, 0);
}

TEST(McpServeTotp, WithinTheBackOffNoCodeIsChecked) {
  Enrolled e;
  auto& [s, c, a, pool, id] = e;
  Headers pending = a.login();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(post(c, "/totp/verify", "code=000000", pending).status, 401);
  // Two more failures from elsewhere (another pending sign-in): the 5th holds
  // the account back, whatever the code.
  const std::int64_t far = gantry::db::now_unix_ms() + 600'000;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(gantry::db::claim_signin_attempt(pool, id, far).allowed);
    gantry::db::record_signin_failure(pool, id, far);
  }
  for (const std::string& tried : {code(a.secret, 1), a.codes[0], std::string("000000")}) {
    auto refused = post(c, "/totp/verify", "code=" + tried, pending);
    EXPECT_EQ(refused.status, 429);
    EXPECT_NE(refused.body.find("Too many failed sign-in attempts for this account. Try again in 11 minutes."),
              std::string::npos)
        << refused.body;
    EXPECT_EQ(refused.header("Retry-After").size(), 3u);
  }
  EXPECT_EQ(gantry::db::get_account_by_id(pool, id)->signin_failures, 5);
  // The recovery code was not spent by the refused attempt.
  EXPECT_EQ(gantry::db::count_unused_recovery_codes(pool, id), 10);
}

TEST(McpServeTotp, BannedAndDeletedAccounts) {
  Enrolled e;
  auto& [s, c, a, pool, id] = e;
  // Banned after the password step: the pending sign-in ends.
  Headers pending = a.login();
  gantry::db::set_account_status(pool, id, "banned");
  auto ended = post(c, "/totp/verify", "code=" + code(a.secret, 1), pending);
  EXPECT_EQ(ended.header("Location"), "/login");
  EXPECT_NE(ended.header("Set-Cookie").find("Max-Age=0"), std::string::npos);
  // A banned account's right password gets the same answer as a wrong one.
  auto banned = post(c, "/login", "email=ann%40example.com&password=correct+horse+battery");
  auto wrong = post(c, "/login", "email=ann%40example.com&password=wrong+horse+battery");
  auto unknown = post(c, "/login", "email=nobody%40example.com&password=correct+horse+battery");
  for (const auto* r : {&banned, &wrong, &unknown}) {
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->body, banned.body);
  }
  EXPECT_EQ(c.get("/account", a.session).status, 302);

  gantry::db::set_account_status(pool, id, "active");
  EXPECT_EQ(c.get("/account", a.session).status, 200) << "unbanning restores the session";
  auto gone = post(c, "/account/delete", "password=correct+horse+battery", a.session);
  EXPECT_EQ(gone.status, 302);
  EXPECT_FALSE(gantry::db::get_account_by_id(pool, id));
  EXPECT_EQ(gantry::db::count_unused_recovery_codes(pool, id), 0);
}

TEST(McpServeTotp, RegeneratingRecoveryCodes) {
  RunningService s;
  RawClient c(s.port());
  auto up = post(c, "/signup", "email=bob%40example.com&password=correct+horse+battery&password_confirm=correct+horse+battery");
  auto refused = post(c, "/account/recovery-codes", "", cookie_of(up));
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("Turn on two-factor authentication first; recovery codes back up an authenticator."),
            std::string::npos);

  Account a = enrolled(c);
  auto fresh = post(c, "/account/recovery-codes", "current_password=correct+horse+battery", a.session);
  EXPECT_EQ(fresh.status, 200);
  const auto codes = codes_on(fresh);
  ASSERT_EQ(codes.size(), 10u);
  EXPECT_NE(codes, a.codes);
  Headers pending = a.login();
  EXPECT_EQ(post(c, "/totp/verify", "code=" + a.codes[3], pending).status, 401);
  EXPECT_EQ(post(c, "/totp/verify", "code=" + codes[3], pending).status, 302);
}

TEST(McpServeTotp, RegeneratingRecoveryCodesAsksForThePassword) {
  Enrolled e;
  auto& [s, c, a, pool, id] = e;
  // A copied cookie alone mints no codes and voids none of the owner's.
  for (const std::string& body : {std::string(), std::string("current_password=guess+one+two")}) {
    auto refused = post(c, "/account/recovery-codes", body, a.session);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_NE(refused.body.find("Enter your current password to regenerate your recovery codes."), std::string::npos);
    EXPECT_TRUE(codes_on(refused).empty());
  }
  // The form without the field counts nothing.
  EXPECT_EQ(gantry::db::get_account_by_id(pool, id)->signin_failures, 1);
  EXPECT_EQ(post(c, "/totp/verify", "code=" + a.codes[0], a.login()).header("Location"), "/account");
  // Held back, the right password is not checked either.
  const std::int64_t far = gantry::db::now_unix_ms() + 600'000;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(gantry::db::claim_signin_attempt(pool, id, far).allowed);
    gantry::db::record_signin_failure(pool, id, far);
  }
  auto held = post(c, "/account/recovery-codes", "current_password=correct+horse+battery", a.session);
  EXPECT_EQ(held.status, 429);
  EXPECT_NE(held.body.find("Too many failed sign-in attempts for this account. Try again in "), std::string::npos);
  EXPECT_GT(std::stoi(held.header("Retry-After")), 600);
  EXPECT_TRUE(codes_on(held).empty());
  EXPECT_EQ(gantry::db::count_unused_recovery_codes(pool, id), 9);
}

TEST(McpServeTotp, APendingSecondFactorEndsWhenTheAccountIsSignedOut) {
  Enrolled e;
  auto& [s, c, a, pool, id] = e;
  const std::string fresh = "a brand new passphrase";
  // The owner changes the password while someone waits with the old one.
  Headers pending = a.login();
  auto changed = post(c, "/account/password",
                      vorn::testing::form({{"current_password", kPassword}, {"new_password", fresh},
                                           {"new_password_confirm", fresh}}),
                      a.session);
  ASSERT_EQ(changed.status, 200);
  const auto login = [&](const std::string& password) {
    auto r = post(c, "/login", vorn::testing::form({{"email", "ann@example.com"}, {"password", password}}));
    EXPECT_EQ(r.header("Location"), "/totp/verify");
    return cookie_of(r);
  };
  // And after a fresh password step, an administrator forces a logout.
  Headers after_change = login(fresh);
  gantry::db::force_logout_account(pool, id);
  for (const Headers* stale : {&pending, &after_change}) {
    auto refused = post(c, "/totp/verify", "code=" + a.codes[0], *stale);
    EXPECT_EQ(refused.status, 302);
    EXPECT_EQ(refused.header("Location"), "/login");
    EXPECT_NE(refused.header("Set-Cookie").find("Max-Age=0"), std::string::npos);
  }
  EXPECT_EQ(gantry::db::count_unused_recovery_codes(pool, id), 10);
  EXPECT_EQ(post(c, "/totp/verify", "code=" + a.codes[0], login(fresh)).header("Location"), "/account");
}

TEST(McpServeTotp, ReplacingTheFactorAsksForThePasswordAndKeepsTheSignInsAge) {
  Enrolled e;
  auto& [s, c, a, pool, id] = e;
  // A cookie of a sign-in 29 days old, as a copy of it would be.
  const auto signer = gantry::web::decode_session_key("MARROW_SESSION_KEY", vorn::testing::kSessionKey);
  const std::int64_t issued = gantry::db::now_unix() - 29 * 24 * 3600;
  const auto epoch = gantry::db::get_account_by_id(pool, id)->session_epoch;
  const Headers old = {
      {"Cookie", "gantry_session=" + *gantry::web::BrowserSession{std::nullopt, id, epoch, std::nullopt, issued}
                                          .seal(signer)}};
  auto page = c.get("/totp/enrol", old);
  EXPECT_NE(page.body.find("name=\"current_password\""), std::string::npos) << page.body;
  const auto next = secret_on(page);
  const std::string form = enrolment_on(page);
  for (const std::string& body :
       {"code=" + code(next, 1) + form, "current_password=guess+one+two&code=" + code(next, 1) + form}) {
    auto refused = post(c, "/totp/enrol", body, old);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_NE(refused.body.find("Enter your current password to replace your authenticator."), std::string::npos);
    EXPECT_EQ(refused.header("Set-Cookie"), "");
  }
  // The guess counts as a failed sign-in step; the form without the field
  // counts nothing.
  EXPECT_EQ(gantry::db::get_account_by_id(pool, id)->signin_failures, 1);
  auto replaced = post(c, "/totp/enrol", "current_password=correct+horse+battery&code=" + code(next, 1) + form, old);
  ASSERT_EQ(replaced.status, 200) << replaced.body;
  const auto codes = codes_on(replaced);
  EXPECT_EQ(codes.size(), 10u);
  const std::string set = vorn::testing::cookie_set_by(replaced);
  const auto session = gantry::web::BrowserSession::open(signer, set.substr(set.find('=') + 1));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->issued_at, issued) << "enrolling again does not renew the sign-in";
  EXPECT_EQ(session->account_id, id);
  // The old codes went with the old secret.
  EXPECT_EQ(post(c, "/totp/verify", "code=" + a.codes[0], a.login()).status, 401);
  EXPECT_EQ(post(c, "/totp/verify", "code=" + codes[0], a.login()).header("Location"), "/account");
}

TEST(McpServeTotp, ABrowserThatSignedInPassesBothStepsWhileStrangersAreHeldBack) {
  Enrolled e;
  auto& [s, c, a, pool, id] = e;
  auto first = post(c, "/totp/verify", "code=" + a.codes[0], a.login());
  ASSERT_EQ(first.header("Location"), "/account");
  const std::string device = vorn::testing::cookie_named(first, "gantry_device");
  ASSERT_NE(device, "");
  const Headers before = a.login();
  const std::int64_t far = gantry::db::now_unix_ms() + 3'600'000;
  for (int i = 0; i < 10; ++i) {
    (void)gantry::db::claim_signin_attempt(pool, id, far);
    gantry::db::record_signin_failure(pool, id, far);
  }
  const std::string body = "email=ann%40example.com&password=correct+horse+battery";
  EXPECT_EQ(post(c, "/login", body).status, 429);
  auto pending = post(c, "/login", body, {{"Cookie", device}});
  ASSERT_EQ(pending.header("Location"), "/totp/verify") << pending.body;
  // The second step is counted where the password was: a wrong code counts
  // apart too, and the right one signs in.
  EXPECT_EQ(post(c, "/totp/verify", "code=nonsense", cookie_of(pending)).status, 401);
  EXPECT_EQ(gantry::db::get_account_by_id(pool, id)->device_failures, 1);
  auto in = post(c, "/totp/verify", "code=" + code(a.secret, 1), cookie_of(pending));
  EXPECT_EQ(in.header("Location"), "/account") << in.body;
  EXPECT_NE(vorn::testing::cookie_named(in, "gantry_device"), "");
  const auto after = *gantry::db::get_account_by_id(pool, id);
  EXPECT_EQ(after.device_failures, 0);
  EXPECT_EQ(after.signin_failures, 5);
  // Signed in so, the password asked again is counted apart as well.
  auto renewed = post(c, "/account/recovery-codes", "current_password=correct+horse+battery", cookie_of(in));
  EXPECT_EQ(renewed.status, 200) << renewed.body;
  EXPECT_EQ(codes_on(renewed).size(), 10u);
  EXPECT_EQ(post(c, "/account/recovery-codes", "current_password=correct+horse+battery", a.session).status, 429);
  // Without the cookie, the second step of a password accepted before the
  // hold stays held back.
  EXPECT_EQ(post(c, "/totp/verify", "code=" + a.codes[1], before).status, 429);
}

TEST(McpServeTotp, RecoveryCodesAreStoredKeyedAndOldPlainOnesStillWork) {
  Enrolled e;
  auto& [s, c, a, pool, id] = e;
  // A copy of the database does not give the shown codes back by hashing.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(s.service.dir.file("data/marrow.db").c_str(), &db), SQLITE_OK);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(db, sqlite3_close);
  sqlite3_busy_timeout(db, 20'000);
  std::vector<std::string> stored;
  sqlite3_exec(
      db, "SELECT code_hash FROM account_recovery_codes",
      [](void* out, int, char** row, char**) {
        static_cast<std::vector<std::string>*>(out)->push_back(row[0]);
        return 0;
      },
      &stored, nullptr);
  ASSERT_EQ(stored.size(), 10u);
  for (const auto& shown : a.codes)
    EXPECT_EQ(std::find(stored.begin(), stored.end(), gantry::crypto::sha256_hex(shown)), stored.end()) << shown;
  // A code stored as plain SHA-256 by an older version works once.
  const std::string old_row = "INSERT INTO account_recovery_codes (account_id, code_hash, created_at) VALUES (" +
                              std::to_string(id) + ", '" + gantry::crypto::sha256_hex("OldCode1") + "', 1)";
  ASSERT_EQ(sqlite3_exec(db, old_row.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  EXPECT_EQ(post(c, "/totp/verify", "code=+OldCode1+", a.login()).header("Location"), "/account");
  EXPECT_EQ(post(c, "/totp/verify", "code=OldCode1", a.login()).status, 401);
  EXPECT_EQ(post(c, "/totp/verify", "code=" + a.codes[3], a.login()).header("Location"), "/account");
  EXPECT_EQ(gantry::db::count_unused_recovery_codes(pool, id), 9);
}

// A cookie for the account signed in `age` seconds ago, as a copy of it would be.
Headers signed_in_ago(const gantry::db::Pool& pool, std::int64_t id, std::int64_t age) {
  const auto signer = gantry::web::decode_session_key("MARROW_SESSION_KEY", vorn::testing::kSessionKey);
  const auto epoch = gantry::db::get_account_by_id(pool, id)->session_epoch;
  const gantry::web::BrowserSession session{std::nullopt, id, epoch, std::nullopt, gantry::db::now_unix() - age};
  return {{"Cookie", "gantry_session=" + *session.seal(signer)}};
}

TEST(McpServeTotp, OpeningTheEnrolmentPageStoresNothing) {
  RunningService s;
  RawClient c(s.port());
  const auto pool = vorn::testing::store_of(s);
  const auto sign_up = [&](const std::string& email) {
    return cookie_of(post(c, "/signup", vorn::testing::form({{"email", email}, {"password", kPassword},
                                                             {"password_confirm", kPassword}})));
  };
  const Headers ann = sign_up("ann@example.com"), bob = sign_up("bob@example.com");
  const auto row = [&] { return *gantry::db::get_account_by_email(pool, "ann@example.com"); };
  auto page = c.get("/totp/enrol", ann);
  const auto before = row();
  // A link or an image from another site opens the page again, twice.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(c.get("/totp/enrol", ann).status, 200);
  const auto after = row();
  EXPECT_EQ(after.totp_secret_enc, before.totp_secret_enc);
  EXPECT_EQ(after.totp_staged_secret_enc, before.totp_staged_secret_enc);
  EXPECT_EQ(after.totp_enrolled_at, before.totp_enrolled_at);
  EXPECT_EQ(after.totp_last_step, before.totp_last_step);
  // Another account's form, an altered one and none at all confirm nothing.
  const std::string secret_code = code(secret_on(page));
  std::string altered = enrolment_on(page);
  altered.back() = altered.back() == 'A' ? 'B' : 'A';
  for (const std::string& form : {enrolment_on(c.get("/totp/enrol", bob)), altered, std::string()}) {
    auto refused = post(c, "/totp/enrol", "code=" + secret_code + form, ann);
    EXPECT_EQ(refused.status, 302) << form;
    EXPECT_EQ(refused.header("Location"), "/totp/enrol");
  }
  EXPECT_FALSE(row().totp_enrolled_at);
  // The owner's code for the page first shown still completes the enrolment.
  auto done = post(c, "/totp/enrol", "code=" + secret_code + enrolment_on(page), ann);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(codes_on(done).size(), 10u);
  EXPECT_TRUE(row().totp_enrolled_at);
}

TEST(McpServeTotp, AFirstFactorAsksForThePasswordOnceTheSignInIsNotRecent) {
  RunningService s;
  RawClient c(s.port());
  ASSERT_EQ(post(c, "/signup", "email=ann%40example.com&password=correct+horse+battery&password_confirm=correct+horse+"
                               "battery")
                .status,
            302);
  const auto pool = vorn::testing::store_of(s);
  const std::int64_t id = gantry::db::get_account_by_email(pool, "ann@example.com")->id;
  // Within 10 minutes of the password, as right after sign-up or sign-in.
  EXPECT_FALSE(asks_password(c.get("/totp/enrol", signed_in_ago(pool, id, 9 * 60))));

  const Headers old = signed_in_ago(pool, id, 11 * 60);
  auto page = c.get("/totp/enrol", old);
  EXPECT_TRUE(asks_password(page)) << page.body;
  const auto secret = secret_on(page);
  const std::string form = enrolment_on(page);
  const auto refused_without_password = [&](const Headers& cookie, const std::string& body) {
    auto refused = post(c, "/totp/enrol", body, cookie);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_NE(refused.body.find("Enter your current password to turn on two-factor authentication."),
              std::string::npos)
        << refused.body;
    EXPECT_TRUE(codes_on(refused).empty());
    EXPECT_EQ(refused.header("Set-Cookie"), "");
  };
  for (const std::string& body :
       {"code=" + code(secret) + form, "current_password=guess+one+two&code=" + code(secret) + form})
    refused_without_password(old, body);
  EXPECT_FALSE(gantry::db::get_account_by_id(pool, id)->totp_enrolled_at);
  // The guess counts like sign-in; a form without the field counts nothing.
  EXPECT_EQ(gantry::db::get_account_by_id(pool, id)->signin_failures, 1);
  auto done = post(c, "/totp/enrol", "current_password=correct+horse+battery&code=" + code(secret) + form, old);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(codes_on(done).size(), 10u);

  // After an administrator's reset the account has no factor again: a cookie
  // of any age past the 10 minutes still needs the password.
  gantry::db::reset_totp(pool, id);
  const Headers older = signed_in_ago(pool, id, 29 * 24 * 3600);
  auto again = c.get("/totp/enrol", older);
  EXPECT_TRUE(asks_password(again));
  refused_without_password(older, "code=" + code(secret_on(again), 1) + enrolment_on(again));
  // An empty one counts.
  refused_without_password(older, "current_password=&code=" + code(secret_on(again), 1) + enrolment_on(again));
  EXPECT_EQ(gantry::db::get_account_by_id(pool, id)->signin_failures, 2);
  // Three more failures from elsewhere hold the account back: the right
  // password is not checked either.
  const std::int64_t far = gantry::db::now_unix_ms() + 600'000;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(gantry::db::claim_signin_attempt(pool, id, far).allowed);
    gantry::db::record_signin_failure(pool, id, far);
  }
  auto held = post(c, "/totp/enrol",
                   "current_password=correct+horse+battery&code=" + code(secret_on(again), 1) + enrolment_on(again),
                   older);
  EXPECT_EQ(held.status, 429);
  EXPECT_NE(held.body.find("Too many failed sign-in attempts for this account. Try again in "), std::string::npos);
  EXPECT_GT(std::stoi(held.header("Retry-After")), 600);
  EXPECT_FALSE(gantry::db::get_account_by_id(pool, id)->totp_enrolled_at);
}

}  // namespace
