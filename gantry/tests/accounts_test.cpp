/*
 * Exercises the account store on the database StoreTest provides: creation and lookup, duplicate
 * refusal, sign-in back-off for the account and device counters, TOTP staging and enrolment, spent
 * steps, recovery codes, deletion of credentials, status and column decoding. Failures are checked
 * through chain_of, whose result is compared as a list of messages with the outer step first and
 * the cause after it. Sign-in tests use fixed millisecond timestamps so the schedules do not
 * depend on the clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "log_capture.hpp"
#include "store_fixture.hpp"

namespace VORN_UNITY_ID {

using namespace gantry::db;
using gantry::Bytes;
using gantry::testing::chain_of;
using Accounts = gantry::testing::StoreTest;

TEST_F(Accounts, CreatedAccountsAreFoundByIdAndAnyFormOfTheirAddress) {
  gantry::testing::LogCapture log;
  // Taken before the insert so created_at can be checked as no older than the start of the test.
  const std::int64_t before = now_unix();
  const Account created = create_account(pool, "ann@example.com", "phc", true);
  EXPECT_EQ(created.email, "ann@example.com");
  EXPECT_EQ(created.password_hash, "phc");
  EXPECT_EQ(created.status, "active");
  EXPECT_TRUE(created.is_active());
  EXPECT_TRUE(created.is_admin);
  EXPECT_GE(created.created_at, before);
  EXPECT_EQ(created.session_epoch, 0);
  EXPECT_FALSE(created.totp_secret_enc || created.totp_enrolled_at || created.totp_last_step ||
               created.totp_staged_secret_enc);
  // Creation logs an INFO event and then a by-email lookup event; ASSERT_GE stops the test before
  // indexing if fewer than two arrived.
  auto events = log.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0]["fields"]["message"], "db: created account");
  EXPECT_EQ(events[0]["level"], "INFO");
  EXPECT_EQ(events[0]["fields"]["email"], "ann@example.com");
  EXPECT_EQ(events[0]["fields"]["is_admin"], true);
  EXPECT_EQ(events[1]["fields"]["message"], "db: get account by email");

  EXPECT_EQ(get_account_by_id(pool, created.id)->email, "ann@example.com");
  // Email lookup trims surrounding whitespace and ignores case, so the padded, capitalised form
  // finds the same row.
  EXPECT_EQ(get_account_by_email(pool, "  ANN@Example.com\n")->id, created.id);
  // An id with no row gives an empty result, not an error.
  EXPECT_FALSE(get_account_by_id(pool, created.id + 1));
  EXPECT_FALSE(get_account_by_email(pool, "bob@example.com"));
}

TEST_F(Accounts, ASecondAccountWithTheSameAddressIsRefused) {
  // The fixture's account() is called twice with its default address, so the second call must hit
  // the unique email constraint.
  account();
  auto chain = chain_of([&] { account(); });
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], "creating account");
  EXPECT_EQ(chain[1], "UNIQUE constraint failed: accounts.email");
  // The refused insert left no second row behind.
  EXPECT_EQ(number("SELECT COUNT(*) FROM accounts"), 1);
}

TEST_F(Accounts, ATakenAddressIsAnAnswerNotAFailure) {
  // A taken address makes create_account_if_free return false instead of throwing, and the stored
  // hash is not overwritten.
  ASSERT_TRUE(create_account_if_free(pool, "ann@example.com", "phc", false));
  EXPECT_FALSE(create_account_if_free(pool, "ann@example.com", "other", true));
  EXPECT_EQ(get_account_by_email(pool, "ann@example.com")->password_hash, "phc");
  // Any other failure still throws.
  exec("CREATE TRIGGER no_accounts BEFORE INSERT ON accounts BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  EXPECT_EQ(chain_of([&] { create_account_if_free(pool, "bob@example.com", "phc", false); }),
            (std::vector<std::string>{"creating account", "disk is full"}));
}

// The wait is 0 below five failures, then 1000 ms times 2^(failures-5), capped at 900000 ms; e.g.
// 14 gives 1000*2^9 = 512000, while 15 would give 1024000 and so hits the cap.
TEST(SigninBackoff, OneSecondFromTheFifthFailureDoublingToFifteenMinutes) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 0},        {4, 0},         {5, 1000},     {6, 2000},
                                                         {7, 4000},     {14, 512'000},  {15, 900'000}, {16, 900'000},
                                                         {100, 900'000}};
  for (const auto& [failures, ms] : cases) EXPECT_EQ(signin_backoff_ms(failures), ms) << failures;
}

TEST_F(Accounts, FailedSignInStepsHoldTheAccountBack) {
  const auto id = account().id;
  const std::int64_t t = 1'800'000'000'000;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(claim_signin_attempt(pool, id, t).allowed) << i;
    record_signin_failure(pool, id, t);
  }
  // The 5th claim is checked; from its failure on, nothing is for 1 s.
  ASSERT_TRUE(claim_signin_attempt(pool, id, t).allowed);
  record_signin_failure(pool, id, t + 200);
  // The wait runs from the failure's own time: t+200 plus 1000 ms, so t+1199 is refused and
  // blocked_until is t+1200.
  const auto refused = claim_signin_attempt(pool, id, t + 1199);
  EXPECT_FALSE(refused.allowed);
  EXPECT_EQ(refused.blocked_until, t + 1200);
  EXPECT_EQ(number("SELECT signin_failures FROM accounts"), 5) << "a refused attempt does not count";
  // The 6th failure doubles the wait.
  ASSERT_TRUE(claim_signin_attempt(pool, id, t + 1200).allowed);
  record_signin_failure(pool, id, t + 1300);
  // Six failures give 2000 ms counted from t+1300, which ends at t+3300.
  EXPECT_EQ(claim_signin_attempt(pool, id, t + 1300).blocked_until, t + 3300);
  // A right password before its second factor is no failure, and lifts the
  // back-off its claim had started.
  const auto claim = claim_signin_attempt(pool, id, t + 3300);
  ASSERT_TRUE(claim.allowed);
  withdraw_signin_claim(pool, id, claim);
  // The failure count is unchanged, and the very next millisecond is allowed.
  EXPECT_EQ(number("SELECT signin_failures FROM accounts"), 6);
  EXPECT_TRUE(claim_signin_attempt(pool, id, t + 3301).allowed);
  // Reset zeroes both the count and the block time, so even the original t is allowed again.
  reset_signin_failures(pool, id);
  EXPECT_EQ(number("SELECT signin_failures + signin_blocked_until FROM accounts"), 0);
  EXPECT_TRUE(claim_signin_attempt(pool, id, t).allowed);
  // Someone else's account is not held back, and a vanished one neither.
  EXPECT_TRUE(claim_signin_attempt(pool, account("bob@example.com").id, t).allowed);
  // An id with no row is allowed rather than failing.
  EXPECT_TRUE(claim_signin_attempt(pool, 9999, t).allowed);
}

TEST_F(Accounts, DeviceSignInsAreCountedApartUntilTheGenerationMoves) {
  const auto id = account().id;
  const std::int64_t t = 1'800'000'000'000;
  constexpr auto device = SigninCounter::device;
  // Claims 600000 ms apart outlast every wait reached here (32000 ms after the tenth failure), so
  // all ten are allowed.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(claim_signin_attempt(pool, id, t + i * 600'000).allowed) << i;
    record_signin_failure(pool, id, t + i * 600'000);
  }
  const std::int64_t later = t + 9 * 600'000 + 1;
  // One millisecond after the tenth failure, the account counter is still holding.
  ASSERT_FALSE(claim_signin_attempt(pool, id, later).allowed);
  // The account's failures do not hold a device sign-in back; its own do,
  // on the same schedule, and leave the account's count alone.
  for (int i = 0; i < 5; ++i) {
    const auto claim = claim_signin_attempt(pool, id, later, device);
    ASSERT_TRUE(claim.allowed) << i;
    EXPECT_EQ(claim.counter, device);
    record_signin_failure(pool, id, later, device);
  }
  // Five device failures bring the same 1000 ms wait as five account failures.
  const auto held = claim_signin_attempt(pool, id, later + 999, device);
  EXPECT_FALSE(held.allowed);
  EXPECT_EQ(held.blocked_until, later + 1000);
  // Reads both counts as one number: 10 account failures times 100 plus 5 device failures gives
  // 1005.
  EXPECT_EQ(number("SELECT signin_failures * 100 + device_failures FROM accounts"), 1005);
  // Withdrawing and resetting touch the count that was claimed only.
  const auto claim = claim_signin_attempt(pool, id, later + 1000, device);
  ASSERT_TRUE(claim.allowed);
  withdraw_signin_claim(pool, id, claim);
  EXPECT_EQ(number("SELECT device_failures FROM accounts"), 5);
  // Only the device count and its block are cleared; the account's 10 failures remain.
  reset_signin_failures(pool, id, device);
  EXPECT_EQ(number("SELECT device_failures + device_blocked_until FROM accounts"), 0);
  EXPECT_EQ(number("SELECT signin_failures FROM accounts"), 10);
  // A password change and a ban each void the device cookies and start
  // the next generation's count at 0.
  for (int i = 0; i < 5; ++i) record_signin_failure(pool, id, later, device);
  // Seeds a nonzero device count and a far-future block so the call below can be seen clearing
  // them.
  exec("UPDATE accounts SET device_failures = 7, device_blocked_until = 9e15");
  EXPECT_EQ(change_password_and_end_sessions(pool, id, "phc").device_generation, 1);
  EXPECT_EQ(number("SELECT device_failures + device_blocked_until FROM accounts"), 0);
  exec("UPDATE accounts SET device_failures = 7, device_blocked_until = 9e15");
  ban_account_and_revoke_tokens(pool, id);
  const auto banned = *get_account_by_id(pool, id);
  // The ban moves the generation from 1 to 2 and clears the device counter, yet keeps the
  // account's 10 failures.
  EXPECT_EQ(banned.device_generation, 2);
  EXPECT_EQ(banned.device_failures + banned.device_blocked_until, 0);
  EXPECT_EQ(banned.signin_failures, 10);
}

TEST_F(Accounts, GuessesSentAtOnceAreClaimedOneByOne) {
  const auto id = account().id;
  const std::int64_t t = 1'800'000'000'000;
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] {
      if (claim_signin_attempt(pool, id, t).allowed) ++allowed;
    });
  for (auto& th : threads) th.join();
  // Sixteen simultaneous claims with no failure recorded yield exactly five allowed, the same
  // allowance as in the sequential test, so concurrent claims are counted one at a time.
  EXPECT_EQ(allowed.load(), 5);
}

TEST_F(Accounts, IdsAreNeverReused) {
  account("a@x");
  const auto b = account("b@x");
  // A second delete of the same id reports false, and the next account's id is above the deleted
  // one.
  EXPECT_TRUE(delete_account(pool, b.id));
  EXPECT_FALSE(delete_account(pool, b.id));
  EXPECT_GT(account("c@x").id, b.id);
}

TEST_F(Accounts, StagingASecretNeverTurnsOffTheActiveFactor) {
  const auto id = account().id;
  EXPECT_FALSE(complete_totp_enrolment(pool, id, Bytes{1}, 10));  // nothing staged
  // Staging writes only totp_staged_secret_enc; nothing is active until completion.
  set_totp_secret(pool, id, Bytes{1});
  auto staged = *get_account_by_id(pool, id);
  EXPECT_EQ(staged.totp_staged_secret_enc, Bytes{1});
  EXPECT_FALSE(staged.totp_secret_enc || staged.totp_enrolled_at);

  // Completion moves the staged secret into the active slot, sets the enrolment time, stores the
  // given step as the last used one, and empties the staged slot.
  EXPECT_TRUE(complete_totp_enrolment(pool, id, Bytes{1}, 100));
  auto active = *get_account_by_id(pool, id);
  EXPECT_EQ(active.totp_secret_enc, Bytes{1});
  EXPECT_TRUE(active.totp_enrolled_at);
  EXPECT_EQ(active.totp_last_step, 100);
  EXPECT_FALSE(active.totp_staged_secret_enc);

  set_totp_secret(pool, id, Bytes{2});  // a new enrolment begins
  auto both = *get_account_by_id(pool, id);
  // While a replacement is staged, the old secret, its enrolment time and its last step stay in
  // force.
  EXPECT_EQ(both.totp_secret_enc, Bytes{1});
  EXPECT_EQ(both.totp_enrolled_at, active.totp_enrolled_at);
  EXPECT_EQ(both.totp_last_step, 100);
  EXPECT_EQ(both.totp_staged_secret_enc, Bytes{2});

  EXPECT_TRUE(complete_totp_enrolment(pool, id, Bytes{2}, 200));
  auto replaced = *get_account_by_id(pool, id);
  EXPECT_EQ(replaced.totp_secret_enc, Bytes{2});
  EXPECT_EQ(replaced.totp_last_step, 200);
  EXPECT_FALSE(replaced.totp_staged_secret_enc);
}

// A second enrolment page staging secret B between the check of a code for A
// and the update must not put B in force: the person's device holds A.
TEST_F(Accounts, EnrolmentCompletesOnlyTheSecretThatWasVerified) {
  const auto id = account().id;
  set_totp_secret(pool, id, Bytes{0xA});
  // A copy of secret A, as the page that checked the code saw it.
  const Bytes verified = *get_account_by_id(pool, id)->totp_staged_secret_enc;
  set_totp_secret(pool, id, Bytes{0xB});  // another tab, or a prefetch

  // Completion requires the staged secret to still equal the verified bytes; B replaced it, so
  // nothing changes and B stays staged.
  EXPECT_FALSE(complete_totp_enrolment(pool, id, verified, 100));
  auto raced = *get_account_by_id(pool, id);
  EXPECT_FALSE(raced.totp_secret_enc || raced.totp_enrolled_at || raced.totp_last_step);
  EXPECT_EQ(raced.totp_staged_secret_enc, Bytes{0xB});

  // An active factor stays as it was when a race is lost.
  EXPECT_TRUE(complete_totp_enrolment(pool, id, Bytes{0xB}, 101));
  set_totp_secret(pool, id, Bytes{0xC});
  set_totp_secret(pool, id, Bytes{0xD});
  // C was verified but D is now staged, so this refused completion keeps B active at step 101.
  EXPECT_FALSE(complete_totp_enrolment(pool, id, Bytes{0xC}, 102));
  auto kept = *get_account_by_id(pool, id);
  EXPECT_EQ(kept.totp_secret_enc, Bytes{0xB});
  EXPECT_EQ(kept.totp_last_step, 101);
  EXPECT_EQ(kept.totp_staged_secret_enc, Bytes{0xD});
  EXPECT_TRUE(complete_totp_enrolment(pool, id, Bytes{0xD}, 103));
  EXPECT_EQ(get_account_by_id(pool, id)->totp_secret_enc, Bytes{0xD});
}

TEST_F(Accounts, SpentStepsOnlyRise) {
  const auto id = account().id;
  // A step is recorded only if it is above the stored one: 5 is new, 5 again is refused, 6 passes,
  // and 4 is below 6.
  const std::pair<std::int64_t, bool> steps[] = {{5, true}, {5, false}, {6, true}, {4, false}};
  for (auto [step, recorded] : steps) EXPECT_EQ(record_totp_step(pool, id, step), recorded) << step;
  EXPECT_EQ(get_account_by_id(pool, id)->totp_last_step, 6);
}

TEST_F(Accounts, RecoveryCodesAreReplacedWholeAndSpentOnce) {
  const auto ann = account("ann@x").id, bob = account("bob@x").id;
  replace_recovery_codes(pool, ann, {"h1", "h2", "h3"});
  // Codes belong to one account: bob's h1 is a separate row from ann's h1.
  replace_recovery_codes(pool, bob, {"h1"});
  EXPECT_EQ(count_unused_recovery_codes(pool, ann), 3);
  EXPECT_TRUE(redeem_recovery_code(pool, ann, "h1"));
  EXPECT_FALSE(redeem_recovery_code(pool, ann, "h1"));
  EXPECT_FALSE(redeem_recovery_code(pool, ann, "unknown"));
  EXPECT_EQ(count_unused_recovery_codes(pool, ann), 2);
  EXPECT_EQ(count_unused_recovery_codes(pool, bob), 1);

  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("new" + std::to_string(i));
  // The replacement drops all of ann's earlier codes, including the two unspent ones, and all ten
  // new rows share one created_at.
  replace_recovery_codes(pool, ann, ten);
  EXPECT_EQ(count_unused_recovery_codes(pool, ann), 10);
  EXPECT_EQ(number("SELECT COUNT(*) FROM account_recovery_codes WHERE account_id = " + std::to_string(ann)), 10);
  EXPECT_EQ(number("SELECT COUNT(DISTINCT created_at) FROM account_recovery_codes WHERE account_id = " +
                   std::to_string(ann)),
            1);

  // A repeated digest fails the whole replacement; the earlier codes stay.
  auto chain = chain_of([&] { replace_recovery_codes(pool, ann, {"x", "y", "x"}); });
  // Only the outer step is compared; the failed call rolled back, so the ten earlier codes remain
  // redeemable.
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], "inserting recovery code");
  EXPECT_EQ(count_unused_recovery_codes(pool, ann), 10);
  EXPECT_TRUE(redeem_recovery_code(pool, ann, "new3"));

  // An empty list removes every code.
  replace_recovery_codes(pool, ann, {});
  EXPECT_EQ(count_unused_recovery_codes(pool, ann), 0);

  // Each stored form answers to its own digest only: a keyed row to the
  // keyed one, a row of the older plain form to the plain one.
  replace_recovery_codes(pool, ann, {"keyed"});
  // Writes a row whose code_hash is 'plain' directly, without going through
  // replace_recovery_codes.
  exec("INSERT INTO account_recovery_codes (account_id, code_hash, created_at) VALUES (" + std::to_string(ann) +
       ", 'plain', 1)");
  // The third argument is matched only against keyed rows and the fourth only against plain ones,
  // so 'keyed' in fourth place or 'plain' in third finds nothing.
  EXPECT_FALSE(redeem_recovery_code(pool, ann, "other", "keyed"));
  EXPECT_FALSE(redeem_recovery_code(pool, ann, "plain", "other"));
  EXPECT_TRUE(redeem_recovery_code(pool, ann, "other", "plain"));
  EXPECT_TRUE(redeem_recovery_code(pool, ann, "keyed", "other"));
  EXPECT_EQ(count_unused_recovery_codes(pool, ann), 0);
}

TEST_F(Accounts, DeletingAnAccountTakesItsCredentialsAlong) {
  const auto ann = account("ann@x").id, bob = account("bob@x").id;
  // The fixture's client() is called before the inserts that name "client-1".
  client();
  for (auto id : {ann, bob}) {
    const std::string n = std::to_string(id);
    replace_recovery_codes(pool, id, {"r" + n});
    insert_authorization_code(pool, "c" + n, "client-1", id, "http://127.0.0.1/cb", "challenge", std::nullopt,
                              now_unix() + 60);
    insert_access_token(pool, "a" + n, "client-1", id, "mcp", now_unix() + 60);
    insert_refresh_token(pool, "f" + n, "client-1", id, now_unix() + 60, std::nullopt);
  }
  EXPECT_TRUE(delete_account(pool, ann));
  // For each credential table, none of ann's rows remain, while bob's single row does.
  for (const char* table : {"account_recovery_codes", "authorization_codes", "access_tokens", "refresh_tokens"}) {
    EXPECT_EQ(number(std::string("SELECT COUNT(*) FROM ") + table + " WHERE account_id = " + std::to_string(ann)), 0)
        << table;
    EXPECT_EQ(number(std::string("SELECT COUNT(*) FROM ") + table), 1) << table;
  }
}

TEST_F(Accounts, StatusAndPassword) {
  const auto id = account().id;
  set_account_status(pool, id, "banned");
  EXPECT_FALSE(get_account_by_id(pool, id)->is_active());
  // Status matching is case-sensitive: "Active" is not active.
  set_account_status(pool, id, "Active");
  EXPECT_FALSE(get_account_by_id(pool, id)->is_active());
  set_account_status(pool, id, "active");
  EXPECT_TRUE(get_account_by_id(pool, id)->is_active());
  update_password(pool, id, "new phc");
  EXPECT_EQ(get_account_by_id(pool, id)->password_hash, "new phc");
}

TEST_F(Accounts, ColumnsOfAnotherTypeAreDecodingErrors) {
  const auto id = account().id;
  // SQLite keeps the non-numeric value as TEXT, so the failure surfaces while decoding the row
  // rather than in the query.
  exec("UPDATE accounts SET created_at = 'yesterday' WHERE id = " + std::to_string(id));
  EXPECT_EQ(chain_of([&] { get_account_by_id(pool, id); }),
            (std::vector<std::string>{"fetching account by id",
                                      "decoding column `created_at`: expected INTEGER, found TEXT"}));
}

TEST(AccountsInMemory, TheStoreWorksWithoutAFile) {
  // An in-memory URL with an empty second argument still supports creation and case-insensitive
  // lookup.
  Pool pool = open_with("sqlite::memory:", {});
  const auto id = create_account(pool, "ann@x", "phc", false).id;
  EXPECT_EQ(get_account_by_email(pool, "ANN@X")->id, id);
}

}  // namespace
