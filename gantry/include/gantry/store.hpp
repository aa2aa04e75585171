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
// The same, but none when the address already has an account; every other
// failure throws.
std::optional<Account> create_account_if_free(const Pool& pool, std::string_view email,
                                              std::string_view password_hash, bool is_admin);
std::optional<Account> get_account_by_id(const Pool& pool, std::int64_t id);
std::optional<Account> get_account_by_email(const Pool& pool, std::string_view email);
void update_password(const Pool& pool, std::int64_t account_id, std::string_view password_hash);
// True when a row was removed; codes, tokens and the account's other rows go with it.
bool delete_account(const Pool& pool, std::int64_t account_id);
// Whether an administrator account has ever had this (normalized) address,
// deleted since or not.
bool was_admin_address(const Pool& pool, std::string_view email);
void set_account_status(const Pool& pool, std::int64_t account_id, std::string_view status);

// Sign-in back-off, in unix milliseconds. Each checked sign-in step (a
// password, a second-factor or recovery code) is claimed before it is checked
// and counts as failed until it proves right, so guesses sent at once cannot
// pass the bound. From the 5th consecutive failure on, no step is checked for
// signin_backoff_ms(failures). An account has two such counts: the account's
// own, and the one of sign-ins from browsers holding a valid device cookie
// for it, so that strangers' failures never hold those back.
enum class SigninCounter { account, device };
struct SigninClaim {
  bool allowed = false;
  std::int64_t blocked_until = 0;  // as the claim left it; when refused, when steps are checked again
  SigninCounter counter = SigninCounter::account;
};
std::int64_t signin_backoff_ms(std::int64_t failures);  // 1 s at 5, doubling, at most 15 min; 0 below 5
SigninClaim claim_signin_attempt(const Pool& pool, std::int64_t account_id, std::int64_t now_ms,
                                 SigninCounter counter = SigninCounter::account);
// The claimed step was wrong: the back-off runs from now.
void record_signin_failure(const Pool& pool, std::int64_t account_id, std::int64_t now_ms,
                           SigninCounter counter = SigninCounter::account);
// The claimed step was right and the sign-in goes on (a password before its
// second factor): the claim no longer counts.
void withdraw_signin_claim(const Pool& pool, std::int64_t account_id, const SigninClaim& claim);
// The store work of the three steps above, done for an address without an
// account so that its answers take as long as an account's: the same writes,
// each committing a change exactly when the account's would, and no account
// touched. An allowed claim; a failure, a change once `counted` (the count
// has reached the back-off); a claim refused within the back-off.
void pace_signin_claim(const Pool& pool);
void pace_signin_failure(const Pool& pool, bool counted);
void pace_signin_refusal(const Pool& pool);
// Signed in: the count starts again.
void reset_signin_failures(const Pool& pool, std::int64_t account_id,
                           SigninCounter counter = SigninCounter::account);
std::int64_t now_unix_ms();

// A new password, and every other sign-in ended as a forced logout ends it,
// and the account's device cookies voided, in one transaction. The result is
// the account's new session epoch and device generation.
struct SignInsEnded {
  std::int64_t session_epoch = 0;
  std::int64_t device_generation = 0;
};
SignInsEnded change_password_and_end_sessions(const Pool& pool, std::int64_t account_id,
                                              std::string_view password_hash);

// Second factor. Staging leaves an active factor untouched; completing moves
// the staged secret into force only while it is still the one the code was
// checked against (false when none is staged or another replaced it: the
// enrolment starts again).
void set_totp_secret(const Pool& pool, std::int64_t account_id, const Bytes& sealed_secret);
bool complete_totp_enrolment(const Pool& pool, std::int64_t account_id, const Bytes& verified_sealed_secret,
                             std::int64_t step);
// The same, and the recovery codes replaced by these in the same transaction:
// an enrolment never leaves the old codes beside the new secret.
bool complete_totp_enrolment(const Pool& pool, std::int64_t account_id, const Bytes& verified_sealed_secret,
                             std::int64_t step, const std::vector<std::string>& recovery_code_hashes);
// Only a step above the recorded one is recorded (true); never lowers it.
bool record_totp_step(const Pool& pool, std::int64_t account_id, std::int64_t step);

