// Jobs queued per key (a client's address) and run on a few threads of their
// own, the keys with jobs waiting served in turn: a key with many jobs waiting
// holds up another's by at most one job per thread. What may wait is bounded
// per key and in all; a job past a bound is turned away at once, and when all
// places are taken a key with fewer jobs waiting than the longest takes the
// place of that key's last one, so that many busy keys cannot shut out a
// quiet one. A place may be taken ahead of its job, so that the work leading
// up to the job is turned away with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/http/blocking.hpp"

namespace platform::http::detail {

class KeyedQueue;

// A place taken in a KeyedQueue for a job still to come; given back when
// dropped unused.
class KeyedPlace {
 public:
  KeyedPlace() = default;
  KeyedPlace(KeyedPlace&& other) noexcept;
  KeyedPlace& operator=(KeyedPlace&& other) noexcept;
  ~KeyedPlace();

 private:
  friend class KeyedQueue;
  struct Slot;
  KeyedPlace(KeyedQueue* queue, std::string key, std::shared_ptr<Slot> slot);
  void give_back();

  KeyedQueue* queue_ = nullptr;
  std::string key_;
  std::shared_ptr<Slot> slot_;
};

class KeyedQueue {
 public:
  struct Bounds {
    std::size_t threads = 2;
    std::size_t waiting_per_key = 16;
    std::size_t waiting = 64;
  };

  explicit KeyedQueue(Bounds bounds);
  // Runs what waits, then ends its threads.
  ~KeyedQueue();
  KeyedQueue(const KeyedQueue&) = delete;
  KeyedQueue& operator=(const KeyedQueue&) = delete;

  // Queues `run` under the key. `refused` runs in its place, on the calling
  // thread when the job finds no place or later on the thread of a post that
  // takes its place; never under the queue's lock.
  void post(std::string_view key, std::function<void()> run, std::function<void(const Crowded&)> refused);

  // A place under the key, counted as waiting from now on, under the same
  // bounds as post; the refusal when there is none.
  std::expected<KeyedPlace, Crowded> reserve(std::string_view key);
  // Queues `run` in the place, or runs `refused` at once when a later key
  // took the place meanwhile.
  void post(KeyedPlace place, std::function<void()> run, std::function<void(const Crowded&)> refused);

 private:
  friend class KeyedPlace;
  using Slot = KeyedPlace::Slot;
  struct Waiting {
    std::deque<std::shared_ptr<Slot>> places;  // in the order taken
    std::size_t ready = 0;                     // of those, the ones with their job
  };

  void work();
  void give_back(const std::string& key, const std::shared_ptr<Slot>& slot);
  Crowded crowded_locked(bool own_key) const;

  Bounds bounds_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::unordered_map<std::string, Waiting> queues_;  // only keys with places taken
  std::deque<std::string> turns_;                    // the keys with a job ready, in turn
  std::size_t waiting_ = 0;
  std::size_t running_ = 0;
  std::chrono::steady_clock::duration pace_ = std::chrono::milliseconds(50);  // a job's time, smoothed
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace platform::http::detail
