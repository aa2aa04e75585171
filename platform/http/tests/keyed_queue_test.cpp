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
