#include "../src/keyed_queue.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/blocking.hpp"

namespace platform::http {
namespace VORN_UNITY_ID {

using detail::KeyedQueue;

// One thread held by a first job until released, and a record of what ran
// and what was turned away, in order.
struct HeldQueue {
  explicit HeldQueue(KeyedQueue::Bounds bounds) {
    queue.emplace(bounds);
    std::promise<void> started;
    queue->post("first", [&, go = release.get_future().share()] { started.set_value(), go.wait(); }, {});
    started.get_future().wait();
  }
  ~HeldQueue() { drain(); }

  void post(const std::string& key, const std::string& name) {
    queue->post(
        key,
        [this, name] {
          std::lock_guard lock(mutex);
          ran.push_back(name);
        },
        [this, name](const Crowded& crowded) {
          std::lock_guard lock(mutex);
          refused.push_back(name + (crowded.own_client ? ":429" : ":503"));
          EXPECT_GE(crowded.retry_after.count(), 1);
        });
  }
  void release_once() {
    if (!released) release.set_value();
    released = true;
  }
  // Runs what waits and stops the thread.
  void drain() {
    release_once();
    queue.reset();
  }

  std::promise<void> release;
  bool released = false;
  std::mutex mutex;
  std::vector<std::string> ran, refused;
  std::optional<KeyedQueue> queue;  // last, so that it ends first
};

TEST(KeyedQueue, ServesTheKeysInTurnSoAQuietKeyWaitsBehindOneJobOfABusyOne) {
  HeldQueue held({.threads = 1, .waiting_per_key = 16, .waiting = 64});
  for (const char* name : {"a1", "a2", "a3", "a4"}) held.post("a", name);
  held.post("b", "b1");
  held.post("b", "b2");
  held.post("c", "c1");
  held.drain();
  EXPECT_EQ(held.ran, (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "a3", "a4"}));
  EXPECT_TRUE(held.refused.empty());
}

TEST(KeyedQueue, PastABoundAJobIsTurnedAwayAtOnceAndANewKeyTakesTheLongestKeysLastPlace) {
  HeldQueue held({.threads = 1, .waiting_per_key = 3, .waiting = 4});
  for (const char* name : {"a1", "a2", "a3", "a4"}) held.post("a", name);  // a4 past its key's bound
  EXPECT_EQ(held.refused, (std::vector<std::string>{"a4:429"}));
  held.post("b", "b1");  // every place taken now
  held.post("c", "c1");  // takes a3's place
  held.post("d", "d1");  // takes a2's place
  held.post("e", "e1");  // no key has two waiting: everyone is turned away
  held.post("b", "b2");  // a key with one waiting cannot take another's place either
  EXPECT_EQ(held.refused, (std::vector<std::string>{"a4:429", "a3:429", "a2:429", "e1:503", "b2:503"}));
  held.drain();
  EXPECT_EQ(held.ran, (std::vector<std::string>{"a1", "b1", "c1", "d1"}));
}

TEST(KeyedQueue, APlaceTakenAheadCountsUntilItsJobRunsOrItIsGivenBackOrTakenByAnotherKey) {
  HeldQueue held({.threads = 1, .waiting_per_key = 2, .waiting = 3});
  const auto ran = [&](const std::string& name) {
    return [&held, name] {
      std::lock_guard lock(held.mutex);
      held.ran.push_back(name);
    };
  };
  const auto refused = [&](const std::string& name) {
    return [&held, name](const Crowded& crowded) {
      std::lock_guard lock(held.mutex);
      held.refused.push_back(name + (crowded.own_client ? ":429" : ":503"));
    };
  };
  auto a1 = held.queue->reserve("a");
  auto a2 = held.queue->reserve("a");
  ASSERT_TRUE(a1 && a2);
  auto a3 = held.queue->reserve("a");  // past its key's bound, with no job queued yet
  ASSERT_FALSE(a3);
  EXPECT_TRUE(a3.error().own_client);
  {
    auto dropped = std::move(*a2);  // given back unused
  }
  auto again = held.queue->reserve("a");
  ASSERT_TRUE(again);
  held.queue->post(std::move(*again), ran("a2"), refused("a2"));  // runs ahead of a1, whose job has not come
  held.post("b", "b1");                                        // every place taken now
  held.post("c", "c1");  // takes a's last place: a2's queued job is turned away
  auto d1 = held.queue->reserve("d");  // no key has two waiting now
  ASSERT_FALSE(d1);
  EXPECT_FALSE(d1.error().own_client);
  held.queue->post(std::move(*a1), ran("a1"), refused("a1"));
  held.drain();
  EXPECT_EQ(held.refused, (std::vector<std::string>{"a2:429"}));
  EXPECT_EQ(held.ran, (std::vector<std::string>{"b1", "c1", "a1"}));
}

TEST(KeyedQueue, APlaceTakenByAnotherKeyBeforeItsJobCameRefusesTheJob) {
  HeldQueue held({.threads = 1, .waiting_per_key = 2, .waiting = 2});
  auto a1 = held.queue->reserve("a");
  auto a2 = held.queue->reserve("a");
  ASSERT_TRUE(a1 && a2);
  held.post("b", "b1");  // takes a2's place
  std::vector<std::string> refused;
  held.queue->post(std::move(*a2), [] { ADD_FAILURE() << "ran in a place taken by another key"; },
                   [&](const Crowded& crowded) { refused.push_back(crowded.own_client ? "429" : "503"); });
  EXPECT_EQ(refused, (std::vector<std::string>{"429"}));
  held.queue->post(
      std::move(*a1),
      [&] {
        std::lock_guard lock(held.mutex);
        held.ran.push_back("a1");
      },
      {});
  held.drain();
  EXPECT_EQ(held.ran, (std::vector<std::string>{"b1", "a1"}));
}

TEST(ClientKey, AnIPv6ClientIsItsSlash64AndAMappedIPv4OneItsIPv4Address) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"", ""},
      {"not an address", "not an address"},
  };
  for (const auto& [address, key] : cases) EXPECT_EQ(client_key(address), key) << address;
}

}  // namespace VORN_UNITY_ID
}  // namespace platform::http
