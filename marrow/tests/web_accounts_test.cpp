// The web service's source of per-account clients, over a real store file
// and fake YouTrack servers: what a caller stored is what the next call uses.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_youtrack.hpp"
#include "gantry/instances.hpp"
#include "gantry/store.hpp"
#include "gantry/web/state.hpp"
#include "marrow/web/mcp.hpp"
#include "process.hpp"
#include "tallow/client.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::FakeYouTrack;
using vorn::testing::Json;

// One base64 text serves as both the master key and the session key, each decoded by its own
// helper.
constexpr const char* kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const std::string kNoInstance =
    "This account has no YouTrack instance yet, so there is nothing to call. Add one (base URL + permanent token) "
    "at https://vorn.example/instance, then try again.";

// Each test gets its own SQLite store file, an application state over it, and the per-account
// client source built on that state.
class StoreClients : public ::testing::Test {
 protected:
  vorn::testing::TempDir dir;
  gantry::web::SharedState state = [this] {
    const std::string url = "sqlite://" + dir.file("store.db");
    return std::make_shared<const gantry::web::AppState>(gantry::web::AppState{
        gantry::web::HttpConfig::make("127.0.0.1:0", url, "https://vorn.example/", std::nullopt),
        gantry::db::open_with(url, gantry::instances::instance_migrations()),
        std::make_shared<const gantry::instances::YouTrackInstances>(),
        gantry::crypto::decode_master_key("K", kKey), gantry::web::decode_session_key("K", kKey)});
  }();
  std::shared_ptr<const marrow::AccountClients> accounts = marrow::web::store_accounts(state);

  std::int64_t account(const std::string& email) {
    // Only the account row is needed; the password hash stored here is not used by these tests.
    return gantry::db::create_account(state->pool, email, "$argon2id$v=19$m=19456,t=2,p=1$not$checked", false).id;
  }
  // As the instance page saves it: the token sealed afresh on every save.
  void store(std::int64_t id, const std::string& base_url, const std::string& token,
             const std::optional<std::string>& label = std::nullopt) {
    gantry::instances::upsert_youtrack_instance(state->pool, id, base_url, state->crypto.encrypt(token), label,
                                                gantry::db::now_unix());
  }
  // Records a test failure when no client comes back, but returns null instead of stopping, so the
  // caller's ASSERT decides.
  marrow::ClientHandle client(std::int64_t id) {
    auto got = accounts->client_for(id);
    EXPECT_TRUE(got) << got.error();
    return got ? *got : nullptr;
  }
  std::string failure(std::int64_t id) {
    auto got = accounts->client_for(id);
    EXPECT_FALSE(got);
    // Returns the error text, or a marker string when a client came back unexpectedly.
    return got ? "<a client>" : got.error();
  }
  // The Authorization header that one request through the client carried.
  static std::string authorization(FakeYouTrack& yt, const marrow::ClientHandle& client) {
    yt.clear_requests();
    client->get_body("/api/users/me");
    const auto sent = yt.requests();
    return sent.size() == 1 ? sent[0].header("Authorization").value_or("<none>") : "<not sent there>";
  }
};

