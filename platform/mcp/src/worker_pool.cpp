#include "platform/mcp/worker_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/wait.hpp"

namespace platform::mcp {

// Idle threads wait on their own condition variable and the most recently
// idle one gets the next job: its thread is still warm, which keeps the
// hand-over well below what waking an arbitrary sleeper costs. At most one
// job becomes startable per event (a post, a job's end, a wait's start), so
// each event wakes or starts at most one thread.
struct WorkerPool::Impl final : platform::WaitObserver {
  struct Job {
    Ticket ticket = 0;
    std::function<void()> run;
    std::function<void()> refused;
    std::string key;
  };
  struct Worker {
    std::condition_variable wake;
    Job job;
    bool given = false;
  };
  struct Queue {
    std::deque<Job> jobs;
    std::size_t in_flight = 0;
    bool in_turn = false;  // listed in `turns`
  };
  // What an event leaves to do once the lock is released.
  struct Outcome {
    Worker* wake = nullptr;
    std::function<void()> refused;
    void deliver() {
      if (wake) wake->wake.notify_one();
      if (refused) refused();
    }
  };

  explicit Impl(WorkerPoolOptions o) : options(std::move(o)) {
    if (options.workers == 0) options.workers = default_size();
    options.max_threads = std::max(options.max_threads, options.workers);
    if (!options.start_thread) options.start_thread = [](std::function<void()> body) { return std::thread(std::move(body)); };
  }

  WorkerPoolOptions options;
  mutable std::mutex mutex;
  std::condition_variable gone;  // a thread has ended
  std::unordered_map<std::string, Queue> queues;
  std::deque<std::string> turns;  // keys with a job that may start, in turn
  std::vector<Worker*> idle;      // most recently idle last
  // Every thread is joined, so none is still freeing its thread-local state
  // (the TLS library's among them) when the pool or the process is gone.
  std::list<std::thread> live;
  std::vector<std::thread> ended;  // done with their jobs, to join
  std::size_t threads = 0;
  std::size_t running = 0;    // jobs under way and not waiting outside
  std::size_t in_flight = 0;  // jobs under way, waiting or not
  Ticket next_ticket = 1;
  bool closing = false;

  bool below_bound(const Queue& q) const { return options.per_key == 0 || q.in_flight < options.per_key; }

  void enlist_locked(const std::string& key, Queue& q) {
    if (q.in_turn || q.jobs.empty() || !below_bound(q)) return;
    q.in_turn = true;
    turns.push_back(key);
  }

  // The first key in turn whose next job may start now: past the threads
  // kept for new keys, only a key with none under way.
  std::deque<std::string>::iterator next_in_turn_locked() {
    if (running >= options.workers) return turns.end();
    const std::size_t shared = options.max_threads - std::min(options.kept_for_new_keys, options.max_threads);
    if (in_flight < shared) return turns.begin();
    return std::ranges::find_if(turns, [&](const std::string& key) { return queues.find(key)->second.in_flight == 0; });
  }

  // The next job in turn, when the bounds let one start.
  bool take_locked(Job& job) {
    const auto next = next_in_turn_locked();
    if (next == turns.end()) return false;
    take_at_locked(next, job);
    return true;
  }

  // The next job of the key found in turn at `next`.
  void take_at_locked(std::deque<std::string>::iterator next, Job& job) {
    std::string key = std::move(*next);
    turns.erase(next);
    auto& q = queues.find(key)->second;
    q.in_turn = false;
    job = std::move(q.jobs.front());
    q.jobs.pop_front();
    ++q.in_flight;
    ++in_flight;
    ++running;
    enlist_locked(job.key, q);
  }

  void finish_locked(const std::string& key) {
    --running;
    --in_flight;
    auto it = queues.find(key);
    if (--it->second.in_flight == 0 && it->second.jobs.empty()) queues.erase(it);
    else enlist_locked(key, it->second);
  }

  // Gives a startable job to an idle thread or to a new one. A start that
  // fails puts the job back for a thread alive to take; with none alive no
  // thread would ever come, so the job is refused instead.
  Outcome dispatch_locked() {
    const auto next = next_in_turn_locked();
    if (next == turns.end()) return {};
    if (!idle.empty()) {
      Worker* worker = idle.back();
      idle.pop_back();
      take_at_locked(next, worker->job);
      worker->given = true;
      return {worker, {}};
    }
    if (threads >= options.max_threads) return {};
    auto job = std::make_shared<Job>();
    take_at_locked(next, *job);
    // The handle is in place before the thread can take the lock to end.
    const auto slot = live.emplace(live.end());
    try {
      *slot = options.start_thread([this, job, slot] { run(std::move(*job), slot); });
      ++threads;
      return {};
    } catch (...) {
      live.erase(slot);
    }
    if (threads == 0) {
      auto refused = std::move(job->refused);
      finish_locked(job->key);
      return {nullptr, std::move(refused)};
    }
    auto& q = queues.find(job->key)->second;
    --q.in_flight;
    --in_flight;
    --running;
    if (q.in_turn) std::erase(turns, job->key);
    q.in_turn = true;
    turns.push_front(job->key);
    q.jobs.push_front(std::move(*job));
    return {};
  }

