// 10,000 refresh-token issue-and-redeem cycles (insert, then the conditional
// redeem) and 10,000 bearer lookups by digest (the access-token validity
// query), through the store's pool on a file database and through the
// sqlite3 C API with the same statements prepared once on one connection, in
// one run. Both databases use the store's pragmas (foreign keys on, default
// rollback journal and full sync). Usage: bench_store [DIR] [COUNT]
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gantry/crypto.hpp"
#include "gantry/db.hpp"
#include "gantry/store.hpp"

namespace {

using Clock = std::chrono::steady_clock;
// Fixed clock for every row: tokens are written to expire at now + 3600, so redeem and lookup at
// now always find them unexpired.
constexpr std::int64_t now = 1'800'000'000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Throws the connection's last error text when rc differs from the wanted code; the step calls
// pass SQLITE_DONE as want.
void check(int rc, sqlite3* db, int want = SQLITE_OK) {
  if (rc != want) throw std::runtime_error(sqlite3_errmsg(db));
}

// The same statements as the store's operations, prepared once.
class Bare {
 public:
  // Opens without SQLITE_OPEN_CREATE, so the file and its schema must already exist, which main
  // arranges through the store first; the 5000 ms busy timeout waits out locks held by the store's
  // own connections to the file.
  explicit Bare(const std::string& path) {
    check(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), db_);
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA foreign_keys = ON");
    insert_ = prepare(
        "INSERT INTO refresh_tokens (token_hash, client_id, account_id, expires_at, rotated_from, revoked) "
        "VALUES (?, ?, ?, ?, ?, 0)");
    // Only an unrevoked, unexpired row flips, so redeeming the same hash twice changes no row the
    // second time.
    redeem_ = prepare("UPDATE refresh_tokens SET revoked = 1 WHERE token_hash = ? AND revoked = 0 AND expires_at >= ?");
    lookup_ = prepare("SELECT * FROM access_tokens WHERE token_hash = ? AND revoked = 0 AND expires_at >= ?");
  }
  ~Bare() {
    // Statements are finalized before the connection closes, as sqlite3_close needs.
    for (auto* s : {insert_, redeem_, lookup_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_); }

  // With no BEGIN around them each step commits on its own, so one cycle costs two commits under
  // full sync; each statement is reset so it can be bound again next call.
  void cycle(const std::string& hash, std::int64_t account) {
    sqlite3_bind_text(insert_, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_, 2, "client-1", -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert_, 3, account);
    sqlite3_bind_int64(insert_, 4, now + 3600);
    sqlite3_bind_null(insert_, 5);
    check(sqlite3_step(insert_), db_, SQLITE_DONE);
    sqlite3_reset(insert_);
    sqlite3_bind_text(redeem_, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(redeem_, 2, now);
    check(sqlite3_step(redeem_), db_, SQLITE_DONE);
    // sqlite3_changes counts rows touched by the last UPDATE; exactly 1 proves the redeem
    // condition matched.
    if (sqlite3_changes(db_) != 1) throw std::runtime_error("redeem changed no row");
    sqlite3_reset(redeem_);
  }

  // Reads the row's columns as the store's record does.
  bool lookup(const std::string& hash) {
    // Columns of SELECT * are read in the order main's INSERT writes them: digest, client,
    // account, a NULL column, expiry, revoked.
    sqlite3_bind_text(lookup_, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(lookup_, 2, now);
    bool found = false;
    if (sqlite3_step(lookup_) == SQLITE_ROW) {
      std::string token(reinterpret_cast<const char*>(sqlite3_column_text(lookup_, 0)));
      std::string client(reinterpret_cast<const char*>(sqlite3_column_text(lookup_, 1)));
      // Found only for a positive account id and non-empty digest and client; the remaining
      // columns are read just so the work matches the store's.
      found = sqlite3_column_int64(lookup_, 2) > 0 && !token.empty() && !client.empty();
      (void)sqlite3_column_type(lookup_, 3);
      (void)sqlite3_column_int64(lookup_, 4);
      (void)sqlite3_column_int64(lookup_, 5);
    }
    sqlite3_reset(lookup_);
    return found;
  }

 private:
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db_, sql, -1, &s, nullptr), db_);
    return s;
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt *insert_ = nullptr, *redeem_ = nullptr, *lookup_ = nullptr;
};

struct Figures {
  double cycles = 0, lookups = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // Files are tagged with the process id so that runs sharing a directory do not collide.
  const std::filesystem::path dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
  const int count = argc > 2 ? std::atoi(argv[2]) : 10'000;
  const std::string tag = std::to_string(::getpid());
  const auto pool_file = dir / ("bench-store-pool-" + tag + ".db");
  const auto bare_file = dir / ("bench-store-bare-" + tag + ".db");

