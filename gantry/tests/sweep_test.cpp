/*
 * Tests sweep_expired, which deletes expired authorization codes, access tokens and refresh tokens
 * in one pass and logs how many rows it removed. It also tests spawn_sweep_task, which runs that
 * pass at once and then once per interval on a background task until aborted. The Sweep fixture
 * creates one account and client-1, and left lists the keys remaining in a table. A trigger that
 * aborts every delete on access_tokens makes a pass fail partway, showing what an earlier
 * statement keeps and how the task reports the failure.
 */
#include "gantry/sweep.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "log_capture.hpp"
#include "store_fixture.hpp"

namespace VORN_UNITY_ID {

using namespace gantry::db;
using gantry::testing::chain_of;

// Rows that expire before this second are removed, and rows expiring exactly at it stay.
constexpr std::int64_t cut = 1'800'000'000;

class Sweep : public gantry::testing::StoreTest {
 protected:
  // This is a member initialiser, so the account exists before SetUp inserts the client.
  std::int64_t id = account().id;
  void SetUp() override { client(); }
  void code(const std::string& hash, std::int64_t expires_at) {
    insert_authorization_code(pool, hash, "client-1", id, "u", std::nullopt, std::nullopt, expires_at);
  }
  std::vector<std::string> left(const std::string& table, const std::string& key) {
    auto lease = detail::acquire(pool);
    // Sorting by key makes each comparison independent of insertion order.
    SQLite::Statement q(lease->db(), "SELECT " + key + " FROM " + table + " ORDER BY " + key);
    std::vector<std::string> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    return out;
  }
  // Polls without a time limit of its own: ctest's time-out bounds a hang.
  template <class Pred>
  static void wait_for(Pred done) {
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
};

// Of eight rows, only the expired code and the expired access token go, so the count is 2. The
// code at the cut-off, the used but unexpired code, the revoked but unexpired access token, the
// revoked unexpired refresh token and the recovery code all stay.
TEST_F(Sweep, DeletesOnlyWhatNoLookupWouldAccept) {
  code("used-future", cut + 600);
  consume_authorization_code(pool, "used-future", cut);
  code("expired", cut - 1);
  code("at-cutoff", cut);
  insert_access_token(pool, "a-expired", "client-1", id, std::nullopt, cut - 1);
  insert_access_token(pool, "a-at-cutoff", "client-1", id, std::nullopt, cut);
  insert_access_token(pool, "a-revoked", "client-1", id, std::nullopt, cut + 600);
  exec("UPDATE access_tokens SET revoked = 1 WHERE token_hash = 'a-revoked'");
  insert_refresh_token(pool, "r-live", "client-1", id, cut + 600, std::nullopt);
  revoke_refresh_token(pool, "r-live");
  replace_recovery_codes(pool, id, {"h"});

  gantry::testing::LogCapture log;
  EXPECT_EQ(sweep_expired(pool, cut), 2u);
  auto swept = log.named("db: swept expired codes and tokens");
  ASSERT_EQ(swept.size(), 1u);
  EXPECT_EQ(swept[0]["level"], "INFO");
  EXPECT_EQ(swept[0]["fields"]["removed"], 2);
  // A used code stays while it lives, so that a replay of it is still known.
  EXPECT_EQ(left("authorization_codes", "code_hash"), (std::vector<std::string>{"at-cutoff", "used-future"}));
  EXPECT_EQ(left("access_tokens", "token_hash"), (std::vector<std::string>{"a-at-cutoff", "a-revoked"}));
  EXPECT_EQ(left("refresh_tokens", "token_hash"), (std::vector<std::string>{"r-live"}));
  EXPECT_EQ(count_unused_recovery_codes(pool, id), 1);

  gantry::testing::LogCapture quiet;
  // A second pass at the same cut-off finds nothing and logs that under its own message.
  EXPECT_EQ(sweep_expired(pool, cut), 0u);
  EXPECT_EQ(quiet.named("db: sweep found nothing to remove").size(), 1u);
  EXPECT_EQ(sweep_expired(pool, cut + 1), 2u);  // the rows at the old cut-off
}

// The statements run for codes, then access tokens, then refresh tokens, with no enclosing
// transaction. The code deletion persists, the refresh-token statement is never reached, and the
// trigger's message is nested under "sweeping access tokens".
TEST_F(Sweep, AFailingStatementEndsThePassAndKeepsEarlierDeletions) {
  code("expired", cut - 1);
  insert_access_token(pool, "a-expired", "client-1", id, std::nullopt, cut - 1);
  insert_refresh_token(pool, "r-expired", "client-1", id, cut - 1, std::nullopt);
  exec("CREATE TRIGGER keep BEFORE DELETE ON access_tokens BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(chain_of([&] { sweep_expired(pool, cut); }),
            (std::vector<std::string>{"sweeping access tokens", "refused"}));
  EXPECT_TRUE(left("authorization_codes", "code_hash").empty());
  EXPECT_EQ(left("refresh_tokens", "token_hash"), (std::vector<std::string>{"r-expired"}));
}

TEST_F(Sweep, TheTaskPassesAtOnceAndStopsWhenAborted) {
  // The task sweeps at the real present time, so the expiry is based on now_unix rather than on
  // cut.
  code("expired", now_unix() - 10);
  auto task = gantry::web::spawn_sweep_task(pool, std::chrono::hours(1));
  wait_for([&] { return left("authorization_codes", "code_hash").empty(); });
  // Once the task is aborted no further pass runs, so a code that expires afterwards survives the
  // task's end.
  task.abort();
  code("expired-later", now_unix() - 10);
  { auto ended = std::move(task); }  // joins without waiting for the next tick
  EXPECT_EQ(left("authorization_codes", "code_hash"), (std::vector<std::string>{"expired-later"}));
  // A zero interval is refused when the task is spawned, before anything runs.
  EXPECT_THROW(gantry::web::spawn_sweep_task(pool, std::chrono::seconds(0)), std::invalid_argument);
}

TEST_F(Sweep, AFailedPassIsLoggedAndTheTaskGoesOn) {
  exec("CREATE TRIGGER keep BEFORE DELETE ON access_tokens BEGIN SELECT RAISE(ABORT, 'refused'); END");
  insert_access_token(pool, "a-expired", "client-1", id, std::nullopt, now_unix() - 10);
  gantry::testing::LogCapture log;
  {
    auto task = gantry::web::spawn_sweep_task(pool, std::chrono::hours(1));
    // The pass fails at the access tokens; the refresh-token statement never runs.
    wait_for([&] {
      // Reads back the process's own standard error through the Linux /proc path until the warning
      // appears there. The capture is examined only after the block has destroyed the task.
      std::ifstream in("/proc/self/fd/2");
      std::string all((std::istreambuf_iterator<char>(in)), {});
      return all.find("retrying on the next tick") != std::string::npos;
    });
  }
  auto warnings = log.named("db: sweep of expired codes and tokens failed; retrying on the next tick");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["level"], "WARN");
  EXPECT_EQ(warnings[0]["target"], "gantry::web::sweep");
  // The error field flattens the exception chain with ": " between the messages.
  EXPECT_EQ(warnings[0]["fields"]["error"], "sweeping access tokens: refused");
}

}  // namespace
