// The store's operations: each is one fixed statement or one transaction on a
// pooled connection, logs one "db: ..." event (target gantry::db) after it
// succeeded, and throws on failure with its context text outermost and the
// database's error as cause. A statement that matches nothing is no error.
// They block: run them off the io threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gantry/db.hpp"
#include "gantry/records.hpp"

namespace gantry::db {

// Accounts. email must already be normalized for create_account;
// get_account_by_email normalizes whatever it is given.
Account create_account(const Pool& pool, std::string_view email, std::string_view password_hash, bool is_admin);
std::optional<Account> get_account_by_id(const Pool& pool, std::int64_t id);
std::optional<Account> get_account_by_email(const Pool& pool, std::string_view email);
void update_password(const Pool& pool, std::int64_t account_id, std::string_view password_hash);
// True when a row was removed; codes, tokens and the account's other rows go with it.
bool delete_account(const Pool& pool, std::int64_t account_id);
void set_account_status(const Pool& pool, std::int64_t account_id, std::string_view status);

// Second factor. Staging leaves an active factor untouched; completing moves
// the staged secret into force only while it is still the one the code was
// checked against (false when none is staged or another replaced it: the
// enrolment starts again).
void set_totp_secret(const Pool& pool, std::int64_t account_id, const Bytes& sealed_secret);
bool complete_totp_enrolment(const Pool& pool, std::int64_t account_id, const Bytes& verified_sealed_secret,
                             std::int64_t step);
// Only a step above the recorded one is recorded (true); never lowers it.
bool record_totp_step(const Pool& pool, std::int64_t account_id, std::int64_t step);

// Recovery codes, by digest. Replacing is all or nothing; redeeming marks a
// code used once (true), any later try gives false.
void replace_recovery_codes(const Pool& pool, std::int64_t account_id, const std::vector<std::string>& code_hashes);
bool redeem_recovery_code(const Pool& pool, std::int64_t account_id, std::string_view code_hash);
std::int64_t count_unused_recovery_codes(const Pool& pool, std::int64_t account_id);

// OAuth clients, codes and tokens, by digest. A code or token is valid while
// expires_at >= now (the caller's one reading of now_unix).
void insert_oauth_client(const Pool& pool, std::string_view client_id,
                         const std::optional<std::string>& client_secret_hash, std::string_view redirect_uris,
                         const std::optional<std::string>& client_name, const std::optional<std::string>& metadata);
std::optional<OAuthClient> get_oauth_client(const Pool& pool, std::string_view client_id);

void insert_authorization_code(const Pool& pool, std::string_view code_hash, std::string_view client_id,
                               std::int64_t account_id, std::string_view redirect_uri,
                               const std::optional<std::string>& code_challenge,
                               const std::optional<std::string>& scope, std::int64_t expires_at);
// Whatever its state: no test of used or expiry.
std::optional<AuthorizationCode> get_authorization_code(const Pool& pool, std::string_view code_hash);
// True for exactly one of any number of concurrent callers.
bool consume_authorization_code(const Pool& pool, std::string_view code_hash, std::int64_t now);

void insert_access_token(const Pool& pool, std::string_view token_hash, std::string_view client_id,
                         std::int64_t account_id, const std::optional<std::string>& scope, std::int64_t expires_at);
std::optional<AccessToken> get_valid_access_token(const Pool& pool, std::string_view token_hash, std::int64_t now);

void insert_refresh_token(const Pool& pool, std::string_view token_hash, std::string_view client_id,
                          std::int64_t account_id, std::int64_t expires_at,
                          const std::optional<std::string>& rotated_from);
std::optional<RefreshToken> get_valid_refresh_token(const Pool& pool, std::string_view token_hash, std::int64_t now);
// Revokes a valid token in one conditional statement: true for exactly one of
// any number of concurrent callers, who alone may mint its successor.
bool redeem_refresh_token(const Pool& pool, std::string_view token_hash, std::int64_t now);
void revoke_refresh_token(const Pool& pool, std::string_view token_hash);

// Settings and administration.
std::vector<Setting> list_settings(const Pool& pool);  // in key order
void set_setting(const Pool& pool, std::string_view key, std::string_view value);
std::vector<AdminAccountRow> list_admin_account_rows(const Pool& pool);  // newest first
// Each is one transaction; the result is the number of tokens revoked. Both
// also mark the account's unused authorization codes used.
std::int64_t ban_account_and_revoke_tokens(const Pool& pool, std::int64_t account_id);
std::int64_t force_logout_account(const Pool& pool, std::int64_t account_id);
// Clears the active and staged second factor and the recovery codes.
void reset_totp(const Pool& pool, std::int64_t account_id);

// Deletes used or expired codes and tokens expired before cutoff, one
// statement at a time; returns the rows deleted.
std::uint64_t sweep_expired(const Pool& pool, std::int64_t cutoff);

}  // namespace gantry::db