TEST_F(StoreClients, WhatWasStoredLastIsWhatTheNextCallUses) {
  FakeYouTrack first, second;
  for (auto* yt : {&first, &second}) yt->on_json("GET", "/api/users/me", Json{{"login", "ann"}});
  const auto ann = account("ann@example.com");
  EXPECT_EQ(failure(ann), kNoInstance);

  store(ann, first.base_url(), "perm:one");
  const auto kept = client(ann);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->base_url(), first.base_url());
  EXPECT_EQ(authorization(first, kept), "Bearer perm:one");
  // The same pointer comes back while the stored row is unchanged.
  EXPECT_EQ(client(ann), kept) << "an unchanged row keeps its client and its connections";

  store(ann, first.base_url(), "perm:two");
  const auto retokened = client(ann);
  ASSERT_TRUE(retokened);
  EXPECT_EQ(authorization(first, retokened), "Bearer perm:two");

  // Changing only the base URL moves the client to the second server while keeping the token.
  store(ann, second.base_url(), "perm:two");
  const auto moved = client(ann);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->base_url(), second.base_url());
  EXPECT_EQ(authorization(second, moved), "Bearer perm:two");

  store(ann, second.base_url(), "perm:two", "Work");
  const auto relabelled = client(ann);
  ASSERT_TRUE(relabelled);
  // Only the label changed, yet a new client comes back. Any saved change to the row gives a new
  // client, not only a new URL or token.
  EXPECT_NE(relabelled, moved) << "a save of the page is a new row";
  EXPECT_EQ(authorization(second, relabelled), "Bearer perm:two");

  // A removed instance fails the next call; one added again is used.
  ASSERT_TRUE(gantry::instances::delete_youtrack_instance(state->pool, ann));
  EXPECT_EQ(failure(ann), kNoInstance);
  // The handle taken before the delete still works because the caller shares ownership of it; only
  // new lookups see the removal.
  EXPECT_EQ(authorization(second, relabelled), "Bearer perm:two") << "a call under way keeps its client";
  store(ann, first.base_url(), "perm:three");
  const auto again = client(ann);
  ASSERT_TRUE(again);
  EXPECT_EQ(authorization(first, again), "Bearer perm:three");

  // A token that no longer opens fails the call and leaves nothing kept.
  gantry::instances::upsert_youtrack_instance(state->pool, ann, first.base_url(), gantry::Bytes(40, 1), std::nullopt,
                                              gantry::db::now_unix());
  EXPECT_NE(failure(ann), "");
  store(ann, first.base_url(), "perm:three");
  const auto reopened = client(ann);
  ASSERT_TRUE(reopened);
  // The client after recovery differs from the one kept before the failed open, so the failure
  // dropped what had been kept.
  EXPECT_NE(reopened, again);
  EXPECT_EQ(authorization(first, reopened), "Bearer perm:three");
}

TEST_F(StoreClients, TwoAccountsNeverShareAClient) {
  FakeYouTrack yt;
  yt.on_json("GET", "/api/users/me", Json{{"login", "x"}});
  const auto ann = account("ann@example.com");
  const auto bob = account("bob@example.com");
  store(ann, yt.base_url(), "perm:same");
  store(bob, yt.base_url(), "perm:same");
  const auto for_ann = client(ann);
  const auto for_bob = client(bob);
  ASSERT_TRUE(for_ann && for_bob);
  // The URL and token are identical, yet the clients are separate objects, so nothing carries over
  // between accounts.
  EXPECT_NE(for_ann, for_bob);

  store(bob, yt.base_url(), "perm:bob");
  EXPECT_EQ(authorization(yt, client(bob)), "Bearer perm:bob");
  EXPECT_EQ(authorization(yt, client(ann)), "Bearer perm:same");
  ASSERT_TRUE(gantry::instances::delete_youtrack_instance(state->pool, bob));
  EXPECT_EQ(failure(bob), kNoInstance);
  // Bob's changes and removal leave Ann's kept client untouched.
  EXPECT_EQ(client(ann), for_ann);
}

// Every account that ever called must not keep a client for the life of the
// service: past the bound, kept clients are let go.
TEST_F(StoreClients, KeptClientsAreBounded) {
  // 300 accounts is more than the 256 bound, so some clients must be let go. No requests are sent,
  // so the stored URL is never contacted.
  constexpr int kAccounts = 300;
  constexpr std::size_t kBound = 256;
  std::vector<std::weak_ptr<const tallow::Client>> made;
  for (int i = 0; i < kAccounts; ++i) {
    const auto id = account("user" + std::to_string(i) + "@example.com");
    store(id, "http://127.0.0.1:9", "perm:" + std::to_string(i));
    made.push_back(client(id));  // the call ends here: only the source holds it
  }
  std::size_t alive = 0;
  // Only the source can keep a client alive here. At most the bound may survive, and at least one
  // must, to show the source does keep clients.
  for (const auto& weak : made) alive += weak.expired() ? 0 : 1;
  EXPECT_LE(alive, kBound);
  EXPECT_GT(alive, 0u);
}

}  // namespace