  // Digests are made before any timing, so hashing stays outside the measured loops.
  std::vector<std::string> refresh, access;
  for (int i = 0; i < count; ++i) {
    refresh.push_back(gantry::crypto::sha256_hex(gantry::crypto::generate_token()));
    access.push_back(gantry::crypto::sha256_hex(gantry::crypto::generate_token()));
  }

  // Both databases get the same schema and rows from the store itself.
  std::int64_t account = 0;
  // The store opens both files, which creates their schema; the inner pool for the bare file is
  // dropped at once.
  gantry::db::Pool pool = gantry::db::open_with("sqlite://" + pool_file.string(), {});
  { gantry::db::Pool bare_schema = gantry::db::open_with("sqlite://" + bare_file.string(), {}); }
  // Each database gets one account and the client "client-1"; account is left holding the id
  // created in the bare file, and that id is used with both databases.
  for (const auto& file : {pool_file, bare_file}) {
    // The pool file reuses pool; the bare file gets a fresh pool that ends with the iteration.
    gantry::db::Pool p = file == pool_file ? pool : gantry::db::open_with("sqlite://" + file.string(), {});
    account = gantry::db::create_account(p, "bench@example.com", "phc", false).id;
    gantry::db::insert_oauth_client(p, "client-1", std::nullopt, "[]", std::nullopt, std::nullopt);
  }
  Bare bare(bare_file.string());
  // Lookup rows in one transaction each, so that setting them up is quick.
  {
    // One transaction, so the count inserts share a single commit under full sync.
    bare.exec("BEGIN");
    for (const auto& h : access)
      bare.exec(fmt::format("INSERT INTO access_tokens VALUES ('{}', 'client-1', {}, NULL, {}, 0)", h, account,
                            now + 3600)
                    .c_str());
    bare.exec("COMMIT");
    sqlite3* db = nullptr;
    // A raw connection copies the same access rows into the pool file through ATTACH, so both
    // databases hold identical rows; its results are not checked.
    sqlite3_open(pool_file.c_str(), &db);
    sqlite3_exec(db, fmt::format("ATTACH '{}' AS other; INSERT INTO access_tokens SELECT * FROM other.access_tokens",
                                 bare_file.string())
                         .c_str(),
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }

  Figures through_pool, through_bare;
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    gantry::db::insert_refresh_token(pool, refresh[i], "client-1", account, now + 3600, std::nullopt);
    // A false redeem means the conditional update matched nothing, which stops the run.
    if (!gantry::db::redeem_refresh_token(pool, refresh[i], now)) throw std::runtime_error("redeem failed");
  }
  through_pool.cycles = seconds_since(start);
  start = Clock::now();
  // Cycles are timed once per side, the pool first and then the bare connection.
  for (int i = 0; i < count; ++i) bare.cycle(refresh[i], account);
  through_bare.cycles = seconds_since(start);

  // Lookups are quick: the best of five rounds of each, interleaved.
  through_pool.lookups = through_bare.lookups = 1e9;
  // Each round times the pool and then the bare connection, keeping the lowest of five for each
  // side.
  for (int round = 0; round < 5; ++round) {
    start = Clock::now();
    for (const auto& h : access)
      if (!gantry::db::get_valid_access_token(pool, h, now)) throw std::runtime_error("lookup failed");
    through_pool.lookups = std::min(through_pool.lookups, seconds_since(start));
    start = Clock::now();
    for (const auto& h : access)
      if (!bare.lookup(h)) throw std::runtime_error("lookup failed");
    through_bare.lookups = std::min(through_bare.lookups, seconds_since(start));
  }

  // Prints total seconds, microseconds per operation (0.5 s over 10,000 is 50 us) and the
  // pool-to-bare ratio.
  auto line = [&](const char* what, double pool_s, double bare_s) {
    std::printf("%-34s %10.3f s %9.1f us/op   %10.3f s %9.1f us/op   %5.2fx\n", what, pool_s, pool_s / count * 1e6,
                bare_s, bare_s / count * 1e6, pool_s / bare_s);
  };
  std::printf("%d operations each; file databases in %s\n", count, dir.c_str());
  std::printf("%-34s %27s   %27s   %6s\n", "", "store pool", "sqlite3 C API, one connection", "ratio");
  line("refresh token issue and redeem", through_pool.cycles, through_bare.cycles);
  line("bearer lookup by digest", through_pool.lookups, through_bare.lookups);
  std::filesystem::remove(pool_file);
  std::filesystem::remove(bare_file);
  // Both pool timings must be at most 1.5 times the bare ones; 0.9 s against 0.6 s sits exactly at
  // 1.5 and passes.
  const bool within = through_pool.cycles <= 1.5 * through_bare.cycles && through_pool.lookups <= 1.5 * through_bare.lookups;
  std::printf("%s\n", within ? "within 1.5x" : "NOT within 1.5x");
  return within ? 0 : 1;
}
