// OAuth clients, authorization codes, access and refresh tokens, settings and
// the administrator's account actions.
#include "gantry/store.hpp"
#include "platform/log/log.hpp"
#include "pool.hpp"
#include "rows.hpp"

namespace gantry::db {

namespace log = platform::log;
using namespace detail;

namespace {

constexpr const char* target = "gantry::db";

template <class Record, class Read>
std::optional<Record> first_row(Query& q, Read read) {
  if (!q->executeStep()) return std::nullopt;
  return read(*q);
}

// The account's unrevoked tokens, and the unused codes it could still trade
// for new ones; a ban or forced sign-out ends both.
std::int64_t revoke_account_grants(Connection& c, std::int64_t account_id) {
  std::int64_t revoked = 0;
  platform::with_context("revoking account access tokens", [&] {
    auto q = c.query("UPDATE access_tokens SET revoked = 1 WHERE account_id = ? AND revoked = 0");
    q->bind(1, account_id);
    revoked += q->exec();
  });
  platform::with_context("revoking account refresh tokens", [&] {
    auto q = c.query("UPDATE refresh_tokens SET revoked = 1 WHERE account_id = ? AND revoked = 0");
    q->bind(1, account_id);
    revoked += q->exec();
  });
  platform::with_context("invalidating account authorization codes", [&] {
    auto q = c.query("UPDATE authorization_codes SET used = 1 WHERE account_id = ? AND used = 0");
    q->bind(1, account_id);
    q->exec();
  });
  return revoked;
}

}  // namespace

void insert_oauth_client(const Pool& pool, std::string_view client_id,
                         const std::optional<std::string>& client_secret_hash, std::string_view redirect_uris,
                         const std::optional<std::string>& client_name, const std::optional<std::string>& metadata) {
  with_connection(pool, "inserting oauth client", [&](Connection& c) {
    auto q = c.query(
        "INSERT INTO oauth_clients (client_id, client_secret_hash, redirect_uris, client_name, created_at, metadata) "
        "VALUES (?, ?, ?, ?, ?, ?)");
    bind_text(*q, 1, client_id);
    bind_optional(*q, 2, client_secret_hash);
    bind_text(*q, 3, redirect_uris);
    bind_optional(*q, 4, client_name);
    q->bind(5, now_unix());
    bind_optional(*q, 6, metadata);
    q->exec();
  });
  log::info(target, "db: registered oauth client", {{"client_id", client_id}});
}

std::optional<OAuthClient> get_oauth_client(const Pool& pool, std::string_view client_id) {
  auto client = with_connection(pool, "fetching oauth client", [&](Connection& c) {
    auto q = c.query("SELECT * FROM oauth_clients WHERE client_id = ?");
    bind_text(*q, 1, client_id);
    return first_row<OAuthClient>(q, read_oauth_client);
  });
  log::debug(target, "db: get oauth client", {{"client_id", client_id}, {"found", client.has_value()}});
  return client;
}

void insert_authorization_code(const Pool& pool, std::string_view code_hash, std::string_view client_id,
                               std::int64_t account_id, std::string_view redirect_uri,
                               const std::optional<std::string>& code_challenge,
                               const std::optional<std::string>& scope, std::int64_t expires_at) {
  with_connection(pool, "inserting authorization code", [&](Connection& c) {
    auto q = c.query(
        "INSERT INTO authorization_codes (code_hash, client_id, account_id, redirect_uri, code_challenge, scope, "
        "expires_at, used) VALUES (?, ?, ?, ?, ?, ?, ?, 0)");
    bind_text(*q, 1, code_hash);
    bind_text(*q, 2, client_id);
    q->bind(3, account_id);
    bind_text(*q, 4, redirect_uri);
    bind_optional(*q, 5, code_challenge);
    bind_optional(*q, 6, scope);
    q->bind(7, expires_at);
    q->exec();
  });
  log::info(target, "db: issued authorization code", {{"client_id", client_id}, {"account_id", account_id}});
}

std::optional<AuthorizationCode> get_authorization_code(const Pool& pool, std::string_view code_hash) {
  auto code = with_connection(pool, "fetching authorization code", [&](Connection& c) {
    auto q = c.query("SELECT * FROM authorization_codes WHERE code_hash = ?");
    bind_text(*q, 1, code_hash);
    return first_row<AuthorizationCode>(q, read_authorization_code);
  });
  log::debug(target, "db: get authorization code", {{"found", code.has_value()}});
  return code;
}

bool consume_authorization_code(const Pool& pool, std::string_view code_hash, std::int64_t now) {
  const bool consumed = with_connection(pool, "consuming authorization code", [&](Connection& c) {
    auto q = c.query("UPDATE authorization_codes SET used = 1 WHERE code_hash = ? AND used = 0 AND expires_at >= ?");
    bind_text(*q, 1, code_hash);
    q->bind(2, now);
    return q->exec() == 1;
  });
  log::info(target, "db: consume authorization code", {{"consumed", consumed}});
  return consumed;
}

void insert_access_token(const Pool& pool, std::string_view token_hash, std::string_view client_id,
                         std::int64_t account_id, const std::optional<std::string>& scope, std::int64_t expires_at) {
  with_connection(pool, "inserting access token", [&](Connection& c) {
    auto q = c.query(
        "INSERT INTO access_tokens (token_hash, client_id, account_id, scope, expires_at, revoked) "
        "VALUES (?, ?, ?, ?, ?, 0)");
    bind_text(*q, 1, token_hash);
    bind_text(*q, 2, client_id);
    q->bind(3, account_id);
    bind_optional(*q, 4, scope);
    q->bind(5, expires_at);
    q->exec();
  });
  log::info(target, "db: issued access token", {{"client_id", client_id}, {"account_id", account_id}});
}

std::optional<AccessToken> get_valid_access_token(const Pool& pool, std::string_view token_hash, std::int64_t now) {
  auto token = with_connection(pool, "fetching valid access token", [&](Connection& c) {
    auto q = c.query("SELECT * FROM access_tokens WHERE token_hash = ? AND revoked = 0 AND expires_at >= ?");
    bind_text(*q, 1, token_hash);
    q->bind(2, now);
    return first_row<AccessToken>(q, read_access_token);
  });
  log::debug(target, "db: validate access token", {{"valid", token.has_value()}});
  return token;
}

void insert_refresh_token(const Pool& pool, std::string_view token_hash, std::string_view client_id,
                          std::int64_t account_id, std::int64_t expires_at,
                          const std::optional<std::string>& rotated_from) {
  with_connection(pool, "inserting refresh token", [&](Connection& c) {
    auto q = c.query(
        "INSERT INTO refresh_tokens (token_hash, client_id, account_id, expires_at, rotated_from, revoked) "
        "VALUES (?, ?, ?, ?, ?, 0)");
    bind_text(*q, 1, token_hash);
    bind_text(*q, 2, client_id);
    q->bind(3, account_id);
    q->bind(4, expires_at);
    bind_optional(*q, 5, rotated_from);
    q->exec();
  });
  log::info(target, "db: issued refresh token", {{"client_id", client_id}, {"account_id", account_id}});
}

std::optional<RefreshToken> get_valid_refresh_token(const Pool& pool, std::string_view token_hash, std::int64_t now) {
  auto token = with_connection(pool, "fetching valid refresh token", [&](Connection& c) {
    auto q = c.query("SELECT * FROM refresh_tokens WHERE token_hash = ? AND revoked = 0 AND expires_at >= ?");
    bind_text(*q, 1, token_hash);
    q->bind(2, now);
    return first_row<RefreshToken>(q, read_refresh_token);
  });
  log::debug(target, "db: validate refresh token", {{"valid", token.has_value()}});
  return token;
}

bool redeem_refresh_token(const Pool& pool, std::string_view token_hash, std::int64_t now) {
  const bool redeemed = with_connection(pool, "redeeming refresh token", [&](Connection& c) {
    auto q = c.query("UPDATE refresh_tokens SET revoked = 1 WHERE token_hash = ? AND revoked = 0 AND expires_at >= ?");
    bind_text(*q, 1, token_hash);
    q->bind(2, now);
    return q->exec() == 1;
  });
  log::info(target, "db: redeem refresh token", {{"redeemed", redeemed}});
  return redeemed;
}

void revoke_refresh_token(const Pool& pool, std::string_view token_hash) {
  with_connection(pool, "revoking refresh token", [&](Connection& c) {
    auto q = c.query("UPDATE refresh_tokens SET revoked = 1 WHERE token_hash = ?");
    bind_text(*q, 1, token_hash);
    q->exec();
  });
  log::info(target, "db: revoked refresh token");
}

std::vector<Setting> list_settings(const Pool& pool) {
  auto settings = with_connection(pool, "listing settings", [&](Connection& c) {
    auto q = c.query("SELECT key, value FROM settings ORDER BY key");
    std::vector<Setting> out;
    while (q->executeStep()) out.push_back(read_setting(*q));
    return out;
  });
  log::debug(target, "db: listed settings", {{"count", settings.size()}});
  return settings;
}

void set_setting(const Pool& pool, std::string_view key, std::string_view value) {
  with_connection(pool, "setting setting", [&](Connection& c) {
    auto q = c.query(
        "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    bind_text(*q, 1, key);
    bind_text(*q, 2, value);
    q->exec();
  });
  log::info(target, "db: set setting", {{"key", key}});
}

std::vector<AdminAccountRow> list_admin_account_rows(const Pool& pool) {
  auto rows = with_connection(pool, "listing admin account rows", [&](Connection& c) {
    auto q = c.query(
        "SELECT id, email, status, is_admin, (totp_enrolled_at IS NOT NULL) AS totp_enrolled, created_at "
        "FROM accounts ORDER BY created_at DESC, id DESC");
    std::vector<AdminAccountRow> out;
    while (q->executeStep()) out.push_back(read_admin_account_row(*q));
    return out;
  });
  log::debug(target, "db: listed admin account rows", {{"count", rows.size()}});
  return rows;
}

std::int64_t ban_account_and_revoke_tokens(const Pool& pool, std::int64_t account_id) {
  Lease lease = platform::with_context("starting revoke transaction", [&] { return acquire(pool); });
  const std::int64_t revoked =
      in_transaction(*lease, {"starting revoke transaction", "committing revoke transaction"}, [&] {
        platform::with_context("banning account", [&] {
          auto q = lease->query("UPDATE accounts SET status = ? WHERE id = ?");
          q->bind(1, "banned");
          q->bind(2, account_id);
          q->exec();
        });
        return revoke_account_grants(*lease, account_id);
      });
  log::info(target, "db: banned account and revoked tokens", {{"account_id", account_id}, {"revoked", revoked}});
  return revoked;
}

std::int64_t force_logout_account(const Pool& pool, std::int64_t account_id) {
  Lease lease = platform::with_context("starting force-logout transaction", [&] { return acquire(pool); });
  const std::int64_t revoked =
      in_transaction(*lease, {"starting force-logout transaction", "committing force-logout transaction"}, [&] {
        const std::int64_t count = revoke_account_grants(*lease, account_id);
        platform::with_context("bumping account session epoch", [&] {
          auto q = lease->query("UPDATE accounts SET session_epoch = session_epoch + 1 WHERE id = ?");
          q->bind(1, account_id);
          q->exec();
        });
        return count;
      });
  log::info(target, "db: forced logout (revoked tokens, bumped session epoch)",
            {{"account_id", account_id}, {"revoked", revoked}});
  return revoked;
}

void reset_totp(const Pool& pool, std::int64_t account_id) {
  Lease lease = platform::with_context("starting TOTP-reset transaction", [&] { return acquire(pool); });
  in_transaction(*lease, {"starting TOTP-reset transaction", "committing TOTP-reset transaction"}, [&] {
    platform::with_context("clearing TOTP secret", [&] {
      auto q = lease->query(
          "UPDATE accounts SET totp_secret_enc = NULL, totp_enrolled_at = NULL, totp_last_step = NULL, "
          "totp_staged_secret_enc = NULL WHERE id = ?");
      q->bind(1, account_id);
      q->exec();
    });
    platform::with_context("clearing recovery codes", [&] {
      auto q = lease->query("DELETE FROM account_recovery_codes WHERE account_id = ?");
      q->bind(1, account_id);
      q->exec();
    });
  });
  log::info(target, "db: reset second factor (cleared TOTP and recovery codes)", {{"account_id", account_id}});
}

}  // namespace gantry::db
