// Rows of the store as plain values. Times are unix seconds (now_unix);
// secrets appear only as digests (code_hash, token_hash) or sealed bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "gantry/bytes.hpp"

namespace gantry::db {

struct Account {
  std::int64_t id = 0;
  std::string email;  // normalized
  std::string password_hash;
  std::optional<Bytes> totp_secret_enc;  // the active second factor's sealed secret
  std::optional<std::int64_t> totp_enrolled_at;  // none: no active second factor
  std::optional<std::int64_t> totp_last_step;
  std::string status;  // "active" or "banned"
  bool is_admin = false;
  std::int64_t created_at = 0;
  std::int64_t session_epoch = 0;
  // A secret being enrolled, waiting for its first code; the active one stays
  // in force until complete_totp_enrolment moves this into its place.
  std::optional<Bytes> totp_staged_secret_enc;
  // Consecutive failed sign-in steps, and until when (unix milliseconds) no
  // further step is checked.
  std::int64_t signin_failures = 0;
  std::int64_t signin_blocked_until = 0;
  // Raised when the account's device cookies are voided; and the failures of
  // sign-ins that presented one, counted apart like the two above.
  std::int64_t device_generation = 0;
  std::int64_t device_failures = 0;
  std::int64_t device_blocked_until = 0;

  bool is_active() const { return status == "active"; }
};

struct AccessToken {
  std::string token_hash;
  std::string client_id;
  std::int64_t account_id = 0;
  std::optional<std::string> scope;
  std::int64_t expires_at = 0;
  bool revoked = false;
};

struct RefreshToken {
  std::string token_hash;
  std::string client_id;
  std::int64_t account_id = 0;
  std::int64_t expires_at = 0;
  std::optional<std::string> rotated_from;
  bool revoked = false;
};

struct AuthorizationCode {
  std::string code_hash;
  std::string client_id;
  std::int64_t account_id = 0;
  std::string redirect_uri;
  std::optional<std::string> code_challenge;
  std::optional<std::string> scope;
  std::int64_t expires_at = 0;
  bool used = false;
};

struct OAuthClient {
  std::string client_id;
  std::optional<std::string> client_secret_hash;
  std::string redirect_uris;  // JSON array of strings
  std::optional<std::string> client_name;
  std::int64_t created_at = 0;
  std::optional<std::string> metadata;
};

struct Setting {
  std::string key;
  std::string value;
};

// One line of the admin console's account list.
struct AdminAccountRow {
  std::int64_t id = 0;
  std::string email;
  std::string status;
  bool is_admin = false;
  bool totp_enrolled = false;
  std::int64_t created_at = 0;
};

}  // namespace gantry::db