// Recovery codes, by digest. Replacing is all or nothing; redeeming marks a
// code used once (true), any later try gives false.
void replace_recovery_codes(const Pool& pool, std::int64_t account_id, const std::vector<std::string>& code_hashes);
// Codes are stored keyed (recovery_code_digest); a row stored before that is
// the code's plain sha256_hex and matches legacy_hash, until it is used or
// replaced.
bool redeem_recovery_code(const Pool& pool, std::int64_t account_id, std::string_view code_hash,
                          std::string_view legacy_hash = {});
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

// refresh_token_hash: the refresh token issued in the same pair.
void insert_access_token(const Pool& pool, std::string_view token_hash, std::string_view client_id,
                         std::int64_t account_id, const std::optional<std::string>& scope, std::int64_t expires_at,
                         const std::optional<std::string>& refresh_token_hash = std::nullopt);
std::optional<AccessToken> get_valid_access_token(const Pool& pool, std::string_view token_hash, std::int64_t now);

// code_hash: the authorization code whose exchange minted it.
void insert_refresh_token(const Pool& pool, std::string_view token_hash, std::string_view client_id,
                          std::int64_t account_id, std::int64_t expires_at,
                          const std::optional<std::string>& rotated_from,
                          const std::optional<std::string>& code_hash = std::nullopt);
std::optional<RefreshToken> get_valid_refresh_token(const Pool& pool, std::string_view token_hash, std::int64_t now);
// Revokes a valid token in one conditional statement: true for exactly one of
// any number of concurrent callers, who alone may mint its successor.
bool redeem_refresh_token(const Pool& pool, std::string_view token_hash, std::int64_t now);
void revoke_refresh_token(const Pool& pool, std::string_view token_hash);
// Replay of a refresh token that was already rotated: it, its descendants
// through rotated_from and every access token issued with any of them are
// revoked, in one transaction; the result is the number revoked. None when the
// token was never rotated (unknown, or only revoked), and nothing changes.
std::optional<std::int64_t> revoke_replayed_refresh_token(const Pool& pool, std::string_view token_hash);
// Second redemption of a code: the refresh tokens its first exchange minted,
// their descendants and their access tokens are revoked; the number revoked.
std::int64_t revoke_code_grants(const Pool& pool, std::string_view code_hash);

// A grant step: what it spends (a code or a refresh token) is spent, its
// account is checked, and the new pair is stored, all in one BEGIN IMMEDIATE
// transaction. A revocation (password change, forced logout, ban, deletion)
// that commits first leaves nothing to spend; one that commits after ends the
// new pair with the rest. Anything but `issued` changes nothing; a failure
// rolls back, so the code or token is not spent.
struct NewTokenPair {
  std::string access_hash;
  std::string refresh_hash;
  std::optional<std::string> scope;  // of the access token
  std::int64_t access_expires_at = 0;
  std::int64_t refresh_expires_at = 0;
};
enum class GrantStep { issued, spent, inactive };  // spent: used, revoked, expired or unknown
struct GrantResult {
  GrantStep step = GrantStep::spent;
  std::int64_t account_id = 0;  // set unless spent
};
// The code must belong to client_id; the refresh token links to it by code_hash.
GrantResult exchange_authorization_code(const Pool& pool, std::string_view code_hash, std::string_view client_id,
                                        std::int64_t now, const NewTokenPair& pair);
// The new refresh token is rotated_from the redeemed one.
GrantResult rotate_refresh_token(const Pool& pool, std::string_view token_hash, std::string_view client_id,
                                 std::int64_t now, const NewTokenPair& pair);
// A code issued for a signed-in browser: inserted only while the account is
// active and still at session_epoch, in one statement, so a sign-out that
// commits first leaves no code behind. False when nothing was inserted.
bool insert_authorization_code_for_session(const Pool& pool, std::string_view code_hash, std::string_view client_id,
                                           std::int64_t account_id, std::int64_t session_epoch,
                                           std::string_view redirect_uri,
                                           const std::optional<std::string>& code_challenge,
                                           const std::optional<std::string>& scope, std::int64_t expires_at);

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

// Deletes codes and tokens expired before cutoff, one statement at a time;
// returns the rows deleted. A used code stays until it expires, so a replay
// of it is recognised for its whole life.
std::uint64_t sweep_expired(const Pool& pool, std::int64_t cutoff);

}  // namespace gantry::db
