// The YouTrack instance page of `vorn mcp serve` over real HTTP, against the
// fake YouTrack: save and the connection check, test, remove, the form
// refusals, and the stored row with its sealed token.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_youtrack.hpp"
#include "fake_youtrack_silence.hpp"
#include "gantry/crypto.hpp"
#include "gantry/db.hpp"
#include "gantry/instances.hpp"
#include "gantry/store.hpp"
#include "gantry/web/session.hpp"
#include "mcp_serve_env.hpp"
#include "ports.hpp"
#include "raw_client.hpp"
#include "raw_stream.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::FakeYouTrack;
using vorn::testing::form;
using vorn::testing::RawClient;
using vorn::testing::RawReply;
using vorn::testing::Response;
using vorn::testing::RunningService;
using Headers = std::vector<std::pair<std::string, std::string>>;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Shared by every sign-up in this file, so a later save that must re-enter the password can send
// this same value to prove it.
const std::string kPassword = "correct horse battery";
const std::string kRejected =
    "YouTrack rejected this token. Mint a fresh permanent token in YouTrack under Profile -&gt; Account Security "
    "-&gt; Tokens, give it the YouTrack scope, and paste it here.";
const std::string kBadUrl = "Enter the full YouTrack base URL, e.g. https://example.youtrack.cloud.";

// Builds the refusal shown when the base URL answers but not as expected; the URL is part of the
// text, so a case with another target needs its own message.
std::string not_youtrack(const std::string& base_url) {
  return base_url +
         " responded, but not like a YouTrack instance. Check the base URL points at YouTrack, for example "
         "https://example.youtrack.cloud.";
}

// The three helpers below match text inside a reply body; the two wrappers give the exact markup
// of an error or notice paragraph, so a match proves which kind of paragraph the page used.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
std::string error_paragraph(const std::string& text) { return "<p class=\"error\">" + text + "</p>"; }
std::string notice_paragraph(const std::string& text) { return "<p class=\"primary\">" + text + "</p>"; }

// Bundles one running service, one client, one fake server and a second pool on the service's own
// database file, so a test can drive the pages over HTTP and then read the rows they wrote.
struct Site {
  // Extra environment entries go straight to the service, for example a log level, so one test can
  // read trace output from the process.
  explicit Site(std::map<std::string, std::optional<std::string>> extra = {}) : s(std::move(extra)) {}
  RunningService s;
  RawClient c{s.port()};
  FakeYouTrack yt;
  // Opened by the test itself on the file under the service's data directory; it reads the same
  // rows the service writes, and writing through it changes what the pages will later see.
  gantry::db::Pool pool = gantry::db::open_with("sqlite://" + s.service.dir.file("data/marrow.db"),
                                                gantry::instances::instance_migrations());

  // Signs up over HTTP and returns the session cookie from the reply as a header list ready to
  // pass to save and post.
  Headers sign_up(const std::string& email) {
    auto r = vorn::testing::post_form(
        c, "/signup", form({{"email", email}, {"password", kPassword}, {"password_confirm", kPassword}}));
    EXPECT_EQ(r.status, 302) << r.body;
    return {{"Cookie", vorn::testing::cookie_set_by(r)}};
  }
  // value() throws when no account has the address, so this is only called after sign_up
  // succeeded.
  std::int64_t account_id(const std::string& email) {
    return gantry::db::get_account_by_email(pool, email).value().id;
  }
  RawReply save(const Headers& session, const Fields& fields) {
    return vorn::testing::post_form(c, "/instance", form(fields), session);
  }
  // Posts an empty form, which the test and remove actions take; an empty body still passes
  // through the same session and origin checks as a save.
  RawReply post(const std::string& path, const Headers& session) {
    return vorn::testing::post_form(c, path, "", session);
  }
  std::optional<gantry::instances::YouTrackInstance> row(std::int64_t account) {
    return gantry::instances::get_youtrack_instance(pool, account);
  }
};

// Opens a stored token with the same master key the service was started with, so the test can
// compare the plaintext without trusting the page.
std::string opened(const gantry::instances::YouTrackInstance& row) {
  const auto crypto = gantry::crypto::decode_master_key("MARROW_MASTER_KEY", vorn::testing::kMasterKey);
  return crypto.decrypt(row.token_enc).expose();
}