  // Joins the threads it holds when it goes: made before the lock is
  // taken, so that the lock is released first.
  struct Joined {
    std::vector<std::thread> threads;
    ~Joined() {
      for (auto& thread : threads)
        if (thread.joinable()) thread.join();
    }
  };

  void run(Job job, std::list<std::thread>::iterator slot) {
    platform::observe_waits(this);
    Worker self;
    std::unique_lock lock(mutex, std::defer_lock);
    for (;;) {
      job.run();
      std::string key = std::move(job.key);
      job = {};  // its captures go before the lock is taken
      lock.lock();
      finish_locked(key);
      while (!take_locked(job)) {
        idle.push_back(&self);
        // Only threads beyond the core wait with a limit; the count is read
        // again after the wait, so of many idle at once only the surplus ends.
        const bool beyond = threads > options.workers;
        auto woken = [&] { return self.given || closing; };
        if (beyond) self.wake.wait_for(lock, options.idle_time, woken);
        else self.wake.wait(lock, woken);
        if (self.given) {
          self.given = false;
          job = std::move(self.job);
          break;
        }
        idle.erase(std::find(idle.begin(), idle.end(), &self));
        // Jobs still queued have a thread under way that will take them.
        if (closing || (beyond && threads > options.workers)) {
          ended.push_back(std::move(*slot));
          live.erase(slot);
          --threads;
          gone.notify_all();
          return;
        }
      }
      lock.unlock();
    }
  }

  void wait_begins() noexcept override {
    Outcome outcome;
    {
      std::lock_guard lock(mutex);
      --running;
      outcome = dispatch_locked();
    }
    outcome.deliver();
  }

  void wait_ends() noexcept override {
    std::lock_guard lock(mutex);
    ++running;
  }
};

WorkerPool::WorkerPool(std::size_t threads)
    : WorkerPool(WorkerPoolOptions{.workers = std::max<std::size_t>(threads, 1)}) {}

WorkerPool::WorkerPool(WorkerPoolOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

WorkerPool::~WorkerPool() {
  std::vector<Impl::Job> stranded;
  Impl::Joined ended;
  {
    std::unique_lock lock(impl_->mutex);
    impl_->closing = true;
    for (auto* worker : impl_->idle) worker->wake.notify_one();
    impl_->gone.wait(lock, [&] { return impl_->threads == 0; });
    ended.threads = std::exchange(impl_->ended, {});
    // Left only when no thread could be started for them.
    for (auto& [key, q] : impl_->queues)
      for (auto& job : q.jobs) stranded.push_back(std::move(job));
    impl_->queues.clear();
  }
  for (auto& job : stranded)
    if (job.refused) job.refused();
}

void WorkerPool::post(std::function<void()> job) { post({}, std::move(job)); }

std::optional<WorkerPool::Ticket> WorkerPool::post(std::string_view key, std::function<void()> job,
                                                   std::function<void()> refused) {
  Impl::Joined ended;  // threads ended after their idle time
  Impl::Outcome outcome;
  Ticket ticket;
  {
    std::lock_guard lock(impl_->mutex);
    ended.threads = std::exchange(impl_->ended, {});
    auto [it, added] = impl_->queues.try_emplace(std::string(key));
    if (impl_->options.queued_per_key != 0 && it->second.jobs.size() >= impl_->options.queued_per_key)
      return std::nullopt;
    ticket = impl_->next_ticket++;
    it->second.jobs.push_back({ticket, std::move(job), std::move(refused), it->first});
    impl_->enlist_locked(it->first, it->second);
    outcome = impl_->dispatch_locked();
  }
  outcome.deliver();
  return ticket;
}

bool WorkerPool::withdraw(std::string_view key, Ticket ticket) {
  Impl::Job taken;  // its captures go once the lock is released
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->queues.find(std::string(key));
  if (it == impl_->queues.end()) return false;
  auto& q = it->second;
  auto job = std::find_if(q.jobs.begin(), q.jobs.end(), [&](const Impl::Job& j) { return j.ticket == ticket; });
  if (job == q.jobs.end()) return false;
  taken = std::move(*job);
  q.jobs.erase(job);
  if (q.jobs.empty()) {
    if (q.in_turn) std::erase(impl_->turns, it->first);
    q.in_turn = false;
    if (q.in_flight == 0) impl_->queues.erase(it);
  }
  return true;
}

std::size_t WorkerPool::default_size() {
  return std::clamp<std::size_t>(4 * std::thread::hardware_concurrency(), 16, 64);
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->threads;
}

}  // namespace platform::mcp
