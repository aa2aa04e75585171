// The library's schema steps. A database records the digest of the text that
// applied each step, so these texts never change once released: a later
// change is a new step with the next free version below 1000.
#include "gantry/db.hpp"

#include <algorithm>
#include <stdexcept>

#include "platform/os/digest.hpp"

namespace gantry::db {

namespace {

// Version 1. Every reference in this step is ON DELETE CASCADE, so deleting an account removes its
// recovery codes, authorization codes and tokens, and deleting a client removes its codes and
// tokens. SQLite enforces these only on connections with foreign keys switched on, which the SQL
// comment requires of every connection. AUTOINCREMENT is what keeps account ids from being reused
// after the highest one is deleted.
constexpr const char* initial_sql = R"sql(-- The web hosting library's own schema: local accounts with an optional TOTP
-- second factor, the OAuth 2.1 authorization server's clients, codes and
-- tokens, and free-form settings. Every time is INTEGER unix seconds, every
-- flag INTEGER 0 or 1. Codes, tokens and recovery codes are kept only as the
-- lower-case hex SHA-256 of the secret; TOTP secrets only sealed. Foreign keys
-- are switched on for every connection, and every reference cascades.

-- Accounts the service owns. Ids only grow and are never reused.
CREATE TABLE accounts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    -- Stored only trimmed and lower-cased, so uniqueness ignores case.
    email TEXT NOT NULL UNIQUE,
    -- Argon2id PHC string.
    password_hash TEXT NOT NULL,
    -- Sealed TOTP secret; NULL when none.
    totp_secret_enc BLOB,
    -- Set when enrolment completes; the second factor is required only then.
    totp_enrolled_at INTEGER,
    -- Highest TOTP step accepted; a code is accepted only for a greater step.
    totp_last_step INTEGER,
    -- 'active', or 'banned' by the administrator.
    status TEXT NOT NULL DEFAULT 'active',
    is_admin INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    -- Raised by a forced sign-out; a browser session is honoured only while
    -- it carries the current value.
    session_epoch INTEGER NOT NULL DEFAULT 0
);

-- Single-use recovery codes of the second factor, by digest.
CREATE TABLE account_recovery_codes (
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    code_hash TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    -- Set once when spent; redeeming only touches rows where it is NULL.
    used_at INTEGER,
    PRIMARY KEY (account_id, code_hash)
);

-- OAuth clients, registered dynamically by MCP clients.
CREATE TABLE oauth_clients (
    client_id TEXT NOT NULL PRIMARY KEY,
    -- NULL for public clients.
    client_secret_hash TEXT,
    -- JSON array of strings.
    redirect_uris TEXT NOT NULL,
    client_name TEXT,
    created_at INTEGER NOT NULL,
    metadata TEXT
);

-- Short-lived, single-use authorization codes of the PKCE flow, by digest.
CREATE TABLE authorization_codes (
    code_hash TEXT NOT NULL PRIMARY KEY,
    client_id TEXT NOT NULL REFERENCES oauth_clients(client_id) ON DELETE CASCADE,
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    redirect_uri TEXT NOT NULL,
    code_challenge TEXT,
    scope TEXT,
    expires_at INTEGER NOT NULL,
    -- 1 once exchanged.
    used INTEGER NOT NULL DEFAULT 0
);

-- Access tokens, by digest.
CREATE TABLE access_tokens (
    token_hash TEXT NOT NULL PRIMARY KEY,
    client_id TEXT NOT NULL REFERENCES oauth_clients(client_id) ON DELETE CASCADE,
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    scope TEXT,
    expires_at INTEGER NOT NULL,
    -- 1 ends the token before it expires.
    revoked INTEGER NOT NULL DEFAULT 0
);

-- Refresh tokens, by digest; each rotation records its predecessor.
CREATE TABLE refresh_tokens (
    token_hash TEXT NOT NULL PRIMARY KEY,
    client_id TEXT NOT NULL REFERENCES oauth_clients(client_id) ON DELETE CASCADE,
    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    expires_at INTEGER NOT NULL,
    rotated_from TEXT,
    -- 1 once rotated or revoked.
    revoked INTEGER NOT NULL DEFAULT 0
);

-- Free-form server settings.
CREATE TABLE settings (
    key TEXT NOT NULL PRIMARY KEY,
    value TEXT NOT NULL
);

-- For the expiry sweep and the per-account queries.
CREATE INDEX idx_authorization_codes_expires_at ON authorization_codes(expires_at);
CREATE INDEX idx_access_tokens_expires_at ON access_tokens(expires_at);
CREATE INDEX idx_access_tokens_account_id ON access_tokens(account_id);
CREATE INDEX idx_refresh_tokens_expires_at ON refresh_tokens(expires_at);
CREATE INDEX idx_refresh_tokens_account_id ON refresh_tokens(account_id);
)sql";

