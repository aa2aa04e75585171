// Jobs queued per key (a client's address) and run on a few threads of their
// own, the keys with jobs waiting served in turn: a key with many jobs waiting
// holds up another's by at most one job per thread. What may wait is bounded
// per key and in all; a job past a bound is turned away at once, and when all
// places are taken a key with fewer jobs waiting than the longest takes the
// place of that key's last one, so that many busy keys cannot shut out a
// quiet one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/http/blocking.hpp"

namespace platform::http::detail {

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

 private:
  struct Job {
    std::function<void()> run;
    std::function<void(const Crowded&)> refused;
  };

  void work();
  Crowded crowded_locked(bool own_key) const;

  Bounds bounds_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::unordered_map<std::string, std::deque<Job>> queues_;  // only keys with jobs waiting
  std::deque<std::string> turns_;                            // those keys, in turn
  std::size_t waiting_ = 0;
  std::size_t running_ = 0;
  std::chrono::steady_clock::duration pace_ = std::chrono::milliseconds(50);  // a job's time, smoothed
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace platform::http::detail
