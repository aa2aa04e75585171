/*
 * Keeps one row per account describing its issue-tracker instance (base URL, sealed token,
 * optional label and timestamps) in a table of its own, and hands that table's schema step to the
 * library's migrator. Reads go through fetch_one or fetch_all with read_instance mapping each row,
 * and writes go through execute. Storing an instance always clears its verified time, and marking
 * it verified changes the row only while its URL and sealed token still equal the ones that were
 * checked. The class methods are thin wrappers over these free functions and the same pool.
 */
#include "gantry/instances.hpp"

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "pool.hpp"

namespace gantry::instances {

namespace log = platform::log;
using namespace db::detail;

namespace {

// This table's events keep the MCP web service's own target.
constexpr const char* target = "marrow::db";

// The migrator hashes this whole text, comments included, into the step's checksum, so any edit to
// it makes opening fail on a database that has already applied version 1000.
constexpr const char* instance_sql = R"sql(-- The MCP web service's own table: each account's YouTrack instance.
-- Version 1000 orders this step after the hosting library's generic
-- migrations, which take versions 1 to 999, so one migrator applies both
-- over the same bookkeeping table.
-- The table references the library's accounts(id): deleting an account
-- deletes its instance.
CREATE TABLE youtrack_instances (
    account_id INTEGER NOT NULL PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
    base_url TEXT NOT NULL,
    token_enc BLOB NOT NULL,
    label TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    verified_at INTEGER
);
)sql";

// Columns are read by name, so the column order of SELECT * does not matter; label and verified_at
// are the nullable columns and come back as empty optionals when NULL.
YouTrackInstance read_instance(SQLite::Statement& row) {
  return {
      .account_id = integer(row, "account_id"),
      .base_url = text(row, "base_url"),
      .token_enc = blob(row, "token_enc"),
      .label = optional_text(row, "label"),
      .created_at = integer(row, "created_at"),
      .updated_at = integer(row, "updated_at"),
      .verified_at = optional_integer(row, "verified_at"),
  };
}

}  // namespace

// open_with appends this step after the generic ones, and migrate sorts by version, so it always
// runs after steps 1 to 8.
std::vector<db::Migration> instance_migrations() { return {db::Migration::make(1000, "youtrack instance", instance_sql)}; }

// account_id is the primary key, so at most one row matches; an account without an instance yields
// an empty optional.
std::optional<YouTrackInstance> get_youtrack_instance(const db::Pool& pool, std::int64_t account_id) {
  auto instance = fetch_one(pool, "fetching youtrack instance", "SELECT * FROM youtrack_instances WHERE account_id = ?",
                            read_instance, account_id);
  log::debug(target, "db: get youtrack instance", {{"account_id", account_id}, {"found", instance.has_value()}});
  return instance;
}

std::string_view base_url_for_log(std::string_view base_url) {
  return base_url.substr(0, base_url.find_first_of("?#"));
}

void upsert_youtrack_instance(const db::Pool& pool, std::int64_t account_id, std::string_view base_url,
                              const Bytes& token_enc, const std::optional<std::string>& label, std::int64_t now) {
  // A new account inserts a row with now as both created_at and updated_at; an existing account
  // keeps its created_at and has everything else replaced. In both paths verified_at ends as NULL,
  // so a changed URL or token must be verified again.
  execute(pool, "storing youtrack instance",
          "INSERT INTO youtrack_instances (account_id, base_url, token_enc, label, created_at, updated_at, verified_at) "
          "VALUES (?, ?, ?, ?, ?, ?, NULL) "
          "ON CONFLICT(account_id) DO UPDATE SET base_url = excluded.base_url, token_enc = excluded.token_enc, "
          "label = excluded.label, updated_at = excluded.updated_at, verified_at = NULL",
          account_id, base_url, token_enc, label, now, now);
  log::info(target, "db: stored youtrack instance",
            {{"account_id", account_id}, {"base_url", base_url_for_log(base_url)}});
}

void mark_youtrack_instance_verified(const db::Pool& pool, std::int64_t account_id, std::string_view base_url,
                                     const Bytes& token_enc) {
  // Matching on the URL and sealed token as well as the account means that if the instance was
  // replaced between checking and marking, no row changes and the new one stays unverified. An
  // update that touches no row is not reported.
  execute(pool, "marking youtrack instance verified",
          "UPDATE youtrack_instances SET verified_at = ? WHERE account_id = ? AND base_url = ? AND token_enc = ?",
          db::now_unix(), account_id, base_url, token_enc);
  log::debug(target, "db: marked youtrack instance verified", {{"account_id", account_id}});
}

bool delete_youtrack_instance(const db::Pool& pool, std::int64_t account_id) {
  // execute's result is compared as a count of changed rows, so this is true only when the account
  // had a row.
  const bool deleted =
      execute(pool, "deleting youtrack instance", "DELETE FROM youtrack_instances WHERE account_id = ?", account_id) > 0;
  log::info(target, "db: delete youtrack instance", {{"account_id", account_id}, {"deleted", deleted}});
  return deleted;
}

bool YouTrackInstances::is_connected(const db::Pool& pool, std::int64_t account_id) const {
  // Reads the full row only to test whether it exists.
  return get_youtrack_instance(pool, account_id).has_value();
}

std::unordered_set<std::int64_t> YouTrackInstances::connected_account_ids(const db::Pool& pool) const {
  // One query over the whole table; account_id is the primary key, so the set gets no duplicates
  // to collapse.
  const auto ids = fetch_all(pool, "listing connected account ids", "SELECT account_id FROM youtrack_instances",
                             [](SQLite::Statement& row) { return integer(row, "account_id"); });
  return {ids.begin(), ids.end()};
}

std::string YouTrackInstances::not_configured_message(std::string_view url) const {
  // The URL is placed into the message unchanged.
  return fmt::format(
      "This account has no YouTrack instance yet, so there is nothing to call. Add one (base URL + permanent token) "
      "at {}, then try again.",
      url);
}

}  // namespace gantry::instances