// Every instance route, and a forged cookie, gets a redirect to sign-in with no Set-Cookie, so a
// signed-out browser is never handed a session.
TEST(McpServeInstance, SignedOutBrowsersAreSentToSignIn) {
  Site site;
  const Fields good = {{"base_url", site.yt.base_url()}, {"token", "tok"}};
  const std::vector<RawReply> replies = {site.c.get("/instance"), site.save({}, good), site.post("/instance/test", {}),
                                         site.post("/instance/remove", {}),
                                         site.c.get("/instance", {{"Cookie", "gantry_session=forged"}})};
  for (const auto& r : replies) {
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.header("Location"), "/login");
    EXPECT_EQ(r.header("Set-Cookie"), "");
  }
  // The body is read first: a malformed one is refused before the session matters.
  EXPECT_EQ(vorn::testing::post_form(site.c, "/instance", "base_url=x").status, 422);
  // None of these requests ever reached the fake server, so no connection check ran for a
  // signed-out browser.
  EXPECT_TRUE(site.yt.requests().empty());
}

TEST(McpServeInstance, SaveChecksTheTokenAndStoresItSealed) {
  // Trace logging is on so the final log check covers the most verbose output the service can
  // write.
  Site site(std::map<std::string, std::optional<std::string>>{{"VORN_LOG", "trace"}});
  const Headers ann = site.sign_up("ann@example.com");
  const std::int64_t id = site.account_id("ann@example.com");
  const std::string url = site.yt.base_url();

  auto empty = site.c.get("/instance", ann);
  EXPECT_EQ(empty.status, 200);
  EXPECT_TRUE(has(empty.body, "This account has no YouTrack instance yet")) << empty.body;
  EXPECT_TRUE(has(empty.body, "placeholder=\"https://example.youtrack.cloud\""));
  EXPECT_FALSE(has(empty.body, "/instance/test"));

  site.yt.require_token("secret-token-1");
  site.yt.on_json("GET", "/api/users/me", {{"id", "1-1"}, {"login", "ann"}, {"fullName", "Ann A"}});
  // Spaces around the URL and token and the extra trailing slashes are trimmed: the row later
  // holds exactly url, and the fake server only accepts the trimmed token.
  auto saved = site.save(ann, {{"base_url", "  " + url + "// "}, {"token", " secret-token-1 "}, {"label", " work "}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_TRUE(has(saved.body, notice_paragraph("Saved and connected as ann (Ann A).")));
  EXPECT_TRUE(has(saved.body, "This account calls <code>" + url + "</code> (connection verified)."));
  EXPECT_TRUE(has(saved.body, "name=\"label\" value=\"work\""));
  EXPECT_FALSE(has(saved.body, "secret-token-1"));
  EXPECT_TRUE(has(saved.body, "action=\"/instance/test\""));
  // Saving made exactly one request, the connection check, whose target and Accept header are
  // checked next.
  ASSERT_EQ(site.yt.requests().size(), 1u);
  const auto probe = site.yt.requests()[0];
  EXPECT_EQ(probe.target, "/api/users/me?fields=id,login,fullName,email,banned");
  EXPECT_EQ(probe.header("Accept"), "application/json");

  auto row = site.row(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->base_url, url);
  EXPECT_EQ(row->label, "work");
  EXPECT_EQ(opened(*row), "secret-token-1");
  // Reading the sealed bytes as text must not reveal the token.
  EXPECT_EQ(std::string(row->token_enc.begin(), row->token_enc.end()).find("secret-token-1"), std::string::npos);
  // The plaintext is the 14 characters of the token, so the sealed value is 24 + 14 + 16 = 54
  // bytes: sealing adds a fixed 40.
  EXPECT_EQ(row->token_enc.size(), 24u + 14u + 16u);  // nonce, ciphertext, tag
  EXPECT_TRUE(row->verified_at);
  // A first save sets both times to the same value; the later resave checks that created_at is
  // kept.
  EXPECT_EQ(row->created_at, row->updated_at);
  const std::int64_t created = row->created_at;

  // Test again: a user without a full name is shown by login alone.
  site.yt.on_json("GET", "/api/users/me", {{"login", "ann"}, {"fullName", nullptr}});
  // The test action reuses the stored token, which reaches the fake server as a Bearer header.
  auto tested = site.post("/instance/test", ann);
  EXPECT_EQ(tested.status, 200);
  EXPECT_TRUE(has(tested.body, notice_paragraph("Connected as ann."))) << tested.body;
  EXPECT_EQ(site.yt.requests().back().header("Authorization"), "Bearer secret-token-1");

  // A failed test leaves the verification as it was.
  site.yt.on("GET", "/api/users/me", Response::error(403, "Forbidden"));
  auto refused = site.post("/instance/test", ann);
  EXPECT_EQ(refused.status, 200);
  EXPECT_TRUE(has(refused.body, error_paragraph(kRejected))) << refused.body;
  // A rejected test keeps verified_at set; only a new save clears it.
  EXPECT_TRUE(site.row(id)->verified_at);

  // Saving over a verified row makes it unverified; a bad token is stored anyway.
  auto resaved = site.save(ann, {{"base_url", url}, {"token", "other-token"}, {"label", "   "}});
  EXPECT_EQ(resaved.status, 200);
  EXPECT_TRUE(has(resaved.body, error_paragraph(kRejected)));
  EXPECT_TRUE(has(resaved.body, "(not yet verified)."));
  EXPECT_TRUE(has(resaved.body, "name=\"label\" value=\"\""));
  row = site.row(id);
  EXPECT_FALSE(row->verified_at);
  EXPECT_EQ(row->label, std::nullopt);
  EXPECT_EQ(opened(*row), "other-token");
  // The resave updated the row in place, keeping the creation time taken on the first save.
  EXPECT_EQ(row->created_at, created);

  // A query or fragment may carry a secret: stored as given, never logged.
  const std::string with_query = url + "/?key=query-secret#frag-secret";
  EXPECT_EQ(site.save(ann, {{"base_url", with_query}, {"token", "other-token"}}).status, 200);
  // The base URL is kept with its query and fragment; the log check at the end proves neither part
  // was written out.
  EXPECT_EQ(site.row(id)->base_url, with_query);

  // Remove, then remove and test with nothing stored.
  for (const std::string path : {"/instance/remove", "/instance/remove", "/instance/test"}) {
    auto r = site.post(path, ann);
    EXPECT_EQ(r.status, 302) << path;
    EXPECT_EQ(r.header("Location"), "/instance");
  }
  // After the first remove the row is gone; the second remove and the test then find nothing and
  // still redirect without error.
  EXPECT_FALSE(site.row(id));
  EXPECT_TRUE(has(site.c.get("/instance", ann).body, "This account has no YouTrack instance yet"));

  // Neither token ever reaches the log.
  site.s.process->signal(SIGINT);
  const auto ended = site.s.process->wait();
  EXPECT_TRUE(has(ended.err, "youtrack instance stored for account")) << ended.err;
  EXPECT_TRUE(has(ended.err, "youtrack instance removed for account"));
  EXPECT_FALSE(has(ended.err, "secret-token-1"));
  EXPECT_FALSE(has(ended.err, "other-token"));
  EXPECT_FALSE(has(ended.err, "query-secret"));
  EXPECT_FALSE(has(ended.err, "frag-secret"));
}

// Every failed check still stores the row, unverified; only the message and the number of requests
// to the fake server differ by case.
TEST(McpServeInstance, EachKindOfFailedCheck) {
  Site site;
  const Headers ann = site.sign_up("ann@example.com");
  const std::int64_t id = site.account_id("ann@example.com");
  const std::string url = site.yt.base_url();
  // A port nothing listens on, so the save meets a refused connection and the fake server gets no
  // request at all.
  const std::string closed = "http://127.0.0.1:" + std::to_string(vorn::testing::free_port());
  const struct {
    std::string name;
    std::optional<Response> answer;  // none: nothing listens at the URL
    std::string message;
    std::size_t attempts;
  } cases[] = {
      {"401", Response::error(401, "Unauthorized"), kRejected, 1},
      {"403", Response::error(403, "Forbidden"), kRejected, 1},
      {"404", Response::error(404, "Not Found"), not_youtrack(url), 1},
      {"5xx after three attempts", Response::error(502, "Bad Gateway"), not_youtrack(url), 3},
      {"HTML page", Response::text("<html><body>Sign in</body></html>", "text/html"), not_youtrack(url), 1},
      {"not JSON", Response::text("ok"), not_youtrack(url), 1},
      {"JSON without a login", Response::json({{"id", "1-1"}, {"fullName", "Ann"}}), not_youtrack(url), 1},
      {"JSON array", Response::json(vorn::testing::Json::array()), not_youtrack(url), 1},
      {"connection refused", std::nullopt, "Could not reach " + closed +
                                               ". Check the base URL and that the host is reachable.", 0},
  };
  // Requests are cleared first so attempts counts only this save; a 502 is tried three times in
  // all, every other answer once.
  for (const auto& k : cases) {
    site.yt.clear_requests();
    if (k.answer) site.yt.on("GET", "/api/users/me", *k.answer);
    // The closed-port case saves the unreachable URL, and the row must then hold that URL instead.
    const std::string target = k.answer ? url : closed;
    auto r = site.save(ann, {{"base_url", target}, {"token", "tok"}});
    EXPECT_EQ(r.status, 200) << k.name;
    EXPECT_TRUE(has(r.body, error_paragraph(k.message))) << k.name << "\n" << r.body;
    EXPECT_TRUE(has(r.body, "This account calls <code>" + target + "</code> (not yet verified).")) << k.name;
    EXPECT_EQ(site.yt.requests().size(), k.attempts) << k.name;
    const auto row = site.row(id);
    ASSERT_TRUE(row) << k.name;
    EXPECT_EQ(row->base_url, target);
    EXPECT_FALSE(row->verified_at) << k.name;
  }
}

// Bad input is refused with 400 and nothing stored; a malformed body, a wrong content type and a
// cross-site post are stopped earlier with 422, 415 and 403.
TEST(McpServeInstance, FormRefusals) {
  Site site;
  const Headers ann = site.sign_up("ann@example.com");
  const std::int64_t id = site.account_id("ann@example.com");
  const std::string url = site.yt.base_url();
  const struct {
    std::string base_url, token, message;
  } refusals[] = {
      {"yt.example.com", "tok", kBadUrl},
      {"  ", "tok", kBadUrl},
      {"///", "tok", kBadUrl},
      {"localhost:8080", "tok", kBadUrl},
      {"file:///etc/passwd", "tok", kBadUrl},
      {"ftp://yt.example.com", "tok", kBadUrl},
      {"yt.example.com", "   ", kBadUrl},
      {url, " \t ", "A permanent YouTrack API token is required."},
      {url, "", "A permanent YouTrack API token is required."},
  };
  // Every case also sends a label, so the check that typed is absent proves none of the typed
  // values are echoed back.
  for (const auto& r : refusals) {
    auto reply = site.save(ann, {{"base_url", r.base_url}, {"token", r.token}, {"label", "typed"}});
    EXPECT_EQ(reply.status, 400) << r.base_url;
    EXPECT_TRUE(has(reply.body, error_paragraph(r.message))) << r.base_url << "\n" << reply.body;
    EXPECT_TRUE(has(reply.body, "name=\"base_url\" value=\"\"")) << "what was typed is not written back";
    EXPECT_FALSE(has(reply.body, "typed"));
  }
  // None of the refused forms stored a row.
  EXPECT_FALSE(site.row(id));

  // With a row stored, a refused form shows the stored values.
  site.yt.on_json("GET", "/api/users/me", {{"login", "ann"}});
  // With a verified row stored, a refused form shows the stored URL and label instead of what was
  // typed, and leaves the row verified.
  ASSERT_EQ(site.save(ann, {{"base_url", url}, {"token", "tok"}, {"label", "work"}}).status, 200);
  auto again = site.save(ann, {{"base_url", "nowhere"}, {"token", "tok"}, {"label", "typed"}});
  EXPECT_EQ(again.status, 400);
  EXPECT_TRUE(has(again.body, "name=\"base_url\" value=\"" + url + "\""));
  EXPECT_TRUE(has(again.body, "name=\"label\" value=\"work\""));
  EXPECT_TRUE(site.row(id)->verified_at) << "a refused form changes nothing";
  site.yt.clear_requests();

  const std::string good = "base_url=" + url + "&token=t";
  // A missing field or a field sent twice fails form decoding itself, giving 422 before any check
  // runs.
  for (const std::string& body : {std::string("base_url=x"), std::string("token=t"), good + "&token=u",
                                  good + "&label=a&label=b"}) {
    auto r = vorn::testing::post_form(site.c, "/instance", body, ann);
    EXPECT_EQ(r.status, 422) << body;
    EXPECT_TRUE(r.body.starts_with("Failed to deserialize form body")) << r.body;
  }
  // Only form bodies are taken; JSON is refused with 415 even with a valid session.
  auto json = site.c.send("POST", "/instance", "{}", {{"Content-Type", "application/json"}, ann[0]});
  EXPECT_EQ(json.status, 415);
  // Cross-site posts are refused before they reach the page.
  for (const Headers& extra : {Headers{{"Origin", "https://evil.example"}}, Headers{{"Sec-Fetch-Site", "cross-site"}}}) {
    Headers h = ann;
    h.insert(h.end(), extra.begin(), extra.end());
    EXPECT_EQ(site.save(h, {{"base_url", "http://127.0.0.1:1"}, {"token", "t"}}).status, 403);
    EXPECT_EQ(site.post("/instance/remove", h).status, 403);
  }
  // After all these refusals the stored URL is unchanged and no check reached the fake server.
  EXPECT_EQ(site.row(id)->base_url, url);
  EXPECT_TRUE(site.yt.requests().empty());
}

// A stored token that cannot be opened gives a bare 500, and the log names which step failed.
TEST(McpServeInstance, AStoredTokenThatDoesNotOpenIsAnInternalError) {
  Site site;
  const Headers ann = site.sign_up("ann@example.com");
  const std::int64_t id = site.account_id("ann@example.com");
  const auto crypto = gantry::crypto::decode_master_key("MARROW_MASTER_KEY", vorn::testing::kMasterKey);
  const struct {
    gantry::Bytes sealed;
    std::string context;
  } cases[] = {
      {gantry::Bytes(40, 7), "decrypting the stored YouTrack token"},
      {crypto.encrypt(std::string("\xff\xfe token")), "decoding the stored YouTrack token"},
  };
  for (const auto& k : cases) {
    // Each case overwrites the account's row directly through the test's pool, bypassing the save
    // page and its check.
    gantry::instances::upsert_youtrack_instance(site.pool, id, site.yt.base_url(), k.sealed, std::nullopt, 1);
    auto r = site.post("/instance/test", ann);
    EXPECT_EQ(r.status, 500) << k.context;
    EXPECT_TRUE(has(r.body, "Internal Server Error"));
  }
  // Neither broken token was sent anywhere: the failure happens before any request.
  EXPECT_TRUE(site.yt.requests().empty());
  site.s.process->signal(SIGINT);
  const auto ended = site.s.process->wait();
  for (const auto& k : cases) EXPECT_TRUE(has(ended.err, k.context)) << ended.err;
}

// Rows are per account: the second account sees none and its remove leaves the first account's row
// in place.
TEST(McpServeInstance, EachAccountHasItsOwnInstance) {
  Site site;
  const Headers ann = site.sign_up("ann@example.com");
  const Headers bob = site.sign_up("bob@example.com");
  site.yt.on_json("GET", "/api/users/me", {{"login", "someone"}});
  ASSERT_EQ(site.save(ann, {{"base_url", site.yt.base_url()}, {"token", "ann-token"}}).status, 200);
  EXPECT_TRUE(has(site.c.get("/instance", bob).body, "This account has no YouTrack instance yet"));
  EXPECT_EQ(site.post("/instance/remove", bob).status, 302);
  EXPECT_TRUE(site.row(site.account_id("ann@example.com")));
  // The account page shows the connection.
  EXPECT_TRUE(has(site.c.get("/account", ann).body, "<strong>Connected.</strong>"));
}

// A probe that never gets an answer occupies one of the account's shares; past its limit further
// saves are refused at once, while another account is still served.
TEST(McpServeInstance, ProbesOfAHostThatNeverAnswersHoldUpNoOtherAccountAndThoseBeyondTheSharesAreRefused) {
  Site site;
  FakeYouTrack dead;
  // This fake server takes each request and never replies, so a probe sent to it stays open.
  dead.on_handler("GET", "/api/users/me", [](const auto&) { return vorn::testing::no_answer(); });
  site.yt.on_json("GET", "/api/users/me", {{"id", "1-2"}, {"login", "bob"}, {"fullName", "Bob B"}});
  const Headers ann = site.sign_up("ann@example.com");
  const Headers bob = site.sign_up("bob@example.com");

  // More saves at once than there ever were probe threads (16), all from
  // one account, each on its own connection.
  const std::string body = form({{"base_url", dead.base_url()}, {"token", "tok"}});
  std::vector<std::unique_ptr<vorn::testing::RawStream>> held;
  // Seventeen raw streams each send a full save with the first account's cookie and close after
  // the reply.
  for (int i = 0; i < 17; ++i)
    held.push_back(std::make_unique<vorn::testing::RawStream>(
        site.s.port(), "POST /instance HTTP/1.1\r\nHost: localhost\r\nCookie: " + ann[0].second +
                           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body));
  // Waits up to 600 x 50 ms = 30 s for exactly two probes to reach the dead server.
  for (int i = 0; i < 600 && dead.requests().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(dead.requests().size(), 2u);
  // Two more wait; the rest are answered at once and free their connections.
  int refused = 0;
  std::vector<bool> answered(held.size(), false);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // With 2 probes running and 2 waiting, the other 17 - 4 = 13 saves should be refused with 429;
  // the loop stops at 13 or after 10 s.
  while (refused < 13 && std::chrono::steady_clock::now() < until) {
    for (std::size_t i = 0; i < held.size(); ++i) {
      auto& save = held[i];
      if (answered[i] || !save->read_to_end(std::chrono::milliseconds(5))) continue;
      answered[i] = true;
      EXPECT_TRUE(save->received().starts_with("HTTP/1.1 429")) << save->received();
      EXPECT_TRUE(has(save->received(), "Retry-After: 30\r\n")) << save->received();
      EXPECT_TRUE(has(save->received(), error_paragraph("4 connection tests of this account are running or waiting; "
                                                        "try again once they have finished.")))
          << save->received();
      ++refused;
    }
  }
  EXPECT_EQ(refused, 13);
  // The four saves not refused get no reply within 50 ms, so they are still held and not answered
  // late.
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (answered[i]) continue;
    EXPECT_FALSE(held[i]->read_to_end(std::chrono::milliseconds(50))) << held[i]->received();
  }

  // The second account's save still runs its own check at once despite the first account's held
  // probes.
  auto saved = site.save(bob, {{"base_url", site.yt.base_url()}, {"token", "tok"}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_TRUE(has(saved.body, notice_paragraph("Saved and connected as bob (Bob B).")));
  // Still only the two probes the account may have under way, neither of
  // them timed out and retried yet.
  EXPECT_EQ(dead.requests().size(), 2u);
}

// Changing the base URL or token with an old session needs the current password; a label alone
// does not, and wrong passwords count toward the account's back-off.
TEST(McpServeInstance, AnotherBaseUrlOrTokenAsksForARecentPassword) {
  Site site;
  FakeYouTrack other;
  for (FakeYouTrack* yt : {&site.yt, &other}) yt->on_json("GET", "/api/users/me", {{"id", "1-1"}, {"login", "ann"}});
  const Headers fresh = site.sign_up("ann@example.com");
  const std::int64_t id = site.account_id("ann@example.com");
  const std::string url = site.yt.base_url();
  // Right after sign-up (or sign-in) the password was just entered.
  EXPECT_FALSE(has(site.c.get("/instance", fresh).body, "name=\"current_password\""));
  ASSERT_EQ(site.save(fresh, {{"base_url", url}, {"token", "tok-1"}}).status, 200);

  // A copy of the cookie of a sign-in 11 minutes ago.
  const auto signer = gantry::web::decode_session_key("MARROW_SESSION_KEY", vorn::testing::kSessionKey);
  // The sealed session uses the account's stored epoch and a sign-in time 11 minutes back, so only
  // its age differs from a fresh one.
  const auto epoch = gantry::db::get_account_by_id(site.pool, id)->session_epoch;
  const Headers old = {
      {"Cookie", "gantry_session=" + *gantry::web::BrowserSession{std::nullopt, id, epoch, std::nullopt,
                                                                  gantry::db::now_unix() - 11 * 60}
                                          .seal(signer)}};
  EXPECT_TRUE(has(site.c.get("/instance", old).body, "name=\"current_password\""));
  // The same base URL and token: a new label needs no password.
  ASSERT_EQ(site.save(old, {{"base_url", url + "/"}, {"token", "tok-1"}, {"label", "home"}}).status, 200);
  EXPECT_EQ(site.row(id)->label, "home");

  const std::string refusal = error_paragraph("Enter your current password to change the base URL or the token.");
  const std::vector<Fields> moves = {
      {{"base_url", other.base_url()}, {"token", "tok-1"}},
      {{"base_url", url}, {"token", "tok-2"}},
      {{"base_url", other.base_url()}, {"token", "tok-2"}, {"current_password", "guess"}},
      {{"base_url", other.base_url()}, {"token", "tok-2"}, {"current_password", ""}}};
  // Each move is refused and the stored URL and token stay the first ones; only the last two send
  // a password field.
  for (const auto& fields : moves) {
    auto refused = site.save(old, fields);
    EXPECT_EQ(refused.status, 400) << fields[0].second << " " << fields[1].second;
    EXPECT_TRUE(has(refused.body, refusal)) << refused.body;
    EXPECT_EQ(site.row(id)->base_url, url);
    EXPECT_EQ(opened(*site.row(id)), "tok-1");
  }
  // A form sent without the field, as one shown while the sign-in was
  // recent, is asked again and counts nothing, however often.
  for (int i = 0; i < 5; ++i) {
    // The first move has no password field, so repeating it five times adds no failures.
    auto asked = site.save(old, moves[0]);
    EXPECT_EQ(asked.status, 400);
    EXPECT_TRUE(has(asked.body, "name=\"current_password\"")) << asked.body;
  }
  EXPECT_TRUE(other.requests().empty());
  // Only the two moves that sent a password field were counted: "guess" and the empty one make 2.
  EXPECT_EQ(gantry::db::get_account_by_id(site.pool, id)->signin_failures, 2) << "the passwords sent count";

  auto moved = site.save(old, {{"base_url", other.base_url()}, {"token", "tok-2"}, {"current_password", kPassword}});
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_TRUE(has(moved.body, notice_paragraph("Saved and connected as ann.")));
  EXPECT_EQ(site.row(id)->base_url, other.base_url());

  // Three more failures from elsewhere make five: held back, the right
  // password is not checked either.
  const std::int64_t far = gantry::db::now_unix_ms() + 600'000;
  // Three claimed and recorded failures on top of the 2 counted make five, which holds back the
  // account.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(gantry::db::claim_signin_attempt(site.pool, id, far).allowed);
    gantry::db::record_signin_failure(site.pool, id, far);
  }
  auto held = site.save(old, {{"base_url", url}, {"token", "tok-1"}, {"current_password", kPassword}});
  EXPECT_EQ(held.status, 429);
  EXPECT_TRUE(has(held.body, "Too many failed sign-in attempts for this account. Try again in ")) << held.body;
  // Under back-off even the right password is not checked; the wait reported is over 600 s, in
  // line with far.
  EXPECT_GT(std::stoi(held.header("Retry-After")), 600);
  // The held save changed nothing: the row still points at the second server.
  EXPECT_EQ(site.row(id)->base_url, other.base_url());
}

}  // namespace
