/*
 * Tests the store's OAuth grant functions against a fresh database from the StoreTest fixture. It
 * covers client registration, authorization codes, access and refresh tokens, settings, the admin
 * account listing, and the admin actions that ban, log out, change passwords and reset TOTP. Codes
 * and tokens are stored and looked up by the string passed in, and every validity check takes the
 * current time as an argument, so tests pin it to t0. Multi-step actions run as one transaction
 * that a failing step undoes, and one test races two threads to redeem a single refresh token.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "log_capture.hpp"
#include "store_fixture.hpp"

namespace VORN_UNITY_ID {

using namespace gantry::db;
using gantry::Bytes;
using gantry::testing::chain_of;
using Grants = gantry::testing::StoreTest;

// A fixed clock value used both as an expiry and as "now", so grants can be checked exactly at,
// before and after their expiry.
constexpr std::int64_t t0 = 1'800'000'000;

// A duplicate client id is refused with "inserting oauth client", and an unknown id yields
// nullopt.
TEST_F(Grants, ClientsAreStoredAndFound) {
  insert_oauth_client(pool, "c1", std::nullopt, R"(["https://a/cb"])", "Claude", R"({"grant_types":[]})");
  insert_oauth_client(pool, "c2", "secret-digest", "[]", std::nullopt, std::nullopt);
  const auto c1 = *get_oauth_client(pool, "c1");
  EXPECT_EQ(c1.redirect_uris, R"(["https://a/cb"])");
  EXPECT_EQ(c1.client_name, "Claude");
  EXPECT_EQ(c1.metadata, R"({"grant_types":[]})");
  EXPECT_FALSE(c1.client_secret_hash);
  EXPECT_GT(c1.created_at, 0);
  EXPECT_EQ(get_oauth_client(pool, "c2")->client_secret_hash, "secret-digest");
  EXPECT_FALSE(get_oauth_client(pool, "c3"));
  EXPECT_EQ(chain_of([&] { insert_oauth_client(pool, "c1", std::nullopt, "[]", std::nullopt, std::nullopt); })[0],
            "inserting oauth client");
}

// A code is still valid when now equals its expiry. Consuming it marks it used, so a second
// consume fails. An expired code is refused and stays unused. A code for an unknown client fails
// the foreign key, wrapped in the store's message.
TEST_F(Grants, CodesAreConsumedOnceWhileValid) {
  const auto id = account().id;
  client();
  insert_authorization_code(pool, "live", "client-1", id, "http://127.0.0.1/cb", "chal", "mcp", t0);
  insert_authorization_code(pool, "old", "client-1", id, "http://127.0.0.1/cb", std::nullopt, std::nullopt, t0 - 1);
  const auto code = *get_authorization_code(pool, "live");
  EXPECT_EQ(code.client_id, "client-1");
  EXPECT_EQ(code.account_id, id);
  EXPECT_EQ(code.code_challenge, "chal");
  EXPECT_EQ(code.scope, "mcp");
  EXPECT_FALSE(code.used);
  EXPECT_TRUE(consume_authorization_code(pool, "live", t0));  // valid at its expiry
  EXPECT_FALSE(consume_authorization_code(pool, "live", t0));
  EXPECT_TRUE(get_authorization_code(pool, "live")->used);
  EXPECT_FALSE(consume_authorization_code(pool, "old", t0));
  EXPECT_FALSE(get_authorization_code(pool, "old")->used);
  EXPECT_FALSE(consume_authorization_code(pool, "unknown", t0));
  auto chain = chain_of([&] {
    insert_authorization_code(pool, "x", "no-such-client", id, "u", std::nullopt, std::nullopt, t0);
  });
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], "inserting authorization code");
  EXPECT_EQ(chain[1], "FOREIGN KEY constraint failed");
}

// A check at the expiry time passes and one a second later fails, and each check logs a DEBUG "db:
// validate access token" event with its outcome. Revocation overrides an unexpired time, and a
// duplicate token string cannot be inserted.
TEST_F(Grants, AccessTokensAreValidUpToTheirExpiry) {
  const auto id = account().id;
  client();
  insert_access_token(pool, "tok", "client-1", id, std::nullopt, t0);
  gantry::testing::LogCapture log;
  const auto token = get_valid_access_token(pool, "tok", t0);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->account_id, id);
  EXPECT_FALSE(token->scope);
  EXPECT_FALSE(get_valid_access_token(pool, "tok", t0 + 1));
  auto events = log.named("db: validate access token");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["level"], "DEBUG");
  EXPECT_EQ(events[0]["fields"]["valid"], true);
  EXPECT_EQ(events[1]["fields"]["valid"], false);
  exec("UPDATE access_tokens SET revoked = 1");
  EXPECT_FALSE(get_valid_access_token(pool, "tok", t0 - 100));
  EXPECT_EQ(chain_of([&] { insert_access_token(pool, "tok", "client-1", id, std::nullopt, t0); })[0],
            "inserting access token");
}

// r2 records r1 as its origin. Redeeming r1 is refused after expiry and succeeds once at it, after
// which r1 is no longer valid. Revoking an unknown token does nothing and does not throw.
TEST_F(Grants, RefreshTokensRedeemOnceAndRevoke) {
  const auto id = account().id;
  client();
  insert_refresh_token(pool, "r1", "client-1", id, t0, std::nullopt);
  insert_refresh_token(pool, "r2", "client-1", id, t0, "r1");
  EXPECT_EQ(get_valid_refresh_token(pool, "r2", t0)->rotated_from, "r1");
  EXPECT_FALSE(redeem_refresh_token(pool, "r1", t0 + 1));  // expired
  EXPECT_TRUE(redeem_refresh_token(pool, "r1", t0));
  EXPECT_FALSE(redeem_refresh_token(pool, "r1", t0));
  EXPECT_FALSE(get_valid_refresh_token(pool, "r1", t0));
  revoke_refresh_token(pool, "r2");
  revoke_refresh_token(pool, "unknown");
  EXPECT_FALSE(get_valid_refresh_token(pool, "r2", t0));
}

// Uses a fresh token each round. The barrier releases both threads together so their redeems
// overlap, and exactly one of them must succeed.
TEST_F(Grants, OfTwoConcurrentRedeemsExactlyOneWins) {
  const auto id = account().id;
  client();
  for (int round = 0; round < 40; ++round) {
    const std::string hash = "race" + std::to_string(round);
    insert_refresh_token(pool, hash, "client-1", id, t0, std::nullopt);
    std::atomic<int> winners{0};
    std::barrier start(2);
    auto redeem = [&] {
      start.arrive_and_wait();
      if (redeem_refresh_token(pool, hash, t0)) ++winners;
    };
    std::thread a(redeem), b(redeem);
    a.join();
    b.join();
    EXPECT_EQ(winners.load(), 1) << round;
  }
}

// Setting "b" again replaces its value instead of adding a row. Keys sort by byte value, so
// uppercase "B" comes before "a" and "b".
TEST_F(Grants, SettingsAreUpsertedAndListedInKeyOrder) {
  set_setting(pool, "b", "1");
  set_setting(pool, "a", "2");
  set_setting(pool, "B", "3");
  set_setting(pool, "b", "4");
  const auto settings = list_settings(pool);
  ASSERT_EQ(settings.size(), 3u);
  EXPECT_EQ(settings[0].key, "B");
  EXPECT_EQ(settings[1].key, "a");
  EXPECT_EQ(settings[2].key, "b");
  EXPECT_EQ(settings[2].value, "4");
}

// Rows are ordered newest first, so a and b at 100 come before c at 50, and the test pins b before
// a within the tie. totp_enrolled is true only after complete_totp_enrolment; a staged secret
// alone does not count.
TEST_F(Grants, AdminRowsNewestFirst) {
  const auto a = account("a@x").id, b = account("b@x").id, c = account("c@x").id;
  exec("UPDATE accounts SET created_at = 100 WHERE id IN (" + std::to_string(a) + "," + std::to_string(b) + ")");
  exec("UPDATE accounts SET created_at = 50 WHERE id = " + std::to_string(c));
  set_totp_secret(pool, a, Bytes{1});  // staged only
  set_totp_secret(pool, b, Bytes{2});
  complete_totp_enrolment(pool, b, Bytes{2}, 1);
  const auto rows = list_admin_account_rows(pool);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, b);
  EXPECT_TRUE(rows[0].totp_enrolled);
  EXPECT_EQ(rows[1].id, a);
  EXPECT_FALSE(rows[1].totp_enrolled);
  EXPECT_EQ(rows[2].id, c);
  EXPECT_EQ(rows[2].created_at, 50);
  EXPECT_EQ(rows[2].status, "active");
}

// Members are initialised before SetUp runs, so ann and bob exist before client() creates
// client-1. Each of them then gets one access token, one refresh token and one unused code, named
// by a prefix plus the account id.
class AdminActions : public gantry::testing::StoreTest {
 protected:
  std::int64_t ann = account("ann@x").id, bob = account("bob@x").id;
  void SetUp() override {
    client();
    for (auto id : {ann, bob}) {
      const std::string n = std::to_string(id);
      insert_access_token(pool, "a" + n, "client-1", id, std::nullopt, t0);
      insert_refresh_token(pool, "r" + n, "client-1", id, t0, std::nullopt);
      insert_authorization_code(pool, "c" + n, "client-1", id, "u", "chal", std::nullopt, t0);
    }
  }
  // True only while all three of bob's grants are still usable, which shows that an action on ann
  // left him alone.
  bool bob_untouched() {
    const std::string n = std::to_string(bob);
    return get_valid_access_token(pool, "a" + n, t0) && get_valid_refresh_token(pool, "r" + n, t0) &&
           !get_authorization_code(pool, "c" + n)->used;
  }
};

// A ban returns 2, the number of ann's tokens it revoked. It also ends her unused code and leaves
// her session epoch at 0. Banning her again, or banning an unknown id, revokes nothing and returns
// 0.
TEST_F(AdminActions, BanRevokesTokensAndEndsUnusedCodes) {
  EXPECT_EQ(ban_account_and_revoke_tokens(pool, ann), 2);
  const std::string n = std::to_string(ann);
  EXPECT_EQ(get_account_by_id(pool, ann)->status, "banned");
  EXPECT_EQ(get_account_by_id(pool, ann)->session_epoch, 0);
  EXPECT_FALSE(get_valid_access_token(pool, "a" + n, t0));
  EXPECT_FALSE(get_valid_refresh_token(pool, "r" + n, t0));
  EXPECT_FALSE(consume_authorization_code(pool, "c" + n, t0));
  EXPECT_TRUE(bob_untouched());
  EXPECT_EQ(ban_account_and_revoke_tokens(pool, ann), 0);
  EXPECT_EQ(get_account_by_id(pool, ann)->status, "banned");
  EXPECT_EQ(ban_account_and_revoke_tokens(pool, 9999), 0);
}

// A forced logout also revokes ann's two tokens and ends her code. It raises session_epoch to 1
// and keeps the account active. A repeat revokes nothing but still raises the epoch, to 2.
TEST_F(AdminActions, ForcedLogoutBumpsTheEpochAndEndsGrants) {
  EXPECT_EQ(force_logout_account(pool, ann), 2);
  const std::string n = std::to_string(ann);
  const auto account = *get_account_by_id(pool, ann);
  EXPECT_EQ(account.session_epoch, 1);
  EXPECT_EQ(account.status, "active");
  EXPECT_FALSE(consume_authorization_code(pool, "c" + n, t0));
  EXPECT_TRUE(bob_untouched());
  EXPECT_EQ(force_logout_account(pool, ann), 0);
  EXPECT_EQ(get_account_by_id(pool, ann)->session_epoch, 2);
}

// Returns the account with its raised epoch after storing the new hash and ending ann's tokens and
// code. For an unknown id it throws with a two-message chain.
TEST_F(AdminActions, APasswordChangeEndsEveryOtherSignIn) {
  EXPECT_EQ(change_password_and_end_sessions(pool, ann, "new-phc").session_epoch, 1);
  const std::string n = std::to_string(ann);
  const auto account = *get_account_by_id(pool, ann);
  EXPECT_EQ(account.password_hash, "new-phc");
  EXPECT_EQ(account.session_epoch, 1);
  EXPECT_FALSE(get_valid_access_token(pool, "a" + n, t0));
  EXPECT_FALSE(get_valid_refresh_token(pool, "r" + n, t0));
  EXPECT_FALSE(consume_authorization_code(pool, "c" + n, t0));
  EXPECT_TRUE(bob_untouched());
  EXPECT_EQ(change_password_and_end_sessions(pool, ann, "newer-phc").session_epoch, 2);
  EXPECT_EQ(chain_of([&] { change_password_and_end_sessions(pool, 9999, "x"); }),
            (std::vector<std::string>{"reading account session epoch", "account vanished during password change"}));
}

TEST_F(AdminActions, AReplayedRefreshTokenEndsItsChainOnly) {
  // ann's chain 0 -> 1 -> 2, each with its access token, and a second
  // grant of hers beside it.
  for (int i = 0; i < 3; ++i) {
    // Each refresh token names the one before it as its origin, and chain0 names code-0. Each
    // access token records the refresh token it was issued with.
    const std::string r = "chain" + std::to_string(i);
    insert_refresh_token(pool, r, "client-1", ann, t0, i ? std::optional("chain" + std::to_string(i - 1)) : std::nullopt,
                         i ? std::nullopt : std::optional<std::string>("code-0"));
    insert_access_token(pool, "chain-access" + std::to_string(i), "client-1", ann, std::nullopt, t0, r);
  }
  // Redeeming chain0 and chain1 leaves chain2 as the live head. Presenting chain2, which was never
  // redeemed, is not a replay, and nothing is revoked.
  redeem_refresh_token(pool, "chain0", t0);
  redeem_refresh_token(pool, "chain1", t0);
  EXPECT_FALSE(revoke_replayed_refresh_token(pool, "chain2")) << "never rotated: no replay";
  EXPECT_FALSE(revoke_replayed_refresh_token(pool, "unknown"));
  EXPECT_TRUE(get_valid_refresh_token(pool, "chain2", t0));

  // Replaying chain1 revokes what came after it but keeps chain-access0, which was issued earlier,
  // as well as ann's separate grant and all of bob's.
  EXPECT_EQ(revoke_replayed_refresh_token(pool, "chain1"), 3);  // chain2 and the access tokens of 1 and 2
  EXPECT_FALSE(get_valid_refresh_token(pool, "chain2", t0));
  EXPECT_FALSE(get_valid_access_token(pool, "chain-access1", t0) || get_valid_access_token(pool, "chain-access2", t0));
  EXPECT_TRUE(get_valid_access_token(pool, "chain-access0", t0)) << "issued before the replayed token";
  const std::string n = std::to_string(ann);
  EXPECT_TRUE(get_valid_refresh_token(pool, "r" + n, t0) && get_valid_access_token(pool, "a" + n, t0));
  EXPECT_TRUE(bob_untouched());

  // A code presented again ends what its exchange gave, and its descendants.
  EXPECT_EQ(revoke_code_grants(pool, "code-0"), 1);  // the first access token; the rest is revoked already
  EXPECT_FALSE(get_valid_access_token(pool, "chain-access0", t0));
  EXPECT_EQ(revoke_code_grants(pool, "code-unknown"), 0);
  EXPECT_TRUE(get_valid_access_token(pool, "a" + n, t0));
}

// Clears every TOTP field, including a staged secret, and all of ann's recovery codes, while bob's
// codes and ann's tokens stay.
TEST_F(AdminActions, ResetTotpClearsTheFactorAndCodesButNotTokens) {
  set_totp_secret(pool, ann, Bytes{1});
  complete_totp_enrolment(pool, ann, Bytes{1}, 7);
  set_totp_secret(pool, ann, Bytes{2});
  replace_recovery_codes(pool, ann, {"h1", "h2"});
  replace_recovery_codes(pool, bob, {"h1"});
  reset_totp(pool, ann);
  const auto account = *get_account_by_id(pool, ann);
  EXPECT_FALSE(account.totp_secret_enc || account.totp_enrolled_at || account.totp_last_step ||
               account.totp_staged_secret_enc);
  EXPECT_EQ(count_unused_recovery_codes(pool, ann), 0);
  EXPECT_EQ(count_unused_recovery_codes(pool, bob), 1);
  EXPECT_TRUE(get_valid_access_token(pool, "a" + std::to_string(ann), t0));
}

// The trigger aborts any update of refresh_tokens. The ban then throws the step's message with the
// trigger's as its cause, and ann's status and access token show the earlier steps were undone
// too.
TEST_F(AdminActions, AFailedStepRollsTheWholeTransactionBack) {
  // A trigger makes the refresh-token step fail after the access tokens were revoked.
  exec("CREATE TRIGGER no_revoke BEFORE UPDATE ON refresh_tokens BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(chain_of([&] { ban_account_and_revoke_tokens(pool, ann); }),
            (std::vector<std::string>{"revoking account refresh tokens", "refused"}));
  EXPECT_EQ(get_account_by_id(pool, ann)->status, "active");
  EXPECT_TRUE(get_valid_access_token(pool, "a" + std::to_string(ann), t0));
}

// rotate_refresh_token and exchange_authorization_code store the new pair in the same transaction
// that spends the grant. When the access digest clashes, the call throws, r1 stays valid, the code
// stays unused and r-new is never stored.
TEST_F(Grants, AGrantStepSpendsItsGrantOnlyWithThePairStored) {
  const auto id = account().id;
  client();
  insert_authorization_code(pool, "code", "client-1", id, "http://127.0.0.1/cb", "chal", "mcp", t0);
  insert_refresh_token(pool, "r1", "client-1", id, t0, std::nullopt);
  // A pair whose access token cannot be stored (its digest is taken).
  insert_access_token(pool, "taken", "client-1", id, std::nullopt, t0);
  const NewTokenPair clash{"taken", "r-new", std::nullopt, t0, t0};
  EXPECT_EQ(chain_of([&] { rotate_refresh_token(pool, "r1", "client-1", t0, clash); })[0], "inserting access token");
  EXPECT_EQ(chain_of([&] { exchange_authorization_code(pool, "code", "client-1", t0, clash); })[0],
            "inserting access token");
  EXPECT_TRUE(get_valid_refresh_token(pool, "r1", t0)) << "not burned";
  EXPECT_FALSE(get_authorization_code(pool, "code")->used);
  EXPECT_FALSE(get_valid_refresh_token(pool, "r-new", t0));

  // Another client's grant, or an inactive account's, is not spent.
  EXPECT_EQ(rotate_refresh_token(pool, "r1", "client-2", t0, {"a1", "r2", std::nullopt, t0, t0}).step,
            GrantStep::spent);
  set_account_status(pool, id, "banned");
  EXPECT_EQ(rotate_refresh_token(pool, "r1", "client-1", t0, {"a1", "r2", std::nullopt, t0, t0}).step,
            GrantStep::inactive);
  set_account_status(pool, id, "active");
  // A successful rotation returns issued and the account id. The new refresh token records r1 as
  // its origin, and r1 then counts as spent.
  const auto rotated = rotate_refresh_token(pool, "r1", "client-1", t0, {"a1", "r2", std::nullopt, t0, t0});
  EXPECT_EQ(rotated.step, GrantStep::issued);
  EXPECT_EQ(rotated.account_id, id);
  EXPECT_EQ(get_valid_refresh_token(pool, "r2", t0)->rotated_from, "r1");
  EXPECT_FALSE(get_valid_refresh_token(pool, "r1", t0));
  EXPECT_EQ(rotate_refresh_token(pool, "r1", "client-1", t0, {"a3", "r3", std::nullopt, t0, t0}).step,
            GrantStep::spent);
  // An exchange gives its access token the pair's scope, and a second exchange of the same code is
  // spent.
  EXPECT_EQ(exchange_authorization_code(pool, "code", "client-1", t0, {"a4", "r4", "mcp", t0, t0}).step,
            GrantStep::issued);
  EXPECT_EQ(get_valid_access_token(pool, "a4", t0)->scope, "mcp");
  EXPECT_EQ(exchange_authorization_code(pool, "code", "client-1", t0, {"a5", "r5", "mcp", t0, t0}).step,
            GrantStep::spent);
  EXPECT_EQ(revoke_code_grants(pool, "code"), 2);  // the pair links to its code
}

}  // namespace
