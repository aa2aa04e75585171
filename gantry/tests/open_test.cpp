/*
 * Tests opening the SQLite store: reading sqlite URLs into their parts, finding the directory a
 * file database needs, creating the file and its folders with owner-only permissions, and running
 * the built-in migrations plus any extra steps given to open_with. Errors are compared as the
 * chain of messages a call throws, outermost first, through chain_of. Migration tests open a store
 * once, cut the file back to an older schema by hand through a separate SQLiteCpp connection, then
 * reopen it. This checks that the steps reapply in version order and keep existing rows. The last
 * tests cover the unix-seconds clock and email normalization.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <fmt/format.h>

#include <fstream>
#include <sys/stat.h>

#include "gantry/db.hpp"
#include "gantry/store.hpp"
#include "log_capture.hpp"
#include "pool.hpp"
#include "support.hpp"

namespace VORN_UNITY_ID {

using namespace gantry::db;
using gantry::testing::chain_of;
using gantry::testing::InDirectory;
using gantry::testing::LogCapture;
using gantry::testing::TempDir;
using Mode = DatabaseUrl::Mode;

// Prints each of the 48 bytes as two lowercase hex digits, so a checksum becomes a 96-character
// string.
std::string hex(const std::array<std::uint8_t, 48>& bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Opens the file read-only on its own connection and returns the first column of every row as
// text, so a test inspects what the store wrote without going through its pool.
std::vector<std::string> column_of(const std::filesystem::path& file, const std::string& sql) {
  SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
  SQLite::Statement q(db, sql);
  std::vector<std::string> out;
  while (q.executeStep()) out.push_back(q.getColumn(0).getString());
  return out;
}

TEST(DatabaseUrlReader, Table) {
  // Each case lists only the fields that differ from these defaults: not in memory, mode unset,
  // shared cache unstated, not immutable, no vfs.
  struct Case {
    std::string url;
    std::string path;
    bool in_memory = false;
    Mode mode = Mode::unset;
    std::optional<bool> shared_cache;
    bool immutable = false;
    std::string vfs;
  };
  const Case cases[] = {
      {"sqlite://marrow.db", "marrow.db"},
      {"sqlite:marrow.db", "marrow.db"},
      {"marrow.db", "marrow.db"},
      {"sqlite://sqlite://sqlite:x.db", "x.db"},
      {"sqlite:///var/lib/vorn/x.db", "/var/lib/vorn/x.db"},
      {"sqlite://a%20b%3Fc.db", "a b?c.db"},
      {"sqlite://50%.db", "50%.db"},
      {"sqlite::memory:", ":memory:", true, Mode::unset, true},
      {"sqlite://:memory:", ":memory:", true, Mode::unset, true},
      {"sqlite://x.db?mode=ro", "x.db", false, Mode::read_only},
      {"sqlite://x.db?mode=rw", "x.db", false, Mode::read_write},
      {"sqlite://x.db?mode=rwc&cache=private", "x.db", false, Mode::read_write_create, false},
      {"sqlite://x.db?mode=memory", "x.db", true, Mode::memory, true},
      {"sqlite://x.db?cache=shared&immutable=1&vfs=unix%2Ddotfile", "x.db", false, Mode::unset, true, true,
       "unix-dotfile"},
      {"sqlite://x.db?immutable=false&&", "x.db"},
  };
  for (const auto& c : cases) {
    DatabaseUrl read;
    // ASSERT rather than EXPECT, because a URL that throws leaves read at its defaults and its
    // field checks would mean nothing.
    ASSERT_EQ(chain_of([&] { read = read_database_url(c.url); }), std::vector<std::string>{}) << c.url;
    EXPECT_EQ(read.path, c.path) << c.url;
    EXPECT_EQ(read.in_memory, c.in_memory) << c.url;
    EXPECT_EQ(read.mode, c.mode) << c.url;
    EXPECT_EQ(read.shared_cache, c.shared_cache) << c.url;
    EXPECT_EQ(read.immutable, c.immutable) << c.url;
    EXPECT_EQ(read.vfs, c.vfs) << c.url;
  }
  // Parameter names and values are matched case-sensitively. A key without '=' reads as an empty
  // value, hence the two spaces in its message. A path that decodes to invalid UTF-8, or to
  // nothing, is refused.
  const std::pair<std::string, std::string> refused[] = {
      {"sqlite://x.db?foo=1", "unknown query parameter `foo` while parsing connection URL"},
      {"sqlite://x.db?Mode=ro", "unknown query parameter `Mode` while parsing connection URL"},
      {"sqlite://x.db?mode=RO", "unknown value RO for `mode`"},
      {"sqlite://x.db?mode", "unknown value  for `mode`"},
      {"sqlite://x.db?cache=none", "unknown value none for `cache`"},
      {"sqlite://x.db?immutable=yes", "unknown value yes for `immutable`"},
      {"sqlite://%FF.db", "database path is not valid UTF-8"},
      {"sqlite://", "database path is empty"},
      {"sqlite://?mode=rwc", "database path is empty"},
  };
  for (const auto& [url, error] : refused) {
    EXPECT_EQ(chain_of([&] { read_database_url(url); }), std::vector<std::string>{error}) << url;
  }
}

TEST(DatabaseUrlReader, ParentDirectory) {
  // Only a file database whose path has a directory part gets a parent. A bare file name, every
  // memory form and a URL that fails to read all give none rather than an error.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"sqlite://marrow.db", std::nullopt},
      {"sqlite://data/sub/x.db", "data/sub"},
      {"sqlite:data/x.db", "data"},
      {"data/x.db", "data"},
      {"sqlite:///srv/vorn/x.db", "/srv/vorn"},
      {"sqlite::memory:", std::nullopt},
      {"sqlite://:memory:", std::nullopt},
      {"sqlite:file::memory:", std::nullopt},
      {"sqlite://data/x.db?mode=memory", std::nullopt},
      {"sqlite://data/x.db?cache=shared&mode=memory", std::nullopt},
      {"sqlite://data/x.db?bogus=1", std::nullopt},
  };
  for (const auto& [url, parent] : cases) {
    auto found = parent_dir_for_url(url);
    // The found path is turned into a string so both sides compare as optional strings.
    EXPECT_EQ(found ? std::optional<std::string>(found->string()) : std::nullopt, parent) << url;
  }
}

// Runs inside a fresh directory so the relative 'marrow.db' lands there, and checks the single
// INFO event from the gantry::db target.
TEST(OpenStore, DefaultUrlCreatesTheFileInTheWorkingDirectory) {
  TempDir dir;
  InDirectory here(dir.path());
  LogCapture log;
  open_with("sqlite://marrow.db", {});
  auto events = log.named("opened SQLite pool and ran migrations");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["level"], "INFO");
  EXPECT_EQ(events[0]["target"], "gantry::db");
  EXPECT_EQ(events[0]["fields"]["database_url"], "sqlite://marrow.db");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "marrow.db"));
  // The directory holds the database file and nothing else once open_with returns.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // The eight built-in steps are listed by description, in version order.
  EXPECT_EQ(column_of(dir.path() / "marrow.db", "SELECT description FROM gantry_migrations ORDER BY version"),
            (std::vector<std::string>{"initial", "staged totp secret", "sign-in back-off", "grant links",
                                      "admin addresses", "sign-in pacing", "device cookies",
                                      "keyed recovery codes"}));
}

TEST(OpenStore, SchemaOfTheFirstOpen) {
  TempDir dir;
  open_with(dir.url(), {});
  // SQLite itself creates sqlite_sequence once a table uses AUTOINCREMENT, so it appears here
  // without any step naming it.
  EXPECT_EQ(column_of(dir.path() / "store.db", "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"access_tokens", "account_recovery_codes", "accounts", "admin_addresses",
                                      "authorization_codes", "gantry_migrations", "oauth_clients", "refresh_tokens",
                                      "settings", "signin_pacing", "sqlite_sequence"}));
  EXPECT_EQ(column_of(dir.path() / "store.db", "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
            (std::vector<std::string>{"admin_address_on_insert", "admin_address_on_update"}));
  // Only indexes named idx_% are listed, leaving out the automatic ones SQLite makes for keys and
  // unique constraints.
  EXPECT_EQ(column_of(dir.path() / "store.db",
                      "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name"),
            (std::vector<std::string>{"idx_access_tokens_account_id", "idx_access_tokens_expires_at",
                                      "idx_access_tokens_refresh_token_hash", "idx_authorization_codes_expires_at",
                                      "idx_refresh_tokens_account_id", "idx_refresh_tokens_code_hash",
                                      "idx_refresh_tokens_expires_at", "idx_refresh_tokens_rotated_from"}));
  // Each of the eight recorded steps has success set and a non-negative execution time.
  EXPECT_EQ(column_of(dir.path() / "store.db", "SELECT execution_time >= 0 AND success FROM gantry_migrations"),
            (std::vector<std::string>{"1", "1", "1", "1", "1", "1", "1", "1"}));
}

TEST(OpenStore, ParentDirectories) {
  TempDir dir;
  const auto nested = dir.path() / "one" / "two";
  open_with("sqlite://" + (nested / "x.db").string(), {});
  EXPECT_TRUE(std::filesystem::is_regular_file(nested / "x.db"));
  open_with("sqlite://" + (nested / "y.db").string(), {});  // existing directories are no error
  // A regular file where a folder is needed makes directory creation fail; the outer message names
  // the database's parent folder, file/sub.
  std::ofstream(dir.path() / "file") << "x";
  const std::string blocked = "sqlite://" + (dir.path() / "file" / "sub" / "x.db").string();
  auto chain = chain_of([&] { open_with(blocked, {}); });
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], "creating parent directory for SQLite database: " + (dir.path() / "file" / "sub").string());
}

TEST(OpenStore, TheFileAndTheFoldersMadeForItAreTheOwnersAlone) {
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  const auto nested = dir.path() / "one" / "two";
  const std::string file = (nested / "x.db").string();
  // With a umask of 022, new files would get 0644 and folders 0755, so the 0600 and 0700 checked
  // below come from the opener itself. The temporary directory it did not create keeps 0755.
  const mode_t saved = ::umask(022);
  {
    LogCapture log;
    open_with("sqlite://" + file, {});
    EXPECT_TRUE(log.named("the SQLite database file is open to group or others").empty());
  }
  ::umask(saved);
  const auto mode = [](const std::filesystem::path& p) {
    return static_cast<unsigned>(std::filesystem::status(p).permissions());
  };
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(mode(nested), 0700u);
  EXPECT_EQ(mode(dir.path() / "one"), 0700u);
  EXPECT_EQ(mode(dir.path()), 0755u);
  // Every other entry beside the database, such as a journal, must also carry no group or other
  // bits.
  for (const auto& entry : std::filesystem::directory_iterator(nested))
    EXPECT_EQ(mode(entry.path()) & 077, 0u) << entry.path();

  // One that others may read is opened, with a warning naming it.
  for (const unsigned open_mode : {0644u, 0660u}) {
    std::filesystem::permissions(file, std::filesystem::perms(open_mode));
    LogCapture log;
    open_with("sqlite://" + file, {});
    auto warned = log.named("the SQLite database file is open to group or others");
    ASSERT_EQ(warned.size(), 1u) << open_mode;
    EXPECT_EQ(warned[0]["level"], "WARN");
    EXPECT_EQ(warned[0]["fields"]["path"], file);
    // The mode field is four octal digits, so 0644 is logged as "0644" and 0660 as "0660".
    EXPECT_EQ(warned[0]["fields"]["mode"], fmt::format("{:04o}", open_mode));
    EXPECT_EQ(mode(file), open_mode);  // reported, not changed
  }
}

// A URL the reader refuses is wrapped with the full URL as context; an unknown key such as journal
// is refused, not ignored.
TEST(OpenStore, RefusalsCarryTheirContext) {
  TempDir dir;
  const std::string bad = dir.url() + "?journal=wal";
  EXPECT_EQ(chain_of([&] { open_with(bad, {}); }),
            (std::vector<std::string>{"invalid SQLite URL: " + bad,
                                      "unknown query parameter `journal` while parsing connection URL"}));
  // Read-only mode on a missing file fails when the pool opens, and the attempt leaves no file
  // behind.
  auto chain = chain_of([&] { open_with(dir.url("missing.db") + "?mode=ro", {}); });
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], "opening SQLite pool");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.db"));
}

// Memory URLs create no file in the working directory, yet still run all eight migrations on the
// pooled connection.
TEST(OpenStore, MemoryUrlsTouchNoDirectory) {
  TempDir dir;
  InDirectory here(dir.path());
  for (const char* url : {"sqlite::memory:", "sqlite://:memory:"}) {
    Pool pool = open_with(url, {});
    auto lease = gantry::db::detail::acquire(pool);
    EXPECT_EQ(lease->db().execAndGet("SELECT COUNT(*) FROM gantry_migrations").getInt(), 8) << url;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
}

// Each step carries a 48-byte checksum, and ChangedMissingAndFailingSteps shows that changing even
// a comment in a step's SQL makes an existing database refuse to open.
TEST(Migrations, ChecksumsOfAppliedStepsArePinned) {
  // Released steps never change: a database records the digest it applied.
  auto steps = generic_migrations();
  ASSERT_EQ(steps.size(), 8u);
  EXPECT_EQ(steps[0].version, 1);
  EXPECT_EQ(steps[0].description, "initial");
  EXPECT_EQ(hex(steps[0].checksum), "3c236585eba56373132275a9e20a6dc333f6b5188b264df5b23713752f949af8288060f5a167a239eb44f60599c12d9d");
  EXPECT_EQ(steps[1].version, 2);
  EXPECT_EQ(hex(steps[1].checksum), "49c9699b6641dcd66d05bc5800fd0aef0bae50208e70ce15a045afd4107ca7baac486b3b11ff09ddc65b9a9246481ba8");
  EXPECT_EQ(steps[2].version, 3);
  EXPECT_EQ(hex(steps[2].checksum), "e664f170e423e11a1d0649e09c978351c9ec2975ed54a6a4d9e49371edca783706804a45a33a486ec732d1bd255cd4c5");
  EXPECT_EQ(steps[3].version, 4);
  EXPECT_EQ(hex(steps[3].checksum), "3bf8b1d7089f5c58619abf16eb991d21b2041fa66fc28ded2f82d3161b93f2a82aec350f4e1035cc86efaf5e393fb8b1");
  EXPECT_EQ(steps[4].version, 5);
  EXPECT_EQ(steps[4].description, "admin addresses");
  EXPECT_EQ(hex(steps[4].checksum), "782965d6bbf7f52ab3a0124b010cf17436d2d0fe049aaf3da2d883ad38fc15a0357762572baf4dcb4e9f623ead6d9ebc");
  EXPECT_EQ(steps[5].version, 6);
  EXPECT_EQ(steps[5].description, "sign-in pacing");
  EXPECT_EQ(hex(steps[5].checksum), "7ed3cb0c7985be4ac51bc300e77c7a481cd60bc18969f1a97078dab0c0173cd02464cab9181a26f596709680e7c52b65");
  EXPECT_EQ(steps[6].version, 7);
  EXPECT_EQ(steps[6].description, "device cookies");
  EXPECT_EQ(hex(steps[6].checksum), "371f60de92b7ce96f80658817eb5dd266d14064e672030b62c4910688de963501ced4b69650f6f415d38dd329a94d6eb");
  EXPECT_EQ(steps[7].version, 8);
  EXPECT_EQ(steps[7].description, "keyed recovery codes");
  EXPECT_EQ(hex(steps[7].checksum), "6494a59b07d987a00a42c3656ebd3c34307c43aeb5c4a0aaef074d37e01b6525a13b8e34d332928eeb726296834d4575");
}

TEST(Migrations, ADatabaseOfTheEarlierSchemaOpensWithItsRowsKept) {
  TempDir dir;
  open_with(dir.url(), {});
  {
    // Back to the schema of the first two steps, with rows in it.
    SQLite::Database db((dir.path() / "store.db").string(), SQLite::OPEN_READWRITE);
    // Removes every table, trigger, index and column that steps 3 to 8 add and deletes their
    // records, then inserts rows, so the reopen applies those six steps over existing data.
    db.exec("DROP TABLE signin_pacing; DROP TRIGGER admin_address_on_insert; DROP TRIGGER admin_address_on_update; DROP TABLE admin_addresses; "
            "DROP INDEX idx_access_tokens_refresh_token_hash; DROP INDEX idx_refresh_tokens_rotated_from; "
            "DROP INDEX idx_refresh_tokens_code_hash; ALTER TABLE accounts DROP COLUMN signin_failures; "
            "ALTER TABLE accounts DROP COLUMN signin_blocked_until; "
            "ALTER TABLE access_tokens DROP COLUMN refresh_token_hash; ALTER TABLE refresh_tokens DROP COLUMN code_hash; "
            "ALTER TABLE accounts DROP COLUMN device_generation; ALTER TABLE accounts DROP COLUMN device_failures; "
            "ALTER TABLE accounts DROP COLUMN device_blocked_until; "
            "ALTER TABLE account_recovery_codes DROP COLUMN keyed; "
            "DELETE FROM gantry_migrations WHERE version > 2; "
            "INSERT INTO accounts (email, password_hash, created_at) VALUES ('ann@x', 'phc', 1); "
            "INSERT INTO accounts (email, password_hash, is_admin, created_at) VALUES ('root@x', 'phc', 1, 1); "
            "INSERT INTO oauth_clients (client_id, redirect_uris, created_at) VALUES ('c', '[]', 1); "
            "INSERT INTO refresh_tokens (token_hash, client_id, account_id, expires_at) VALUES ('r', 'c', 1, 9e9);");
  }
  // The reopen applies steps 3 to 8 again; the checks below read the old rows through tables and
  // columns those steps add.
  const Pool pool = open_with(dir.url(), {});
  EXPECT_EQ(column_of(dir.path() / "store.db", "SELECT version FROM gantry_migrations ORDER BY version"),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(get_account_by_email(pool, "ann@x")->password_hash, "phc");
  // The sign-in columns added by later steps get usable defaults on the old account row.
  EXPECT_TRUE(claim_signin_attempt(pool, 1, 0).allowed);
  EXPECT_TRUE(get_valid_refresh_token(pool, "r", 1));
  EXPECT_FALSE(revoke_replayed_refresh_token(pool, "r"));
  // The administrator there already holds its address for good.
  EXPECT_TRUE(was_admin_address(pool, "root@x"));
  // An account that was never admin gets no recorded address.
  EXPECT_FALSE(was_admin_address(pool, "ann@x"));
}

TEST(Migrations, RecoveryCodesStoredBeforeTheyWereKeyedAreKeptAndStillRedeem) {
  TempDir dir;
  open_with(dir.url(), {});
  {
    // The schema of the first six steps, with an account and its codes.
    SQLite::Database db((dir.path() / "store.db").string(), SQLite::OPEN_READWRITE);
    // Strips what steps 7 and 8 add, then stores three plain-digest codes, the third already used,
    // for an account with session epoch 4.
    db.exec("ALTER TABLE accounts DROP COLUMN device_generation; ALTER TABLE accounts DROP COLUMN device_failures; "
            "ALTER TABLE accounts DROP COLUMN device_blocked_until; "
            "ALTER TABLE account_recovery_codes DROP COLUMN keyed; "
            "DELETE FROM gantry_migrations WHERE version > 6; "
            "INSERT INTO accounts (email, password_hash, created_at, session_epoch) VALUES ('ann@x', 'phc', 1, 4); "
            "INSERT INTO account_recovery_codes (account_id, code_hash, created_at) VALUES (1, 'old-1', 1), "
            "(1, 'old-2', 1); "
            "INSERT INTO account_recovery_codes (account_id, code_hash, created_at, used_at) VALUES (1, 'old-3', 1, 2);");
  }
  const Pool pool = open_with(dir.url(), {});
  // Step 8 marks every code that existed before it with keyed = 0.
  EXPECT_EQ(column_of(dir.path() / "store.db", "SELECT code_hash || ' ' || keyed FROM account_recovery_codes "
                                               "ORDER BY code_hash"),
            (std::vector<std::string>{"old-1 0", "old-2 0", "old-3 0"}));
  const auto ann = *get_account_by_email(pool, "ann@x");
  // Existing account columns keep their values, and the device generation column added by step 7
  // starts at 0.
  EXPECT_EQ(ann.session_epoch, 4);
  EXPECT_EQ(ann.device_generation, 0);
  // Two, since old-3 was already used.
  EXPECT_EQ(count_unused_recovery_codes(pool, 1), 2);
  // An old row answers to its plain digest only, once.
  EXPECT_FALSE(redeem_recovery_code(pool, 1, "old-1", "other"));
  // Here the fourth argument names the old row and it redeems; the next identical call fails
  // because the row is now used.
  EXPECT_TRUE(redeem_recovery_code(pool, 1, "keyed-digest", "old-1"));
  EXPECT_FALSE(redeem_recovery_code(pool, 1, "keyed-digest", "old-1"));
  // old-3 carried used_at before the migration, so it never redeems.
  EXPECT_FALSE(redeem_recovery_code(pool, 1, "keyed-digest", "old-3"));
  // Regenerated codes are all of the keyed form.
  replace_recovery_codes(pool, 1, {"new-1"});
  // Replacing deletes all earlier rows, old ones included, and marks each new one keyed = 1.
  EXPECT_EQ(column_of(dir.path() / "store.db", "SELECT code_hash || ' ' || keyed FROM account_recovery_codes"),
            (std::vector<std::string>{"new-1 1"}));
  // A keyed row matches only through the third argument.
  EXPECT_FALSE(redeem_recovery_code(pool, 1, "other", "new-1"));
  EXPECT_TRUE(redeem_recovery_code(pool, 1, "new-1", "other"));
}

// Builds an extra migration from raw SQL; consumer(1001, sql) gives version 1001 with description
// 'step 1001'.
Migration consumer(std::int64_t version, std::string sql) {
  return Migration::make(version, fmt::format("step {}", version), std::move(sql));
}

TEST(Migrations, AppliedOnceInVersionOrder) {
  TempDir dir;
  // 1002 needs the table of 1001: given out of order, they still apply in order.
  const std::vector<Migration> steps = {
      consumer(1002, "CREATE TABLE b (id INTEGER REFERENCES a(id));"),
      consumer(1001, "-- first\nCREATE TABLE a (id INTEGER PRIMARY KEY);"),
  };
  open_with(dir.url(), steps);
  LogCapture log;
  open_with(dir.url(), steps);  // nothing left to apply
  // The capture starts after the first open, so this single INFO event shows that the second open
  // still logs even with nothing to apply.
  EXPECT_EQ(log.named("opened SQLite pool and ran migrations").size(), 1u);
  // The extra steps are recorded after the eight built-in ones, 1001 before 1002.
  EXPECT_EQ(column_of(dir.path() / "store.db", "SELECT version FROM gantry_migrations ORDER BY installed_on, version"),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "1001", "1002"}));
}

// A recorded step whose SQL text changed, even only in a comment's letter case, is refused as
// modified, and a recorded step no longer passed in is refused as missing.
TEST(Migrations, ChangedMissingAndFailingSteps) {
  TempDir dir;
  open_with(dir.url(), {consumer(1000, "-- the table\nCREATE TABLE t (x);"), consumer(1001, "CREATE TABLE u (x);")});
  EXPECT_EQ(chain_of([&] {
              open_with(dir.url(), {consumer(1000, "-- the Table\nCREATE TABLE t (x);"),
                                    consumer(1001, "CREATE TABLE u (x);")});
            }),
            (std::vector<std::string>{"running SQLite migrations",
                                      "migration 1000 was previously applied but has been modified"}));
  EXPECT_EQ(chain_of([&] { open_with(dir.url(), {consumer(1000, "-- the table\nCREATE TABLE t (x);")}); }),
            (std::vector<std::string>{"running SQLite migrations",
                                      "migration 1001 was previously applied but is missing in the resolved migrations"}));
  // A failing step rolls back alone; the steps before it stay recorded.
  TempDir fresh;
  auto chain = chain_of([&] {
    open_with(fresh.url(), {consumer(1000, "CREATE TABLE t (x);"),
                            consumer(1001, "CREATE TABLE half (x); INSERT INTO nowhere VALUES (1);")});
  });
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], "running SQLite migrations");
  // The inner message names the step and repeats SQLite's error.
  EXPECT_EQ(chain[1], "while executing migration 1001: no such table: nowhere");
  EXPECT_EQ(column_of(fresh.path() / "store.db", "SELECT version FROM gantry_migrations ORDER BY version"),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "1000"}));
  // CREATE TABLE half ran before the failing INSERT and is rolled back with it.
  EXPECT_TRUE(column_of(fresh.path() / "store.db", "SELECT name FROM sqlite_master WHERE name = 'half'").empty());
}

// A recorded step whose success flag is false refuses the open, even though its checksum is
// unchanged.
TEST(Migrations, PartiallyAppliedStepStopsTheOpen) {
  TempDir dir;
  open_with(dir.url(), {});
  {
    SQLite::Database db((dir.path() / "store.db").string(), SQLite::OPEN_READWRITE);
    db.exec("UPDATE gantry_migrations SET success = FALSE WHERE version = 2");
  }
  auto chain = chain_of([&] { open_with(dir.url(), {}); });
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_TRUE(chain[1].starts_with("migration 2 is partially applied")) << chain[1];
}

// Conversion floors toward negative infinity: 999 ms after the epoch gives 0, but 500 ms before
// gives -1, not 0.
TEST(StoreClock, FloorsToWholeSeconds) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  EXPECT_EQ(to_unix_seconds(epoch), 0);
  EXPECT_EQ(to_unix_seconds(epoch + milliseconds(999)), 0);
  EXPECT_EQ(to_unix_seconds(epoch - milliseconds(500)), -1);
  EXPECT_EQ(to_unix_seconds(epoch + seconds(1'700'000'000) + milliseconds(1)), 1'700'000'000);
  const auto now = now_unix();
  EXPECT_GT(now, 1'700'000'000);
}

TEST(NormalizeEmail, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Ann.Lee@Example.COM\n", "ann.lee@example.com"},
      {"\u00a0ann@example.com\u00a0", "ann@example.com"},
      {"ann lee@example.com", "ann lee@example.com"},
      {"\u0130@x", "i\u0307@x"},
      {"\u039F\u03A3", "\u03BF\u03C2"},  // final sigma
      {"", ""},
      {" \t\u3000 ", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_email(in), out) << in;
}

}  // namespace
