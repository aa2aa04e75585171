/*
 * Tests the YouTrack instance store: its one migration step, the single instance row per account
 * that is saved, marked verified and deleted, and the YouTrackInstances directory. The directory
 * reports which accounts have a row and supplies the settings path and the not-configured message.
 * Each test opens a fresh database in a temporary directory, with the instance migrations added to
 * the base ones.
 */
#include "gantry/instances.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <fmt/format.h>

#include "gantry/store.hpp"
#include "support.hpp"

namespace VORN_UNITY_ID {

using namespace gantry::instances;
using gantry::Bytes;
using gantry::testing::chain_of;
using gantry::testing::TempDir;

// Members initialise in declaration order, so the pool and its migrations exist before ann's
// account is created.
class Instances : public ::testing::Test {
 protected:
  TempDir dir;
  gantry::db::Pool pool = gantry::db::open_with(dir.url(), instance_migrations());
  std::int64_t ann = gantry::db::create_account(pool, "ann@x", "phc", false).id;
  YouTrackInstances directory;
};

// Opens the database file read-only to check the migrations table directly. Version 1000 carries
// the instance description, and the table holds 9 rows in total.
TEST_F(Instances, TheFirstOpenRecordsVersion1000) {
  SQLite::Database db((dir.path() / "store.db").string(), SQLite::OPEN_READONLY);
  EXPECT_EQ(db.execAndGet("SELECT description FROM gantry_migrations WHERE version = 1000").getString(),
            "youtrack instance");
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM gantry_migrations").getInt(), 9);
  EXPECT_EQ(instance_migrations().size(), 1u);
}

// Saving again replaces the URL, token and label, keeps created_at and clears verified_at. Marking
// as verified takes effect only when both URL and token equal the stored ones, and an account with
// no row is left unmarked without error.
TEST_F(Instances, SavingTwiceKeepsCreatedAndClearsVerified) {
  EXPECT_FALSE(get_youtrack_instance(pool, ann));
  upsert_youtrack_instance(pool, ann, "https://yt.example.com", Bytes{1, 2}, "work", 100);
  auto first = *get_youtrack_instance(pool, ann);
  EXPECT_EQ(first.base_url, "https://yt.example.com");
  EXPECT_EQ(first.token_enc, (Bytes{1, 2}));
  EXPECT_EQ(first.label, "work");
  EXPECT_EQ(first.created_at, 100);
  EXPECT_EQ(first.updated_at, 100);
  EXPECT_FALSE(first.verified_at);
  // Only the row as it was checked is marked.
  for (const auto& [url, token] : {std::pair{"https://other.example.com", Bytes{1, 2}},
                                   std::pair{"https://yt.example.com", Bytes{1, 3}}}) {
    mark_youtrack_instance_verified(pool, ann, url, token);
    EXPECT_FALSE(get_youtrack_instance(pool, ann)->verified_at) << url;
  }
  mark_youtrack_instance_verified(pool, ann, "https://yt.example.com", Bytes{1, 2});
  EXPECT_TRUE(get_youtrack_instance(pool, ann)->verified_at);

  upsert_youtrack_instance(pool, ann, "https://other.example.com", Bytes{3}, std::nullopt, 200);
  auto second = *get_youtrack_instance(pool, ann);
  EXPECT_EQ(second.base_url, "https://other.example.com");
  EXPECT_EQ(second.token_enc, Bytes{3});
  EXPECT_FALSE(second.label);
  EXPECT_EQ(second.created_at, 100);
  EXPECT_EQ(second.updated_at, 200);
  EXPECT_FALSE(second.verified_at);
  mark_youtrack_instance_verified(pool, ann + 1, "https://other.example.com", Bytes{3});  // no row: nothing to mark
}

// An account counts as connected as soon as it has a row, verified or not. Deletion reports
// whether a row was removed, deleting the account removes its instance too, and saving for an
// unknown account fails with "storing youtrack instance".
TEST_F(Instances, DirectoryAndDeletion) {
  EXPECT_TRUE(directory.connected_account_ids(pool).empty());
  EXPECT_FALSE(directory.is_connected(pool, ann));
  const auto bob = gantry::db::create_account(pool, "bob@x", "phc", false).id;
  upsert_youtrack_instance(pool, ann, "https://a", Bytes{1}, std::nullopt, 1);
  upsert_youtrack_instance(pool, bob, "https://b", Bytes{1}, std::nullopt, 1);
  EXPECT_TRUE(directory.is_connected(pool, ann));  // never verified, still connected
  EXPECT_EQ(directory.connected_account_ids(pool), (std::unordered_set<std::int64_t>{ann, bob}));
  EXPECT_TRUE(delete_youtrack_instance(pool, bob));
  EXPECT_FALSE(delete_youtrack_instance(pool, bob));
  EXPECT_TRUE(gantry::db::delete_account(pool, ann));  // cascades
  EXPECT_FALSE(get_youtrack_instance(pool, ann));
  EXPECT_TRUE(directory.connected_account_ids(pool).empty());
  EXPECT_EQ(chain_of([&] { upsert_youtrack_instance(pool, 9999, "https://c", Bytes{1}, std::nullopt, 1); })[0],
            "storing youtrack instance");
}

// The not-configured message embeds the URL it is given.
TEST_F(Instances, TextsOfTheDirectory) {
  EXPECT_EQ(directory.settings_path(), "/instance");
  EXPECT_EQ(directory.not_configured_message("https://mcp.example.com/instance"),
            "This account has no YouTrack instance yet, so there is nothing to call. Add one (base URL + permanent "
            "token) at https://mcp.example.com/instance, then try again.");
}

// Hex-encodes the first step's checksum and compares it with a pinned value, so any change to that
// migration fails this test.
TEST(InstanceMigration, ChecksumIsPinned) {
  const auto steps = instance_migrations();
  std::string hex;
  for (auto b : steps[0].checksum) hex += fmt::format("{:02x}", b);
  EXPECT_EQ(hex, "56ba74f029f67ca3b7452009f3856002b1912e2df57e7c6b41c9d08172ea87e36c5a73dc865718475574070ab5e087d5");
}

}  // namespace
