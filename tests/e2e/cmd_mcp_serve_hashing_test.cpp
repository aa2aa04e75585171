// Password hashing of `vorn mcp serve` under a flood from one client: each
// client's checks wait in a queue of their own, the clients served in turn,
// and past its bound a form is refused at once on its own page, unchecked
// and uncounted. The flooding client is 127.0.0.2.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gantry/crypto.hpp"
#include "gantry/db.hpp"
#include "gantry/store.hpp"
#include "gantry/totp.hpp"
#include "mcp_serve_env.hpp"
#include "raw_client.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::form;
using vorn::testing::post_form;
using vorn::testing::RawClient;
using vorn::testing::RawReply;
using vorn::testing::RunningService;
using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string kPassword = "correct horse battery";
constexpr const char* kFlooder = "127.0.0.2";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string signup_form(const std::string& email) {
  return form({{"email", email}, {"password", kPassword}, {"password_confirm", kPassword}});
}

// Forms with made-up addresses posted to `path` by the flooding client, more
// at once than it may have waiting, each sent again once it is answered
// (after a moment when refused).
class Flood {
 public:
  Flood(std::uint16_t port, std::string path, int in_flight) {
    for (int t = 0; t < in_flight; ++t)
      threads_.emplace_back([this, port, path, t] {
        std::optional<RawClient> c;
        for (int i = 0; !stop_; ++i) {
          try {
            if (!c) c.emplace(port, kFlooder);
            const std::string email = "flood" + std::to_string(t) + "-" + std::to_string(i) + "@example.com";
            const std::string body = path == "/login" ? form({{"email", email}, {"password", "made up"}})
                                                      : signup_form(email);
            RawReply r = post_form(*c, path, body);
            const bool checked = r.status == 401 || r.status == 302;
            {
              std::lock_guard lock(mutex_);
              if (checked) ++answered_;
              else if (++refused_, !refusal_) refusal_ = r;
              else if (r.status != refusal_->status) odd_ = r.status;
            }
            if (!checked) std::this_thread::sleep_for(std::chrono::milliseconds(path == "/login" ? 50 : 10));
          } catch (const std::exception&) {
            ++lost_;
            c.reset();  // a closed connection: a new one
          }
        }
      });
  }
  ~Flood() { stop(); }

