// Accounts, their second factor and their recovery codes.
#include "gantry/store.hpp"
#include "platform/log/log.hpp"
#include "pool.hpp"
#include "rows.hpp"

#include <algorithm>
#include <chrono>

namespace gantry::db {

namespace log = platform::log;
using namespace detail;

namespace {

constexpr const char* target = "gantry::db";

// Moves the staged secret into place only while the staged column still holds the exact bytes the
// caller verified. If set_totp_secret staged another secret in between, the WHERE matches no row
// and enrolment reports false. Both overloads of complete_totp_enrolment use this statement.
constexpr const char* kCompleteEnrolment =
    "UPDATE accounts SET totp_secret_enc = totp_staged_secret_enc, totp_staged_secret_enc = NULL, "
    "totp_enrolled_at = ?, totp_last_step = ? WHERE id = ? AND totp_staged_secret_enc = ?";

// Runs on the caller's connection, so it joins the transaction the caller holds. Every old code of
// the account is deleted, then each hash is inserted as a keyed row with one shared created_at. An
// empty list leaves the account with no codes.
void replace_recovery_codes_on(Connection& c, std::int64_t account_id, const std::vector<std::string>& code_hashes) {
  platform::with_context("clearing recovery codes", [&] {
    execute_on(c, "DELETE FROM account_recovery_codes WHERE account_id = ?", account_id);
  });
  const std::int64_t now = now_unix();
  platform::with_context("inserting recovery code", [&] {
    for (const auto& hash : code_hashes)
      execute_on(c,
                 "INSERT INTO account_recovery_codes (account_id, code_hash, created_at, keyed) VALUES (?, ?, ?, 1)",
                 account_id, hash, now);
  });
}

}  // namespace

// Inserts an active account, then reads it back through get_account_by_email, which normalizes the
// address before the lookup. If that finds no row, the call throws rather than return a partial
// Account.
Account create_account(const Pool& pool, std::string_view email, std::string_view password_hash, bool is_admin) {
  execute(pool, "creating account",
          "INSERT INTO accounts (email, password_hash, status, is_admin, created_at) VALUES (?, ?, ?, ?, ?)", email,
          password_hash, "active", is_admin, now_unix());
  log::info(target, "db: created account", {{"email", email}, {"is_admin", is_admin}});
  auto account = get_account_by_email(pool, email);
  if (!account) throw std::runtime_error("account vanished after insert");
  return *account;
}

std::optional<Account> create_account_if_free(const Pool& pool, std::string_view email,
                                              std::string_view password_hash, bool is_admin) {
  // A taken address is an answer, not a failure: only it inserts nothing.
  const int inserted = execute(pool, "creating account",
                               "INSERT INTO accounts (email, password_hash, status, is_admin, created_at) "
                               "VALUES (?, ?, ?, ?, ?) ON CONFLICT(email) DO NOTHING",
                               email, password_hash, "active", is_admin, now_unix());
  // execute returns the changed-row count. Zero means the ON CONFLICT clause skipped the row, so
  // nothing is read back.
  if (inserted == 0) {
    log::info(target, "db: account not created: the address is taken", {{"email", email}});
    return std::nullopt;
  }
  log::info(target, "db: created account", {{"email", email}, {"is_admin", is_admin}});
  auto account = get_account_by_email(pool, email);
  if (!account) throw std::runtime_error("account vanished after insert");
  return account;
}

// fetch_one yields nullopt when no row matches; read_account builds the Account from the row.
std::optional<Account> get_account_by_id(const Pool& pool, std::int64_t id) {
  auto account = fetch_one(pool, "fetching account by id", "SELECT * FROM accounts WHERE id = ?", read_account, id);
  log::debug(target, "db: get account by id", {{"id", id}, {"found", account.has_value()}});
  return account;
}

std::optional<Account> get_account_by_email(const Pool& pool, std::string_view email) {
  const std::string normalized = normalize_email(email);
  auto account = fetch_one(pool, "fetching account by email", "SELECT * FROM accounts WHERE email = ?", read_account,
                           normalized);
  log::debug(target, "db: get account by email", {{"email", normalized}, {"found", account.has_value()}});
  return account;
}

// Only stages the secret: the live totp_secret_enc stays untouched until complete_totp_enrolment
// moves it. A second call overwrites the staged value.
void set_totp_secret(const Pool& pool, std::int64_t account_id, const Bytes& sealed_secret) {
  execute(pool, "staging TOTP secret", "UPDATE accounts SET totp_staged_secret_enc = ? WHERE id = ?", sealed_secret,
          account_id);
  log::info(target, "db: staged TOTP secret for enrolment", {{"account_id", account_id}});
}

// True only when exactly one row moved from staged to live. step is stored as the last spent step,
// so record_totp_step later refuses that same step.
bool complete_totp_enrolment(const Pool& pool, std::int64_t account_id, const Bytes& verified_sealed_secret,
                             std::int64_t step) {
  const bool completed = execute(pool, "completing TOTP enrolment", kCompleteEnrolment, now_unix(), step, account_id,
                                 verified_sealed_secret) == 1;
  log::info(target, "db: completed TOTP enrolment", {{"account_id", account_id}, {"completed", completed}});
  return completed;
}

// Same move as the overload above, plus the recovery codes, inside one transaction on one leased
// connection. The codes are replaced only when the move touched a row, so a stale staged secret
// leaves both the secret and the old codes as they were.
bool complete_totp_enrolment(const Pool& pool, std::int64_t account_id, const Bytes& verified_sealed_secret,
                             std::int64_t step, const std::vector<std::string>& recovery_code_hashes) {
  Lease lease = platform::with_context("starting TOTP-enrolment transaction", [&] { return acquire(pool); });
  const bool completed =
      in_transaction(*lease, {"starting TOTP-enrolment transaction", "committing TOTP-enrolment transaction"}, [&] {
        const bool moved = platform::with_context("completing TOTP enrolment", [&] {
          return execute_on(*lease, kCompleteEnrolment, now_unix(), step, account_id, verified_sealed_secret) == 1;
        });
        if (moved) replace_recovery_codes_on(*lease, account_id, recovery_code_hashes);
        return moved;
      });
  log::info(target, "db: completed TOTP enrolment and replaced recovery codes",
            {{"account_id", account_id}, {"completed", completed}, {"count", recovery_code_hashes.size()}});
  return completed;
}

// Accepts only a step greater than the stored one, or any step when none is stored. An equal or
// older step changes no row and returns false, so each step is accepted once. Example: with 100
// stored, 101 returns true, then 101 again returns false.
bool record_totp_step(const Pool& pool, std::int64_t account_id, std::int64_t step) {
  const bool recorded =
      execute(pool, "recording spent TOTP step",
              "UPDATE accounts SET totp_last_step = ? WHERE id = ? AND (totp_last_step IS NULL OR totp_last_step < ?)",
              step, account_id, step) == 1;
  log::debug(target, "db: recorded spent TOTP step", {{"account_id", account_id}, {"step", step}});
  return recorded;
}

void update_password(const Pool& pool, std::int64_t account_id, std::string_view password_hash) {
  execute(pool, "updating account password", "UPDATE accounts SET password_hash = ? WHERE id = ?", password_hash,
          account_id);
  log::info(target, "db: updated account password", {{"account_id", account_id}});
}

bool delete_account(const Pool& pool, std::int64_t account_id) {
  // True when at least one row was deleted; false for an unknown id.
  const bool deleted = execute(pool, "deleting account", "DELETE FROM accounts WHERE id = ?", account_id) > 0;
  log::info(target, "db: deleted account and cascaded credentials", {{"account_id", account_id}, {"deleted", deleted}});
  return deleted;
}

bool was_admin_address(const Pool& pool, std::string_view email) {
  // The selected constant only shows that a row exists; the result is whether the address appears
  // in admin_addresses.
  const auto found = fetch_one(pool, "checking administrator addresses",
                               "SELECT 1 AS found FROM admin_addresses WHERE email = ?",
                               [](SQLite::Statement& row) { return integer(row, "found"); }, email);
  return found.has_value();
}

void set_account_status(const Pool& pool, std::int64_t account_id, std::string_view status) {
  execute(pool, "updating account status", "UPDATE accounts SET status = ? WHERE id = ?", status, account_id);
  log::info(target, "db: set account status", {{"account_id", account_id}, {"status", status}});
}

// Zero below five failures. From five on, one second is doubled for each failure beyond the fifth,
// capped at 900000 ms. Examples: 5 gives 1000, 7 gives 4000 and 14 gives 512000. From 15 on, the
// shift stops at 10, so 1024000 is capped to 900000 and large counts cannot overflow the shift.
std::int64_t signin_backoff_ms(std::int64_t failures) {
  if (failures < 5) return 0;
  return std::min<std::int64_t>(std::int64_t{1000} << std::min<std::int64_t>(failures - 5, 10), 900'000);
}

// Wall-clock milliseconds since the Unix epoch, the unit of the back-off columns and of now_ms.
std::int64_t now_unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The SQL twin of signin_backoff_ms, for the count the row holds after the step.
#define GANTRY_BACKOFF(count) "min(1000 << min(" count " - 5, 10), 900000)"

namespace {

// The statements of each count, indexed by SigninCounter: the same rules on
// the account's own columns and on those of its device-cookie sign-ins.
#define GANTRY_COUNTER_SQL(failures, until)                                                                         \
  {"UPDATE accounts SET " failures " = " failures " + 1, " until " = CASE WHEN " failures " + 1 >= 5 THEN ? + "     \
   GANTRY_BACKOFF("(" failures " + 1)") " ELSE " until " END WHERE id = ? AND " until " <= ? RETURNING " until      \
   " AS blocked_until",                                                                                            \
   "SELECT " until " AS blocked_until FROM accounts WHERE id = ?",                                                 \
   "UPDATE accounts SET " until " = max(" until ", ? + " GANTRY_BACKOFF(failures) ") WHERE id = ? AND " failures   \
   " >= 5",                                                                                                        \
   "UPDATE accounts SET " failures " = max(" failures " - 1, 0), " until " = CASE WHEN " until " = ? THEN 0 ELSE " \
   until " END WHERE id = ?",                                                                                      \
   "UPDATE accounts SET " failures " = 0, " until " = 0 WHERE id = ?"}

// One statement per use, filled in by GANTRY_COUNTER_SQL. claim counts the attempt up front and
// extends the block once the new count reaches five. read fetches the block end. failure lengthens
// the block by the current count. withdraw gives a claimed attempt back. reset clears both
// columns.
struct CounterSql {
  const char *claim, *read, *failure, *withdraw, *reset;
};
constexpr CounterSql kCounterSql[] = {GANTRY_COUNTER_SQL("signin_failures", "signin_blocked_until"),
                                      GANTRY_COUNTER_SQL("device_failures", "device_blocked_until")};
#undef GANTRY_COUNTER_SQL

// The enumerator's integer value picks the row: 0 selects the account's own columns and 1 the
// device-cookie columns.
const CounterSql& sql_of(SigninCounter counter) { return kCounterSql[static_cast<int>(counter)]; }

std::int64_t blocked_until_of(SQLite::Statement& row) { return integer(row, "blocked_until"); }

}  // namespace

// The claim UPDATE runs only when the block has ended (until <= now) and returns the block end,
// possibly new, so a returned row means allowed. Example: with count 4, until 0 and now 10000, the
// count becomes 5, until becomes 11000 and the attempt is allowed. A claim at 10500 then updates
// nothing, the read returns 11000, and the attempt is refused.
SigninClaim claim_signin_attempt(const Pool& pool, std::int64_t account_id, std::int64_t now_ms,
                                 SigninCounter counter) {
  const CounterSql& sql = sql_of(counter);
  auto claimed = fetch_one(pool, "claiming sign-in attempt", sql.claim, blocked_until_of, now_ms, account_id, now_ms);
  if (claimed) return {true, *claimed, counter};
  const auto until = fetch_one(pool, "reading sign-in back-off", sql.read, blocked_until_of, account_id);
  // A vanished account has nothing to hold back; its caller finds it gone.
  if (!until) return {true, 0, counter};
  log::info(target, "db: sign-in attempt refused by back-off", {{"account_id", account_id}});
  return {false, *until, counter};
}

void record_signin_failure(const Pool& pool, std::int64_t account_id, std::int64_t now_ms, SigninCounter counter) {
  // The claim already counted this attempt, so this statement only pushes the block end to at
  // least now plus the back-off for the current count, once that count is five or more. max keeps
  // an earlier block that ends later.
  execute(pool, "recording failed sign-in step", sql_of(counter).failure, now_ms, account_id);
  log::info(target, "db: recorded failed sign-in step", {{"account_id", account_id}});
}

// Gives back an attempt that did not fail: the count drops by one, never below zero.
void withdraw_signin_claim(const Pool& pool, std::int64_t account_id, const SigninClaim& claim) {
  // The claim was allowed, so the back-off before it had run out; a later
  // claim that moved it since keeps its own.
  execute(pool, "withdrawing sign-in claim", sql_of(claim.counter).withdraw, claim.blocked_until, account_id);
  log::debug(target, "db: withdrew sign-in claim", {{"account_id", account_id}});
}

#undef GANTRY_BACKOFF

// The one row of signin_pacing: each write moves its value, so that it is
// journalled and synced as a change to an account is.
#define GANTRY_PACING_STEP "UPDATE signin_pacing SET value = (value + 1) % 1000000 WHERE id = 1"

void pace_signin_claim(const Pool& pool) {
  // A sign-in for an address without an account still performs one write here.
  execute(pool, "pacing sign-in attempt", GANTRY_PACING_STEP);
  log::debug(target, "db: paced sign-in attempt without an account");
}

void pace_signin_failure(const Pool& pool, bool counted) {
  // The bound flag is ANDed into the WHERE. true updates the pacing row and false matches no row,
  // so the statement runs either way but only a counted failure changes the value.
  execute(pool, "pacing failed sign-in step", GANTRY_PACING_STEP " AND ?", std::int64_t{counted});
  log::debug(target, "db: paced failed sign-in step without an account", {{"counted", counted}});
}

void pace_signin_refusal(const Pool& pool) {
  // Runs the uncounted failure statement, then reads the pacing value and discards it.
  pace_signin_failure(pool, false);
  (void)fetch_one(pool, "reading sign-in pacing", "SELECT value FROM signin_pacing WHERE id = 1",
                  [](SQLite::Statement& row) { return integer(row, "value"); });
}

#undef GANTRY_PACING_STEP

void reset_signin_failures(const Pool& pool, std::int64_t account_id, SigninCounter counter) {
  // Sets both the count and the block end of the chosen counter to zero.
  execute(pool, "resetting sign-in failures", sql_of(counter).reset, account_id);
  log::debug(target, "db: reset sign-in failures", {{"account_id", account_id}});
}

void replace_recovery_codes(const Pool& pool, std::int64_t account_id, const std::vector<std::string>& code_hashes) {
  // Gives replace_recovery_codes_on its own transaction, so the delete and the inserts run on one
  // leased connection and commit together.
  Lease lease = platform::with_context("starting recovery-code transaction", [&] { return acquire(pool); });
  in_transaction(*lease, {"starting recovery-code transaction", "committing recovery-code transaction"},
                 [&] { replace_recovery_codes_on(*lease, account_id, code_hashes); });
  log::info(target, "db: replaced recovery codes", {{"account_id", account_id}, {"count", code_hashes.size()}});
}

bool redeem_recovery_code(const Pool& pool, std::int64_t account_id, std::string_view code_hash,
                          std::string_view legacy_hash) {
  // Each form is looked up only among the rows stored in it.
  const bool redeemed = execute(pool, "redeeming recovery code",
                                "UPDATE account_recovery_codes SET used_at = ? WHERE account_id = ? AND used_at IS NULL "
                                "AND ((keyed = 1 AND code_hash = ?) OR (keyed = 0 AND code_hash = ?))",
                                now_unix(), account_id, code_hash, legacy_hash) == 1;
  log::info(target, "db: recovery code use", {{"account_id", account_id}, {"redeemed", redeemed}});
  return redeemed;
}

std::int64_t count_unused_recovery_codes(const Pool& pool, std::int64_t account_id) {
  // COUNT(*) yields one row even for an account with no codes, so the optional is dereferenced
  // without a check.
  return *fetch_one(
      pool, "counting unused recovery codes",
      "SELECT COUNT(*) AS unused FROM account_recovery_codes WHERE account_id = ? AND used_at IS NULL",
      [](SQLite::Statement& row) { return integer(row, "unused"); }, account_id);
}

}  // namespace gantry::db
