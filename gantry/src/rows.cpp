/*
 * Builds each record type from the current row of a statement by column name. It uses pool.hpp's
 * strict readers, which throw a decoding error when a column is missing or holds another storage
 * class, such as NULL in a non-optional column. The queries that feed these readers must select
 * every column named here; a missing column throws and is never defaulted.
 */
#include "rows.hpp"

#include "pool.hpp"

namespace gantry::db::detail {

// Designated initializers must follow the record's member order, so a new field goes in the same
// position as in the struct. Flags are INTEGER columns, and any non-zero value reads as true.
Account read_account(SQLite::Statement& row) {
  return {
      .id = integer(row, "id"),
      .email = text(row, "email"),
      .password_hash = text(row, "password_hash"),
      .totp_secret_enc = optional_blob(row, "totp_secret_enc"),
      .totp_enrolled_at = optional_integer(row, "totp_enrolled_at"),
      .totp_last_step = optional_integer(row, "totp_last_step"),
      .status = text(row, "status"),
      .is_admin = boolean(row, "is_admin"),
      .created_at = integer(row, "created_at"),
      .session_epoch = integer(row, "session_epoch"),
      .totp_staged_secret_enc = optional_blob(row, "totp_staged_secret_enc"),
      .signin_failures = integer(row, "signin_failures"),
      .signin_blocked_until = integer(row, "signin_blocked_until"),
      .device_generation = integer(row, "device_generation"),
      .device_failures = integer(row, "device_failures"),
      .device_blocked_until = integer(row, "device_blocked_until"),
  };
}

// scope may be NULL; expires_at is an INTEGER, and a REAL or TEXT value there throws.
AccessToken read_access_token(SQLite::Statement& row) {
  return {
      .token_hash = text(row, "token_hash"),
      .client_id = text(row, "client_id"),
      .account_id = integer(row, "account_id"),
      .scope = optional_text(row, "scope"),
      .expires_at = integer(row, "expires_at"),
      .revoked = boolean(row, "revoked"),
  };
}

RefreshToken read_refresh_token(SQLite::Statement& row) {
  return {
      .token_hash = text(row, "token_hash"),
      .client_id = text(row, "client_id"),
      .account_id = integer(row, "account_id"),
      .expires_at = integer(row, "expires_at"),
      .rotated_from = optional_text(row, "rotated_from"),
      .revoked = boolean(row, "revoked"),
  };
}

// code_challenge and scope are the only nullable columns; a NULL redirect_uri throws.
AuthorizationCode read_authorization_code(SQLite::Statement& row) {
  return {
      .code_hash = text(row, "code_hash"),
      .client_id = text(row, "client_id"),
      .account_id = integer(row, "account_id"),
      .redirect_uri = text(row, "redirect_uri"),
      .code_challenge = optional_text(row, "code_challenge"),
      .scope = optional_text(row, "scope"),
      .expires_at = integer(row, "expires_at"),
      .used = boolean(row, "used"),
  };
}

// redirect_uris is read as one TEXT value; any splitting happens elsewhere.
OAuthClient read_oauth_client(SQLite::Statement& row) {
  return {
      .client_id = text(row, "client_id"),
      .client_secret_hash = optional_text(row, "client_secret_hash"),
      .redirect_uris = text(row, "redirect_uris"),
      .client_name = optional_text(row, "client_name"),
      .created_at = integer(row, "created_at"),
      .metadata = optional_text(row, "metadata"),
  };
}

Setting read_setting(SQLite::Statement& row) { return {.key = text(row, "key"), .value = text(row, "value")}; }

// totp_enrolled is read as an INTEGER flag, so the query must produce an integer for it, not the
// secret itself.
AdminAccountRow read_admin_account_row(SQLite::Statement& row) {
  return {
      .id = integer(row, "id"),
      .email = text(row, "email"),
      .status = text(row, "status"),
      .is_admin = boolean(row, "is_admin"),
      .totp_enrolled = boolean(row, "totp_enrolled"),
      .created_at = integer(row, "created_at"),
  };
}

}  // namespace gantry::db::detail
