// OAuth clients, authorization codes, access and refresh tokens, settings and
// the administrator's account actions.
#include "gantry/store.hpp"
#include "platform/log/log.hpp"
#include "pool.hpp"
#include "rows.hpp"

namespace gantry::db {

namespace log = platform::log;
using namespace detail;

// Voids the account's device cookies; the new generation's count starts at 0.
#define GANTRY_NEW_DEVICE_GENERATION \
  "device_generation = device_generation + 1, device_failures = 0, device_blocked_until = 0"

namespace {

constexpr const char* target = "gantry::db";

// The account's unrevoked tokens, and the unused codes it could still trade
// for new ones; a ban or forced sign-out ends both.
std::int64_t revoke_account_grants(Connection& c, std::int64_t account_id) {
  // Counts only the access and refresh tokens that were still live. Codes marked used are not
  // counted, and codes already used are left as they are.
  std::int64_t revoked = 0;
  platform::with_context("revoking account access tokens", [&] {
    revoked += execute_on(c, "UPDATE access_tokens SET revoked = 1 WHERE account_id = ? AND revoked = 0", account_id);
  });
  platform::with_context("revoking account refresh tokens", [&] {
    revoked += execute_on(c, "UPDATE refresh_tokens SET revoked = 1 WHERE account_id = ? AND revoked = 0", account_id);
  });
  platform::with_context("invalidating account authorization codes", [&] {
    execute_on(c, "UPDATE authorization_codes SET used = 1 WHERE account_id = ? AND used = 0", account_id);
  });
  return revoked;
}

// Shared by insert_access_token and grant_step, so both paths write the same columns.
// refresh_token_hash ties the access token to the refresh token issued with it, and the chain
// revocations follow that link.
constexpr const char* kInsertAccessToken =
    "INSERT INTO access_tokens (token_hash, client_id, account_id, scope, expires_at, revoked, refresh_token_hash) "
    "VALUES (?, ?, ?, ?, ?, 0, ?)";
// rotated_from links a refresh token to the one it replaced, and code_hash links it to the code it
// came from. GANTRY_CHAIN walks the first link; revoke_code_grants seeds from the second.
constexpr const char* kInsertRefreshToken =
    "INSERT INTO refresh_tokens (token_hash, client_id, account_id, expires_at, rotated_from, revoked, code_hash) "
    "VALUES (?, ?, ?, ?, ?, 0, ?)";

}  // namespace

void insert_oauth_client(const Pool& pool, std::string_view client_id,
                         const std::optional<std::string>& client_secret_hash, std::string_view redirect_uris,
                         const std::optional<std::string>& client_name, const std::optional<std::string>& metadata) {
  execute(pool, "inserting oauth client",
          "INSERT INTO oauth_clients (client_id, client_secret_hash, redirect_uris, client_name, created_at, metadata) "
          "VALUES (?, ?, ?, ?, ?, ?)",
          client_id, client_secret_hash, redirect_uris, client_name, now_unix(), metadata);
  log::info(target, "db: registered oauth client", {{"client_id", client_id}});
}

std::optional<OAuthClient> get_oauth_client(const Pool& pool, std::string_view client_id) {
  auto client = fetch_one(pool, "fetching oauth client", "SELECT * FROM oauth_clients WHERE client_id = ?",
                          read_oauth_client, client_id);
  log::debug(target, "db: get oauth client", {{"client_id", client_id}, {"found", client.has_value()}});
  return client;
}

// Only the hash of the code is stored, with used = 0, until consume_authorization_code or
// exchange_authorization_code spends it.
void insert_authorization_code(const Pool& pool, std::string_view code_hash, std::string_view client_id,
                               std::int64_t account_id, std::string_view redirect_uri,
                               const std::optional<std::string>& code_challenge,
                               const std::optional<std::string>& scope, std::int64_t expires_at) {
  execute(pool, "inserting authorization code",
          "INSERT INTO authorization_codes (code_hash, client_id, account_id, redirect_uri, code_challenge, scope, "
          "expires_at, used) VALUES (?, ?, ?, ?, ?, ?, ?, 0)",
          code_hash, client_id, account_id, redirect_uri, code_challenge, scope, expires_at);
  log::info(target, "db: issued authorization code", {{"client_id", client_id}, {"account_id", account_id}});
}

// Returns the row whatever its used flag or expiry; consume_authorization_code and
// exchange_authorization_code apply those checks.
std::optional<AuthorizationCode> get_authorization_code(const Pool& pool, std::string_view code_hash) {
  auto code = fetch_one(pool, "fetching authorization code", "SELECT * FROM authorization_codes WHERE code_hash = ?",
                        read_authorization_code, code_hash);
  log::debug(target, "db: get authorization code", {{"found", code.has_value()}});
  return code;
}

// Spends the code at most once. True only if the row was unused and not expired; expires_at equal
// to now still counts as live. A second call on the same hash returns false.
bool consume_authorization_code(const Pool& pool, std::string_view code_hash, std::int64_t now) {
  const bool consumed =
      execute(pool, "consuming authorization code",
              "UPDATE authorization_codes SET used = 1 WHERE code_hash = ? AND used = 0 AND expires_at >= ?",
              code_hash, now) == 1;
  log::info(target, "db: consume authorization code", {{"consumed", consumed}});
  return consumed;
}

void insert_access_token(const Pool& pool, std::string_view token_hash, std::string_view client_id,
                         std::int64_t account_id, const std::optional<std::string>& scope, std::int64_t expires_at,
                         const std::optional<std::string>& refresh_token_hash) {
  execute(pool, "inserting access token", kInsertAccessToken, token_hash, client_id, account_id, scope, expires_at,
          refresh_token_hash);
  log::info(target, "db: issued access token", {{"client_id", client_id}, {"account_id", account_id}});
}

// Same inclusive expiry: a token whose expires_at equals now is still returned.
std::optional<AccessToken> get_valid_access_token(const Pool& pool, std::string_view token_hash, std::int64_t now) {
  auto token = fetch_one(pool, "fetching valid access token",
                         "SELECT * FROM access_tokens WHERE token_hash = ? AND revoked = 0 AND expires_at >= ?",
                         read_access_token, token_hash, now);
  log::debug(target, "db: validate access token", {{"valid", token.has_value()}});
  return token;
}

void insert_refresh_token(const Pool& pool, std::string_view token_hash, std::string_view client_id,
                          std::int64_t account_id, std::int64_t expires_at,
                          const std::optional<std::string>& rotated_from,
                          const std::optional<std::string>& code_hash) {
  execute(pool, "inserting refresh token", kInsertRefreshToken, token_hash, client_id, account_id, expires_at,
          rotated_from, code_hash);
  log::info(target, "db: issued refresh token", {{"client_id", client_id}, {"account_id", account_id}});
}

std::optional<RefreshToken> get_valid_refresh_token(const Pool& pool, std::string_view token_hash, std::int64_t now) {
  auto token = fetch_one(pool, "fetching valid refresh token",
                         "SELECT * FROM refresh_tokens WHERE token_hash = ? AND revoked = 0 AND expires_at >= ?",
                         read_refresh_token, token_hash, now);
  log::debug(target, "db: validate refresh token", {{"valid", token.has_value()}});
  return token;
}

// One-shot spend: true only for the call that flipped revoked from 0 to 1, including when the
// token has not yet expired at now.
bool redeem_refresh_token(const Pool& pool, std::string_view token_hash, std::int64_t now) {
  const bool redeemed =
      execute(pool, "redeeming refresh token",
              "UPDATE refresh_tokens SET revoked = 1 WHERE token_hash = ? AND revoked = 0 AND expires_at >= ?",
              token_hash, now) == 1;
  log::info(target, "db: redeem refresh token", {{"redeemed", redeemed}});
  return redeemed;
}

// Revokes whatever the token's expiry or state, and reports no count.
void revoke_refresh_token(const Pool& pool, std::string_view token_hash) {
  execute(pool, "revoking refresh token", "UPDATE refresh_tokens SET revoked = 1 WHERE token_hash = ?", token_hash);
  log::info(target, "db: revoked refresh token");
}

namespace {

// The refresh tokens reached from the seed through rotated_from, and every
// access token issued with one of them. The seed is a SELECT of refresh token
// hashes with one parameter.
#define GANTRY_CHAIN(seed)                                                                                     \
  "WITH RECURSIVE chain(h) AS (" seed " UNION SELECT r.token_hash FROM refresh_tokens r JOIN chain ON "       \
  "r.rotated_from = chain.h) "

template <class Key>
std::int64_t revoke_chain(Connection& c, const char* refresh_sql, const char* access_sql, const Key& key) {
  std::int64_t revoked = 0;
  platform::with_context("revoking refresh token chain", [&] { revoked += execute_on(c, refresh_sql, key); });
  platform::with_context("revoking access tokens of the chain", [&] { revoked += execute_on(c, access_sql, key); });
  return revoked;
}

}  // namespace

// A token that another refresh token names in rotated_from was already rotated, so presenting it
// again starts revocation. A token never rotated returns nullopt and revokes nothing. Otherwise
// the chain is seeded with the token itself, so the token, every later rotation of it and the
// access tokens issued with any of them are revoked, and the count is returned.
std::optional<std::int64_t> revoke_replayed_refresh_token(const Pool& pool, std::string_view token_hash) {
  Lease lease = platform::with_context("starting replay-revocation transaction", [&] { return acquire(pool); });
  const auto revoked = in_transaction(
      *lease, {"starting replay-revocation transaction", "committing replay-revocation transaction"},
      [&]() -> std::optional<std::int64_t> {
        const bool rotated = platform::with_context("looking up rotated refresh token", [&] {
          Query q = lease->query("SELECT 1 FROM refresh_tokens WHERE rotated_from = ? LIMIT 1");
          bind_all(*q, token_hash);
          // True when at least one later refresh token was rotated from this hash.
          return q->executeStep();
        });
        if (!rotated) return std::nullopt;
        return revoke_chain(*lease,
                            GANTRY_CHAIN("SELECT ?") "UPDATE refresh_tokens SET revoked = 1 WHERE revoked = 0 AND "
                                                     "token_hash IN chain",
                            GANTRY_CHAIN("SELECT ?") "UPDATE access_tokens SET revoked = 1 WHERE revoked = 0 AND "
                                                     "refresh_token_hash IN chain",
                            token_hash);
      });
  if (revoked) log::warn(target, "db: revoked the chain of a replayed refresh token", {{"revoked", *revoked}});
  return revoked;
}

// Seeds the chain with every refresh token issued from the code, so their rotations and the access
// tokens tied to any of them are revoked. A code that issued no refresh token revokes nothing,
// returns 0 and is still logged.
std::int64_t revoke_code_grants(const Pool& pool, std::string_view code_hash) {
  Lease lease = platform::with_context("starting code-revocation transaction", [&] { return acquire(pool); });
  const std::int64_t revoked =
      in_transaction(*lease, {"starting code-revocation transaction", "committing code-revocation transaction"}, [&] {
        return revoke_chain(
            *lease,
            GANTRY_CHAIN("SELECT token_hash FROM refresh_tokens WHERE code_hash = ?")
            "UPDATE refresh_tokens SET revoked = 1 WHERE revoked = 0 AND token_hash IN chain",
            GANTRY_CHAIN("SELECT token_hash FROM refresh_tokens WHERE code_hash = ?")
            "UPDATE access_tokens SET revoked = 1 WHERE revoked = 0 AND refresh_token_hash IN chain",
            code_hash);
      });
  log::warn(target, "db: revoked the grants of a replayed authorization code", {{"revoked", revoked}});
  return revoked;
}

#undef GANTRY_CHAIN

namespace {

// What a grant step spends, and how.
struct GrantStepKind {
  // The begin and commit context texts handed to in_transaction; begin also labels acquiring the
  // lease.
  TransactionTexts transaction;
  const char* lookup_context;
  const char* lookup_sql;  // the row's account_id, by hash, client and now
  const char* spend_context;
  const char* spend_sql;  // by hash
  const char* event;
};

// Names the result for the log line; the empty string covers a value outside the three
// enumerators.
const char* grant_step_name(GrantStep step) {
  switch (step) {
    case GrantStep::issued: return "issued";
    case GrantStep::spent: return "spent";
    case GrantStep::inactive: return "inactive";
  }
  return "";
}

// In one transaction: the row that names the account is looked up, the
// account checked, the row spent and the pair stored.
GrantResult grant_step(const Pool& pool, const GrantStepKind& kind, std::string_view hash,
                       std::string_view client_id, std::int64_t now, const NewTokenPair& pair,
                       const std::optional<std::string>& rotated_from, const std::optional<std::string>& code_hash) {
  // The lookup, the account check, the spend and both inserts run inside one transaction on one
  // leased connection, so the row is spent only together with storing the new pair.
  Lease lease = platform::with_context(kind.transaction.begin, [&] { return acquire(pool); });
  Connection& c = *lease;
  const GrantResult result = in_transaction(c, kind.transaction, [&]() -> GrantResult {
    const auto account_id = platform::with_context(kind.lookup_context, [&]() -> std::optional<std::int64_t> {
      Query q = c.query(kind.lookup_sql);
      bind_all(*q, hash, client_id, now);
      if (!q->executeStep()) return std::nullopt;
      return integer(*q, "account_id");
    });
    // No live matching row (wrong hash, another client, already spent or expired) gives a default
    // GrantResult, and nothing is spent.
    if (!account_id) return {};
    const bool active = platform::with_context("checking grant account", [&] {
      Query q = c.query("SELECT 1 FROM accounts WHERE id = ? AND status = 'active'");
      bind_all(*q, *account_id);
      return q->executeStep();
    });
    // An account that is not active gets its id back with inactive. The code or token stays
    // unspent and no tokens are issued.
    if (!active) return {GrantStep::inactive, *account_id};
    // The spend selects by hash only, because the lookup in the same transaction already checked
    // the client and liveness.
    platform::with_context(kind.spend_context, [&] { execute_on(c, kind.spend_sql, hash); });
    platform::with_context("inserting access token", [&] {
      // The access token records the new refresh hash, which lets chain revocation reach it.
      execute_on(c, kInsertAccessToken, pair.access_hash, client_id, *account_id, pair.scope, pair.access_expires_at,
                 pair.refresh_hash);
    });
    platform::with_context("inserting refresh token", [&] {
      execute_on(c, kInsertRefreshToken, pair.refresh_hash, client_id, *account_id, pair.refresh_expires_at,
                 rotated_from, code_hash);
    });
    return {GrantStep::issued, *account_id};
  });
  log::info(target, kind.event,
            {{"client_id", client_id}, {"account_id", result.account_id}, {"result", grant_step_name(result.step)}});
  return result;
}

}  // namespace

GrantResult exchange_authorization_code(const Pool& pool, std::string_view code_hash, std::string_view client_id,
                                        std::int64_t now, const NewTokenPair& pair) {
  static constexpr GrantStepKind kind{
      {"starting code-exchange transaction", "committing code-exchange transaction"},
      "looking up authorization code",
      "SELECT account_id FROM authorization_codes WHERE code_hash = ? AND client_id = ? AND used = 0 AND "
      "expires_at >= ?",
      "consuming authorization code",
      "UPDATE authorization_codes SET used = 1 WHERE code_hash = ?",
      "db: exchanged authorization code for tokens"};
  // An exchange starts a new chain: no rotated_from, and code_hash ties the new refresh token to
  // the code for revoke_code_grants.
  return grant_step(pool, kind, code_hash, client_id, now, pair, std::nullopt, std::string(code_hash));
}

GrantResult rotate_refresh_token(const Pool& pool, std::string_view token_hash, std::string_view client_id,
                                 std::int64_t now, const NewTokenPair& pair) {
  static constexpr GrantStepKind kind{
      {"starting refresh-rotation transaction", "committing refresh-rotation transaction"},
      "looking up refresh token",
      "SELECT account_id FROM refresh_tokens WHERE token_hash = ? AND client_id = ? AND revoked = 0 AND "
      "expires_at >= ?",
      "revoking rotated refresh token",
      "UPDATE refresh_tokens SET revoked = 1 WHERE token_hash = ?",
      "db: rotated refresh token"};
  // The old hash becomes rotated_from. This links the new refresh token into the chain and lets
  // revoke_replayed_refresh_token see the old one as rotated.
  return grant_step(pool, kind, token_hash, client_id, now, pair, std::string(token_hash), std::nullopt);
}

bool insert_authorization_code_for_session(const Pool& pool, std::string_view code_hash, std::string_view client_id,
                                           std::int64_t account_id, std::int64_t session_epoch,
                                           std::string_view redirect_uri,
                                           const std::optional<std::string>& code_challenge,
                                           const std::optional<std::string>& scope, std::int64_t expires_at) {
  // INSERT ... SELECT from accounts: a row is inserted only while the account is active and its
  // session_epoch still equals the caller's. Example: after force_logout_account moves the epoch
  // from 3 to 4, a session holding 3 inserts nothing and gets false.
  const bool inserted =
      execute(pool, "inserting authorization code",
              "INSERT INTO authorization_codes (code_hash, client_id, account_id, redirect_uri, code_challenge, "
              "scope, expires_at, used) SELECT ?, ?, id, ?, ?, ?, ?, 0 FROM accounts WHERE id = ? AND status = "
              "'active' AND session_epoch = ?",
              code_hash, client_id, redirect_uri, code_challenge, scope, expires_at, account_id, session_epoch) == 1;
  log::info(target, "db: issued authorization code",
            {{"client_id", client_id}, {"account_id", account_id}, {"inserted", inserted}});
  return inserted;
}

std::vector<Setting> list_settings(const Pool& pool) {
  // Ordered by key.
  auto settings = fetch_all(pool, "listing settings", "SELECT key, value FROM settings ORDER BY key", read_setting);
  log::debug(target, "db: listed settings", {{"count", settings.size()}});
  return settings;
}

void set_setting(const Pool& pool, std::string_view key, std::string_view value) {
  // Upsert: an existing key takes the new value, and a new key is inserted.
  execute(pool, "setting setting",
          "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value", key,
          value);
  log::info(target, "db: set setting", {{"key", key}});
}

std::vector<AdminAccountRow> list_admin_account_rows(const Pool& pool) {
  // totp_enrolled is computed from whether totp_enrolled_at is set. Newest accounts come first,
  // and ties go to the higher id first.
  auto rows = fetch_all(pool, "listing admin account rows",
                        "SELECT id, email, status, is_admin, (totp_enrolled_at IS NOT NULL) AS totp_enrolled, "
                        "created_at FROM accounts ORDER BY created_at DESC, id DESC",
                        read_admin_account_row);
  log::debug(target, "db: listed admin account rows", {{"count", rows.size()}});
  return rows;
}

std::int64_t ban_account_and_revoke_tokens(const Pool& pool, std::int64_t account_id) {
  Lease lease = platform::with_context("starting revoke transaction", [&] { return acquire(pool); });
  // In one transaction the status becomes banned, the device generation moves on with its counters
  // zeroed, and then the account's grants are revoked. Returns the count of revoked tokens.
  const std::int64_t revoked =
      in_transaction(*lease, {"starting revoke transaction", "committing revoke transaction"}, [&] {
        platform::with_context("banning account", [&] {
          execute_on(*lease, "UPDATE accounts SET status = ?, " GANTRY_NEW_DEVICE_GENERATION " WHERE id = ?", "banned",
                     account_id);
        });
        return revoke_account_grants(*lease, account_id);
      });
  log::info(target, "db: banned account and revoked tokens", {{"account_id", account_id}, {"revoked", revoked}});
  return revoked;
}

std::int64_t force_logout_account(const Pool& pool, std::int64_t account_id) {
  Lease lease = platform::with_context("starting force-logout transaction", [&] { return acquire(pool); });
  // Revokes the grants, then bumps session_epoch, so insert_authorization_code_for_session refuses
  // any session still holding the old epoch.
  const std::int64_t revoked =
      in_transaction(*lease, {"starting force-logout transaction", "committing force-logout transaction"}, [&] {
        const std::int64_t count = revoke_account_grants(*lease, account_id);
        platform::with_context("bumping account session epoch", [&] {
          execute_on(*lease, "UPDATE accounts SET session_epoch = session_epoch + 1 WHERE id = ?", account_id);
        });
        return count;
      });
  log::info(target, "db: forced logout (revoked tokens, bumped session epoch)",
            {{"account_id", account_id}, {"revoked", revoked}});
  return revoked;
}

SignInsEnded change_password_and_end_sessions(const Pool& pool, std::int64_t account_id,
                                              std::string_view password_hash) {
  Lease lease = platform::with_context("starting password-change transaction", [&] { return acquire(pool); });
  std::int64_t revoked = 0;
  const SignInsEnded ended =
      in_transaction(*lease, {"starting password-change transaction", "committing password-change transaction"}, [&] {
        platform::with_context("updating account password", [&] {
          execute_on(*lease,
                     "UPDATE accounts SET password_hash = ?, session_epoch = session_epoch + 1, "
                     GANTRY_NEW_DEVICE_GENERATION " WHERE id = ?",
                     password_hash, account_id);
        });
        revoked = revoke_account_grants(*lease, account_id);
        return platform::with_context("reading account session epoch", [&] {
          Query q = lease->query("SELECT session_epoch, device_generation FROM accounts WHERE id = ?");
          bind_all(*q, account_id);
          // No row means the account is gone, so the call throws inside the transaction instead of
          // returning made-up values.
          if (!q->executeStep()) throw std::runtime_error("account vanished during password change");
          return SignInsEnded{integer(*q, "session_epoch"), integer(*q, "device_generation")};
        });
      });
  log::info(target, "db: changed password and ended other sign-ins",
            {{"account_id", account_id}, {"revoked", revoked}, {"session_epoch", ended.session_epoch}});
  return ended;
}

void reset_totp(const Pool& pool, std::int64_t account_id) {
  Lease lease = platform::with_context("starting TOTP-reset transaction", [&] { return acquire(pool); });
  // Clears the live and staged secrets, the enrolment time, the last step and every recovery code
  // in one transaction, leaving the account with no second factor.
  in_transaction(*lease, {"starting TOTP-reset transaction", "committing TOTP-reset transaction"}, [&] {
    platform::with_context("clearing TOTP secret", [&] {
      execute_on(*lease,
                 "UPDATE accounts SET totp_secret_enc = NULL, totp_enrolled_at = NULL, totp_last_step = NULL, "
                 "totp_staged_secret_enc = NULL WHERE id = ?",
                 account_id);
    });
    platform::with_context("clearing recovery codes", [&] {
      execute_on(*lease, "DELETE FROM account_recovery_codes WHERE account_id = ?", account_id);
    });
  });
  log::info(target, "db: reset second factor (cleared TOTP and recovery codes)", {{"account_id", account_id}});
}

#undef GANTRY_NEW_DEVICE_GENERATION

}  // namespace gantry::db