  // Once the flooding client's first sign-in was refused.
  RawReply first_refusal() {
    for (int i = 0; i < 2400; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (refusal_) return *refusal_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "no sign-in of the flooding client was refused";
    return {};
  }
  void stop() {
    stop_ = true;
    for (auto& thread : threads_)
      if (thread.joinable()) thread.join();
  }
  int answered() {
    std::lock_guard lock(mutex_);
    return answered_;
  }
  int refused() {
    std::lock_guard lock(mutex_);
    return refused_;
  }
  int lost() const { return lost_; }
  std::optional<int> odd() {
    std::lock_guard lock(mutex_);
    return odd_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  int answered_ = 0;
  int refused_ = 0;
  std::atomic<int> lost_{0};  // sent, with no answer read
  std::optional<RawReply> refusal_;
  std::optional<int> odd_;  // neither 401 nor the refusal's status
  std::vector<std::thread> threads_;
};

TEST(McpServeHashing, AFloodFromOneClientIsRefusedAtOnceWhileAnotherClientStillSignsIn) {
  RunningService s;
  RawClient c(s.port());
  ASSERT_EQ(post_form(c, "/signup", signup_form("ann@example.com")).status, 302);
  Flood flood(s.port(), "/login", 24);
  const RawReply refused = flood.first_refusal();
  EXPECT_EQ(refused.status, 429);
  EXPECT_GE(std::stoi(refused.header("Retry-After").empty() ? "0" : refused.header("Retry-After")), 1);
  EXPECT_TRUE(has(refused.body, "Too many password checks from your network are waiting. Try again in "))
      << refused.body;
  EXPECT_TRUE(has(refused.body, "<form method=\"post\" action=\"/login\">")) << refused.body;

  // Another client is served in its turn: answered, and not refused.
  auto in = post_form(c, "/login", form({{"email", "ann@example.com"}, {"password", kPassword}}));
  EXPECT_EQ(in.status, 302) << in.body;
  EXPECT_EQ(in.header("Location"), "/account");
  EXPECT_EQ(post_form(c, "/login", form({{"email", "nobody@example.com"}, {"password", "x"}})).status, 401);
  EXPECT_EQ(post_form(c, "/signup", signup_form("bob@example.com")).status, 302);
  flood.stop();
  EXPECT_GT(flood.answered(), 0);
  EXPECT_EQ(flood.odd(), std::nullopt);
}

// The value that every paced sign-in step for an address without an account
// moves in the store.
std::int64_t pacing_value(const RunningService& s) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(s.service.dir.file("data/marrow.db").c_str(), &db), SQLITE_OK);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(db, sqlite3_close);
  sqlite3_busy_timeout(db, 20'000);
  std::int64_t value = -1;
  sqlite3_exec(
      db, "SELECT value FROM signin_pacing WHERE id = 1",
      [](void* out, int, char** row, char**) {
        *static_cast<std::int64_t*>(out) = std::stoll(row[0]);
        return 0;
      },
      &value, nullptr);
  return value;
}

TEST(McpServeHashing, ASignInRefusedForTheCrowdDoesNoStoreWorkAndAnotherClientIsAnswered) {
  RunningService s;
  RawClient c(s.port());
  ASSERT_EQ(post_form(c, "/signup", signup_form("ann@example.com")).status, 302);
  const std::int64_t before = pacing_value(s);
  ASSERT_GE(before, 0);
  Flood flood(s.port(), "/login", 24);
  (void)flood.first_refusal();
  for (int i = 0; i < 2400 && flood.refused() < 40; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  auto in = post_form(c, "/login", form({{"email", "ann@example.com"}, {"password", kPassword}}));
  EXPECT_EQ(in.status, 302) << in.body;
  EXPECT_EQ(in.header("Location"), "/account");
  flood.stop();
  EXPECT_EQ(flood.odd(), std::nullopt);
  EXPECT_GE(flood.refused(), 40);
  // Each checked sign-in without an account paces one claim (its first
  // failure is not counted); a refused one is turned away before the store.
  EXPECT_LE(pacing_value(s) - before, flood.answered() + flood.lost());
  EXPECT_GT(flood.answered(), 0);
}

TEST(McpServeHashing, ASignInThatMeetsABusyStoreWaitsItsTurnAndCountsTheWrongGuess) {
  RunningService s;
  RawClient c(s.port());
  ASSERT_EQ(post_form(c, "/signup", signup_form("ann@example.com")).status, 302);
  const auto store = vorn::testing::store_of(s);
  // Another writer holds the store longer than a brief burst would.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(s.service.dir.file("data/marrow.db").c_str(), &db), SQLITE_OK);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(db, sqlite3_close);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::optional<RawReply> reply;
  std::thread guess([&] { reply = post_form(c, "/login", form({{"email", "ann@example.com"}, {"password", "wrong"}})); });
  std::this_thread::sleep_for(std::chrono::seconds(6));
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  guess.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 401) << reply->body;
  EXPECT_EQ(gantry::db::get_account_by_email(store, "ann@example.com")->signin_failures, 1);
}

TEST(McpServeHashing, ARefusedPasswordStepIsAnsweredOnItsOwnPageAndDoesNotCount) {
  RunningService s;
  const auto store = vorn::testing::store_of(s);
  RawClient c(s.port(), kFlooder);
  const Headers session = {
      {"Cookie", vorn::testing::cookie_set_by(post_form(c, "/signup", signup_form("ann@example.com")))}};
  // A second factor, so that the recovery codes ask for the password again.
  const auto ann = [&] { return *gantry::db::get_account_by_email(store, "ann@example.com"); };
  const auto crypto = gantry::crypto::decode_master_key("K", vorn::testing::kMasterKey);
  const gantry::Bytes sealed = crypto.encrypt(gantry::totp::generate_secret());
  gantry::db::set_totp_secret(store, ann().id, sealed);
  gantry::db::complete_totp_enrolment(store, ann().id, sealed, 0);

  // Sign-ups: a refused one costs the store nothing, so the flood can keep
  // the client at its bound without holding up the store.
  Flood flood(s.port(), "/signup", 32);
  (void)flood.first_refusal();
  const struct {
    std::string path;
    std::string body;
    int checked;           // the status once the password was checked
    std::string page;      // what the refusal's page shows
    bool counts;           // a wrong password counts against the account
  } cases[] = {
      {"/login", form({{"email", "ann@example.com"}, {"password", "wrong guess"}}), 401,
       "action=\"/login\"", true},
      {"/login", form({{"email", "nobody@example.com"}, {"password", "wrong guess"}}), 401,
       "action=\"/login\"", false},
      {"/signup", "", 302, "action=\"/signup\"", false},
      {"/account/password",
       form({{"current_password", "wrong guess"}, {"new_password", "a brand new passphrase"},
             {"new_password_confirm", "a brand new passphrase"}}),
       400, "You are signed in as <code>ann@example.com</code>", true},
      {"/account/delete", form({{"password", "wrong guess"}}), 400, "action=\"/account/delete\"", true},
      {"/account/recovery-codes", form({{"current_password", "wrong guess"}}), 400,
       "action=\"/account/recovery-codes\"", true},
  };
  int nobody_counted = 0;
  for (const auto& k : cases) {
    int refusals = 0;
    for (int i = 0; i < 200 && refusals < 2; ++i) {
      gantry::db::reset_signin_failures(store, ann().id);
      const std::string body = k.path == "/signup" ? signup_form("new" + std::to_string(i) + "@example.com") : k.body;
      const RawReply r = post_form(c, k.path, body, session);
      if (r.status == k.checked) {
        EXPECT_EQ(ann().signin_failures, k.counts ? 1 : 0) << k.path;
        if (k.body.find("nobody") != std::string::npos && ++nobody_counted == 4) break;
        continue;
      }
      ++refusals;
      EXPECT_EQ(r.status, 429) << k.path << r.body;
      EXPECT_GE(std::stoi(r.header("Retry-After").empty() ? "0" : r.header("Retry-After")), 1) << k.path;
      EXPECT_TRUE(has(r.body, "Too many password checks from your network are waiting.")) << k.path << r.body;
      EXPECT_TRUE(has(r.body, k.page)) << k.path << r.body;
      EXPECT_EQ(ann().signin_failures, 0) << k.path;
    }
    EXPECT_GT(refusals, 0) << k.path;
  }
  flood.stop();
  // The address without an account counted only what was checked: as many
  // failures again as make five, then its back-off.
  RawClient other(s.port());
  const std::string nobody = form({{"email", "nobody@example.com"}, {"password", "wrong guess"}});
  for (int i = nobody_counted; i < 5; ++i) EXPECT_EQ(post_form(other, "/login", nobody).status, 401) << i;
  EXPECT_EQ(post_form(other, "/login", nobody).status, 429);
}

}  // namespace VORN_UNITY_ID