// Version 2. The column is nullable with no default, so every existing account starts with no
// staged secret and its active one is untouched.
constexpr const char* staged_totp_sql = R"sql(-- A TOTP secret being enrolled waits here, beside the active one, so that
-- starting a new enrolment never turns off a second factor in use. Only the
-- confirming step moves it into totp_secret_enc.
ALTER TABLE accounts ADD COLUMN totp_staged_secret_enc BLOB;
)sql";

// Version 3. SQLite can add a NOT NULL column to existing rows only because it has a default; with
// 0, every account starts with no failures and no block. Unlike the seconds used elsewhere,
// signin_blocked_until is in milliseconds.
constexpr const char* signin_backoff_sql = R"sql(-- Consecutive failed sign-in steps of an account (a wrong password, a wrong
-- second-factor or recovery code) and the time, in unix milliseconds, before
-- which no further attempt is checked. A successful sign-in sets both to 0.
ALTER TABLE accounts ADD COLUMN signin_failures INTEGER NOT NULL DEFAULT 0;
ALTER TABLE accounts ADD COLUMN signin_blocked_until INTEGER NOT NULL DEFAULT 0;
)sql";

// Version 4. The indexes on the new link columns and on rotated_from serve the lookups that follow
// a replayed token or code to everything issued from it.
constexpr const char* grant_links_sql = R"sql(-- What a token was issued with, so that a replayed refresh token or code can
-- end everything that came from it: an access token names the refresh token
-- of its pair, a refresh token minted by a code exchange names the code.
-- Rows from before this step have NULL and are linked to nothing.
ALTER TABLE access_tokens ADD COLUMN refresh_token_hash TEXT;
ALTER TABLE refresh_tokens ADD COLUMN code_hash TEXT;
CREATE INDEX idx_access_tokens_refresh_token_hash ON access_tokens(refresh_token_hash);
CREATE INDEX idx_refresh_tokens_rotated_from ON refresh_tokens(rotated_from);
CREATE INDEX idx_refresh_tokens_code_hash ON refresh_tokens(code_hash);
)sql";

// Version 5. The backfill runs before the triggers are created, so administrators already present
// are recorded once by the INSERT, and later writes are recorded by the triggers. email is the
// primary key and every insert is OR IGNORE, so an address keeps the first_admin_at of its first
// recording. The update trigger also uses NEW.created_at: an account created at 100 and promoted
// at 500 records 100, not 500.
constexpr const char* admin_addresses_sql = R"sql(-- Every address that has held an administrator account, kept after the
-- account is deleted: a later sign-up with it is an ordinary account, so the
-- administrator address cannot be claimed again by re-registering it. The
-- trigger records an address as such an account is written, in the same
-- statement; the step records the administrators there already.
CREATE TABLE admin_addresses (
    email TEXT NOT NULL PRIMARY KEY,
    first_admin_at INTEGER NOT NULL
);
INSERT OR IGNORE INTO admin_addresses (email, first_admin_at)
    SELECT email, created_at FROM accounts WHERE is_admin = 1;
