#include "keyed_queue.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace platform::http::detail {

KeyedQueue::KeyedQueue(Bounds bounds) : bounds_(bounds) {
  bounds_.threads = std::max<std::size_t>(bounds_.threads, 1);
  bounds_.waiting_per_key = std::max<std::size_t>(bounds_.waiting_per_key, 1);
  bounds_.waiting = std::max(bounds_.waiting, bounds_.waiting_per_key);
  for (std::size_t i = 0; i < bounds_.threads; ++i) threads_.emplace_back([this] { work(); });
}

KeyedQueue::~KeyedQueue() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

Crowded KeyedQueue::crowded_locked(bool own_key) const {
  // Until what is queued now has run, at the pace so far; at least a second.
  const auto backlog = pace_ * static_cast<long>(waiting_ + running_) / static_cast<long>(bounds_.threads);
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(backlog);
  return Crowded(own_key, std::max(seconds, std::chrono::seconds(1)));
}

void KeyedQueue::post(std::string_view key, std::function<void()> run, std::function<void(const Crowded&)> refused) {
  Job displaced;
  std::optional<Crowded> refusal, displaced_refusal;
  {
    std::lock_guard lock(mutex_);
    auto [it, added] = queues_.try_emplace(std::string(key));
    auto& mine = it->second;
    if (mine.size() >= bounds_.waiting_per_key) {
      refusal = crowded_locked(true);
    } else if (waiting_ >= bounds_.waiting) {
      // Only a key with more waiting than this one would then have gives way.
      auto longest = std::ranges::max_element(queues_, {}, [](const auto& entry) { return entry.second.size(); });
      if (longest->second.size() > mine.size() + 1) {
        displaced = std::move(longest->second.back());
        longest->second.pop_back();
        --waiting_;
        displaced_refusal = crowded_locked(true);
      } else {
        refusal = crowded_locked(false);
      }
    }
    if (refusal) {
      if (added) queues_.erase(it);
    } else {
      if (mine.empty()) turns_.push_back(it->first);
      mine.push_back({std::move(run), std::move(refused)});
      ++waiting_;
    }
  }
  if (displaced_refusal) displaced.refused(*displaced_refusal);
  if (refusal) refused(*refusal);
  else wake_.notify_one();
}

void KeyedQueue::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return !turns_.empty() || closing_; });
    if (turns_.empty()) return;
    std::string key = std::move(turns_.front());
    turns_.pop_front();
    auto it = queues_.find(key);
    Job job = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) queues_.erase(it);
    else turns_.push_back(std::move(key));
    --waiting_;
    ++running_;
    lock.unlock();
    const auto start = std::chrono::steady_clock::now();
    job.run();
    const auto took = std::chrono::steady_clock::now() - start;
    job = {};  // its captures go before the lock is taken
    lock.lock();
    --running_;
    pace_ = (pace_ * 7 + took) / 8;
  }
}

}  // namespace platform::http::detail
