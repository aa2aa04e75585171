// Accounts, their second factor and their recovery codes.
#include "gantry/store.hpp"
#include "platform/log/log.hpp"
#include "pool.hpp"
#include "rows.hpp"

namespace gantry::db {

namespace log = platform::log;
using namespace detail;

namespace {
constexpr const char* target = "gantry::db";
}

Account create_account(const Pool& pool, std::string_view email, std::string_view password_hash, bool is_admin) {
  with_connection(pool, "creating account", [&](Connection& c) {
    auto q = c.query(
        "INSERT INTO accounts (email, password_hash, status, is_admin, created_at) VALUES (?, ?, ?, ?, ?)");
    bind_text(*q, 1, email);
    bind_text(*q, 2, password_hash);
    q->bind(3, "active");
    q->bind(4, is_admin ? 1 : 0);
    q->bind(5, now_unix());
    q->exec();
  });
  log::info(target, "db: created account", {{"email", email}, {"is_admin", is_admin}});
  auto account = get_account_by_email(pool, email);
  if (!account) throw std::runtime_error("account vanished after insert");
  return *account;
}

std::optional<Account> get_account_by_id(const Pool& pool, std::int64_t id) {
  auto account = with_connection(pool, "fetching account by id", [&](Connection& c) -> std::optional<Account> {
    auto q = c.query("SELECT * FROM accounts WHERE id = ?");
    q->bind(1, id);
    if (!q->executeStep()) return std::nullopt;
    return read_account(*q);
  });
  log::debug(target, "db: get account by id", {{"id", id}, {"found", account.has_value()}});
  return account;
}

std::optional<Account> get_account_by_email(const Pool& pool, std::string_view email) {
  const std::string normalized = normalize_email(email);
  auto account = with_connection(pool, "fetching account by email", [&](Connection& c) -> std::optional<Account> {
    auto q = c.query("SELECT * FROM accounts WHERE email = ?");
    q->bind(1, normalized);
    if (!q->executeStep()) return std::nullopt;
    return read_account(*q);
  });
  log::debug(target, "db: get account by email", {{"email", normalized}, {"found", account.has_value()}});
  return account;
}

void set_totp_secret(const Pool& pool, std::int64_t account_id, const Bytes& sealed_secret) {
  with_connection(pool, "staging TOTP secret", [&](Connection& c) {
    auto q = c.query("UPDATE accounts SET totp_staged_secret_enc = ? WHERE id = ?");
    bind_blob(*q, 1, sealed_secret);
    q->bind(2, account_id);
    q->exec();
  });
  log::info(target, "db: staged TOTP secret for enrolment", {{"account_id", account_id}});
}

bool complete_totp_enrolment(const Pool& pool, std::int64_t account_id, std::int64_t step) {
  const bool completed = with_connection(pool, "completing TOTP enrolment", [&](Connection& c) {
    auto q = c.query(
        "UPDATE accounts SET totp_secret_enc = totp_staged_secret_enc, totp_staged_secret_enc = NULL, "
        "totp_enrolled_at = ?, totp_last_step = ? WHERE id = ? AND totp_staged_secret_enc IS NOT NULL");
    q->bind(1, now_unix());
    q->bind(2, step);
    q->bind(3, account_id);
    return q->exec() == 1;
  });
  log::info(target, "db: completed TOTP enrolment", {{"account_id", account_id}, {"completed", completed}});
  return completed;
}

bool record_totp_step(const Pool& pool, std::int64_t account_id, std::int64_t step) {
  const bool recorded = with_connection(pool, "recording spent TOTP step", [&](Connection& c) {
    auto q = c.query(
        "UPDATE accounts SET totp_last_step = ? WHERE id = ? AND (totp_last_step IS NULL OR totp_last_step < ?)");
    q->bind(1, step);
    q->bind(2, account_id);
    q->bind(3, step);
    return q->exec() == 1;
  });
  log::debug(target, "db: recorded spent TOTP step", {{"account_id", account_id}, {"step", step}});
  return recorded;
}

void update_password(const Pool& pool, std::int64_t account_id, std::string_view password_hash) {
  with_connection(pool, "updating account password", [&](Connection& c) {
    auto q = c.query("UPDATE accounts SET password_hash = ? WHERE id = ?");
    bind_text(*q, 1, password_hash);
    q->bind(2, account_id);
    q->exec();
  });
  log::info(target, "db: updated account password", {{"account_id", account_id}});
}

bool delete_account(const Pool& pool, std::int64_t account_id) {
  const bool deleted = with_connection(pool, "deleting account", [&](Connection& c) {
    auto q = c.query("DELETE FROM accounts WHERE id = ?");
    q->bind(1, account_id);
    return q->exec() > 0;
  });
  log::info(target, "db: deleted account and cascaded credentials", {{"account_id", account_id}, {"deleted", deleted}});
  return deleted;
}

void set_account_status(const Pool& pool, std::int64_t account_id, std::string_view status) {
  with_connection(pool, "updating account status", [&](Connection& c) {
    auto q = c.query("UPDATE accounts SET status = ? WHERE id = ?");
    bind_text(*q, 1, status);
    q->bind(2, account_id);
    q->exec();
  });
  log::info(target, "db: set account status", {{"account_id", account_id}, {"status", status}});
}

void replace_recovery_codes(const Pool& pool, std::int64_t account_id, const std::vector<std::string>& code_hashes) {
  Lease lease = platform::with_context("starting recovery-code transaction", [&] { return acquire(pool); });
  in_transaction(*lease, {"starting recovery-code transaction", "committing recovery-code transaction"}, [&] {
    platform::with_context("clearing recovery codes", [&] {
      auto q = lease->query("DELETE FROM account_recovery_codes WHERE account_id = ?");
      q->bind(1, account_id);
      q->exec();
    });
    const std::int64_t now = now_unix();
    platform::with_context("inserting recovery code", [&] {
      auto q = lease->query("INSERT INTO account_recovery_codes (account_id, code_hash, created_at) VALUES (?, ?, ?)");
      for (const auto& hash : code_hashes) {
        q->bind(1, account_id);
        q->bind(2, hash);
        q->bind(3, now);
        q->exec();
        q->reset();
      }
    });
  });
  log::info(target, "db: replaced recovery codes",
            {{"account_id", account_id}, {"count", static_cast<std::int64_t>(code_hashes.size())}});
}

bool redeem_recovery_code(const Pool& pool, std::int64_t account_id, std::string_view code_hash) {
  const bool redeemed = with_connection(pool, "redeeming recovery code", [&](Connection& c) {
    auto q = c.query(
        "UPDATE account_recovery_codes SET used_at = ? WHERE account_id = ? AND code_hash = ? AND used_at IS NULL");
    q->bind(1, now_unix());
    q->bind(2, account_id);
    bind_text(*q, 3, code_hash);
    return q->exec() == 1;
  });
  log::info(target, "db: recovery code use", {{"account_id", account_id}, {"redeemed", redeemed}});
  return redeemed;
}

std::int64_t count_unused_recovery_codes(const Pool& pool, std::int64_t account_id) {
  return with_connection(pool, "counting unused recovery codes", [&](Connection& c) {
    auto q = c.query("SELECT COUNT(*) AS unused FROM account_recovery_codes WHERE account_id = ? AND used_at IS NULL");
    q->bind(1, account_id);
    q->executeStep();
    return integer(*q, "unused");
  });
}

}  // namespace gantry::db