CREATE TRIGGER admin_address_on_insert AFTER INSERT ON accounts WHEN NEW.is_admin = 1
BEGIN
    INSERT OR IGNORE INTO admin_addresses (email, first_admin_at) VALUES (NEW.email, NEW.created_at);
END;
CREATE TRIGGER admin_address_on_update AFTER UPDATE OF is_admin, email ON accounts WHEN NEW.is_admin = 1
BEGIN
    INSERT OR IGNORE INTO admin_addresses (email, first_admin_at) VALUES (NEW.email, NEW.created_at);
END;
)sql";

// Version 6. The primary key together with CHECK (id = 1) allows exactly one row, and the same
// step seeds it with value 0, so writers can always update it rather than insert.
constexpr const char* signin_pacing_sql = R"sql(-- One row that a sign-in for an address without an account writes where an
-- account's attempt would write its own row, so that both commit the same
-- changes to the file and take the same time.
CREATE TABLE signin_pacing (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    value INTEGER NOT NULL
);
INSERT INTO signin_pacing (id, value) VALUES (1, 0);
)sql";

// Version 7. All three columns are NOT NULL DEFAULT 0, so existing accounts start at generation 0
// with no device failures and no block.
constexpr const char* device_cookies_sql = R"sql(-- Browsers that have signed in hold a signed device cookie naming the
-- account and its device generation. A password change, a ban or a deletion
-- raises the generation, which voids every device cookie of the account.
-- Sign-ins that present a valid one are counted apart from the account's
-- other failures, so that strangers' guesses do not hold its owner out; the
-- count is the account's, one per generation, and starts again with it.
ALTER TABLE accounts ADD COLUMN device_generation INTEGER NOT NULL DEFAULT 0;
ALTER TABLE accounts ADD COLUMN device_failures INTEGER NOT NULL DEFAULT 0;
ALTER TABLE accounts ADD COLUMN device_blocked_until INTEGER NOT NULL DEFAULT 0;
)sql";

// Version 8. DEFAULT 0 marks every row already stored as plain SHA-256, matching how those codes
// were written before this step.
constexpr const char* keyed_recovery_codes_sql = R"sql(-- Recovery codes are stored as an HMAC under a key derived from the storage
-- key (keyed = 1). Rows stored before are plain SHA-256 (keyed = 0) and keep
-- working until they are used or replaced.
ALTER TABLE account_recovery_codes ADD COLUMN keyed INTEGER NOT NULL DEFAULT 0;
)sql";

}  // namespace

// Only the SQL text is hashed, so a step's description can change without tripping migrate's
// check, while any change to the SQL does. The copy writes the full SHA-384 digest from the start
// of checksum, which must be at least that long.
Migration Migration::make(std::int64_t version, std::string description, std::string sql) {
  Migration m{version, std::move(description), std::move(sql), {}};
  const auto digest = platform::os::sha384(m.sql);
  std::copy(digest.begin(), digest.end(), m.checksum.begin());
  return m;
}

std::vector<Migration> generic_migrations() {
  // Versions 1 to 8 in release order. migrate sorts by version before applying, so it does not
  // rely on this order; a new step gets the next free version below 1000, leaving 1000 and above
  // to the consumer's steps.
  std::vector<Migration> out;
  out.push_back(Migration::make(1, "initial", initial_sql));
  out.push_back(Migration::make(2, "staged totp secret", staged_totp_sql));
  out.push_back(Migration::make(3, "sign-in back-off", signin_backoff_sql));
  out.push_back(Migration::make(4, "grant links", grant_links_sql));
  out.push_back(Migration::make(5, "admin addresses", admin_addresses_sql));
  out.push_back(Migration::make(6, "sign-in pacing", signin_pacing_sql));
  out.push_back(Migration::make(7, "device cookies", device_cookies_sql));
  out.push_back(Migration::make(8, "keyed recovery codes", keyed_recovery_codes_sql));
  return out;
}

}  // namespace gantry::db
