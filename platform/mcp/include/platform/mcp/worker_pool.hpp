// Threads for jobs that mostly wait on the network, queued per key and
// served in turn, so that one key's slow jobs never delay another's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

namespace platform::mcp {

struct WorkerPoolOptions {
  // Threads kept ready, and the jobs that may run at once besides those
  // waiting outside the process (see platform/wait.hpp); 0: default_size().
  std::size_t workers = 0;
  // Threads in all, those parked in a wait included: while workers wait on
  // the network the pool starts more threads, up to this many.
  std::size_t max_threads = 256;
  // Jobs under way per key, waiting or not; 0: no bound.
  std::size_t per_key = 0;
  // Jobs waiting per key for a place, besides those under way; a post past
  // it is refused. 0: no bound.
  std::size_t queued_per_key = 0;
  // Threads kept for keys with no job under way: a key's further job starts
  // only while fewer than max_threads less this many jobs are under way in
  // all, so many keys each at their per_key bound still leave a thread for
  // a key that has none. 0: none kept.
  std::size_t kept_for_new_keys = 0;
  // A thread beyond `workers` that stays idle this long ends; the first
  // `workers` threads stay.
  std::chrono::milliseconds idle_time = std::chrono::seconds(10);
  // Starts a thread running the function and returns it for the pool to
  // join, throwing when it cannot; null: std::thread. Tests put a failing
  // start here.
  std::function<std::thread(std::function<void()>)> start_thread;
};

// Threads for tool calls: each call runs on one thread from start to end.
// Jobs are queued per key (an opaque text the caller chooses, such as who
// the call is for); the keys with a job that may start are served in turn,
// so a key with many slow jobs holds at most per_key threads and never
// delays another key's jobs behind its own.
class WorkerPool {
 public:
  // Names a queued job, to take it back.
  using Ticket = std::uint64_t;

  explicit WorkerPool(std::size_t threads = default_size());
  explicit WorkerPool(WorkerPoolOptions options);
  // Runs what is queued, waits for the jobs under way and joins every
  // thread; a job no thread is left to run gets its refusal instead.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> job);  // under the empty key
  // Queues a job under the key. `refused` runs in its place when no thread
  // can run it (none could be started and none is alive to take it). None
  // when the key already has queued_per_key jobs waiting: neither runs.
  std::optional<Ticket> post(std::string_view key, std::function<void()> job, std::function<void()> refused = {});
  // Takes back a job no thread has taken yet; true when it was, so that
  // neither it nor its refusal will run.
  bool withdraw(std::string_view key, Ticket ticket);
  // Tool calls mostly wait on the network, so more threads than cores.
  static std::size_t default_size();
  // Threads alive at the moment, idle ones included.
  std::size_t threads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::mcp
