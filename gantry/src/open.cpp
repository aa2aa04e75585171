/*
 * Opens a SQLite connection pool from a URL and brings its schema up to date before returning it.
 * open_with creates the parent directory, parses the URL, checks an existing file's permissions or
 * creates a private one, builds the pool, then runs the generic steps plus the caller's on one
 * leased connection. migrate keeps a bookkeeping table of applied versions and their checksums. It
 * stops when a row is marked as failed, when a recorded version is no longer supplied, or when a
 * supplied step's text differs from what was applied; otherwise it applies each new step in its
 * own transaction, in version order.
 */
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "gantry/db.hpp"
#include "platform/error.hpp"
#include "platform/log/log.hpp"
#include "platform/os/files.hpp"
#include "platform/text.hpp"
#include "pool.hpp"

namespace gantry::db {

namespace {

using platform::with_context;

// The name is formatted into the SQL text rather than bound, because SQLite binds values, not
// table names.
constexpr const char* bookkeeping_table = "gantry_migrations";

std::runtime_error failure(std::string text) { return std::runtime_error(std::move(text)); }

// Sorting a by-value copy leaves the caller's list alone. All checks on recorded rows run before
// any new step, so a mismatch is found before anything is applied.
void migrate(detail::Connection& connection, std::vector<Migration> migrations) {
  std::stable_sort(migrations.begin(), migrations.end(),
                   [](const Migration& a, const Migration& b) { return a.version < b.version; });
  auto& db = connection.db();
  try {
    db.exec(fmt::format("CREATE TABLE IF NOT EXISTS {} ("
                        "version BIGINT PRIMARY KEY, description TEXT NOT NULL, "
                        "installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, "
                        "checksum BLOB NOT NULL, execution_time BIGINT NOT NULL)",
                        bookkeeping_table));
  } catch (const std::exception& e) {
    throw failure(fmt::format("while executing migrations: {}", e.what()));
  }
  {
    // Any row marked as failed stops startup, and the lowest such version is the one reported.
    SQLite::Statement dirty(db, fmt::format("SELECT version FROM {} WHERE success = false ORDER BY version LIMIT 1",
                                            bookkeeping_table));
    if (dirty.executeStep())
      throw failure(fmt::format(
          "migration {} is partially applied; repair the database, then delete its row from the {} table",
          dirty.getColumn(0).getInt64(), bookkeeping_table));
  }
  std::vector<std::pair<std::int64_t, Bytes>> applied;
  {
    SQLite::Statement rows(db, fmt::format("SELECT version, checksum FROM {} ORDER BY version", bookkeeping_table));
    while (rows.executeStep()) applied.emplace_back(detail::integer(rows, "version"), detail::blob(rows, "checksum"));
  }
  // Every recorded version must still be supplied: a database that applied 1000, opened with no
  // consumer steps, fails here.
  for (const auto& [version, checksum] : applied) {
    auto known = std::find_if(migrations.begin(), migrations.end(), [&, v = version](auto& m) { return m.version == v; });
    if (known == migrations.end())
      throw failure(fmt::format("migration {} was previously applied but is missing in the resolved migrations",
                                version));
  }
  for (const Migration& step : migrations) {
    auto recorded = std::find_if(applied.begin(), applied.end(), [&](auto& row) { return row.first == step.version; });
    if (recorded != applied.end()) {
      // A recorded step is skipped only when its stored checksum has the same length and bytes as
      // the one computed now.
      if (recorded->second.size() != step.checksum.size() ||
          !std::equal(step.checksum.begin(), step.checksum.end(), recorded->second.begin()))
        throw failure(fmt::format("migration {} was previously applied but has been modified", step.version));
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    try {
      // The step's SQL and its bookkeeping row share one transaction, so a failing step leaves
      // neither behind. The rollback uses tryExec so that its own failure cannot replace the
      // step's error.
      db.exec("BEGIN");
      db.exec(step.sql);
      // The row is written with execution_time -1 inside the transaction, and the real duration is
      // filled in after COMMIT, so the time includes the commit. If that later update throws, the
      // step stays applied with -1.
      SQLite::Statement record(db, fmt::format("INSERT INTO {} (version, description, success, checksum, "
                                               "execution_time) VALUES (?, ?, TRUE, ?, -1)",
                                               bookkeeping_table));
      record.bind(1, step.version);
      record.bind(2, step.description);
      record.bind(3, step.checksum.data(), static_cast<int>(step.checksum.size()));
      record.exec();
      db.exec("COMMIT");
    } catch (const std::exception& e) {
      (void)db.tryExec("ROLLBACK");
      throw failure(fmt::format("while executing migration {}: {}", step.version, e.what()));
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    SQLite::Statement timing(db, fmt::format("UPDATE {} SET execution_time = ? WHERE version = ?", bookkeeping_table));
    // Nanoseconds from a steady clock, so wall-clock changes during a step cannot make the
    // duration negative.
    timing.bind(1, static_cast<std::int64_t>(elapsed.count()));
    timing.bind(2, step.version);
    timing.exec();
  }
}

// The store holds password hashes and YouTrack tokens: a file made here is
// its owner's alone, and one that others may read is reported.
void guard_database_file(const DatabaseUrl& url) {
  // An in-memory database has no file to check or create.
  if (url.in_memory) return;
  if (const auto mode = platform::os::permission_bits(url.path)) {
    // Any group or other bit counts: mode 0644 gives 0644 & 077 = 044 and a warning, while 0600
    // passes silently. The mode is reported but never changed.
    if (*mode & 077)
      platform::log::warn("gantry::db", "the SQLite database file is open to group or others",
                          {{"path", url.path}, {"mode", fmt::format("{:04o}", *mode)}});
    return;
  }
  // A file is created here only when the URL lets SQLite create one; otherwise a missing file is
  // left for the pool to open or fail on.
  const bool may_create = !url.immutable && (url.mode == DatabaseUrl::Mode::unset ||
                                             url.mode == DatabaseUrl::Mode::read_write_create);
  if (may_create)
    with_context(fmt::format("creating SQLite database file: {}", url.path),
                 [&] { (void)platform::os::create_private_file(url.path); });
}

}  // namespace

Pool open_with(std::string_view database_url, const std::vector<Migration>& consumer_migrations) {
  // The directory is created from the raw URL before it is parsed, and a failure there is reported
  // with the directory's path.
  if (auto parent = parent_dir_for_url(database_url)) {
    with_context(fmt::format("creating parent directory for SQLite database: {}", parent->string()),
                 [&] { platform::os::create_private_directories(*parent); });
  }
  const DatabaseUrl url =
      with_context(fmt::format("invalid SQLite URL: {}", database_url), [&] { return read_database_url(database_url); });
  guard_database_file(url);
  Pool pool = with_context("opening SQLite pool", [&] { return detail::make_pool(detail::connect_options(url)); });
  with_context("running SQLite migrations", [&] {
    // Generic steps come first and the caller's follow; migrate sorts the combined list by version
    // anyway.
    std::vector<Migration> all = generic_migrations();
    all.insert(all.end(), consumer_migrations.begin(), consumer_migrations.end());
    // The lease is held for the whole migration, so every step and its bookkeeping run on the same
    // connection.
    auto lease = detail::acquire(pool);
    migrate(*lease, std::move(all));
  });
  platform::log::info("gantry::db", "opened SQLite pool and ran migrations",
                      {{"database_url", std::string(database_url)}});
  return pool;
}

std::int64_t to_unix_seconds(std::chrono::system_clock::time_point instant) {
  // floor rounds toward negative infinity, so an instant half a second before the epoch gives -1
  // rather than 0.
  return std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count();
}

std::int64_t now_unix() { return to_unix_seconds(std::chrono::system_clock::now()); }

std::string normalize_email(std::string_view text) {
  return platform::text::unicode_lower(platform::text::trim(text));
}

}  // namespace gantry::db
