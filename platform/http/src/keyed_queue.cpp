/*
 * Implements the keyed queue. Each key's places are shared Slots kept in a deque in the order
 * taken, and a KeyedPlace holds one Slot until it posts or gives it back. reserve takes a place
 * within the bounds, sometimes by taking the last place of the key with the most waiting. post
 * fills the slot with its job, and a key enters turns_ when its first job becomes ready. Worker
 * threads take the key at the front of turns_, run its earliest ready job outside the lock, and
 * put the key at the back while it still has jobs ready. All shared state is under mutex_, and
 * refusal callbacks run only after the lock is released.
 */
#include "keyed_queue.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace platform::http::detail {

// Shared between the place and the queue, so the queue can mark a place as taken while its holder
// still has it.
struct KeyedPlace::Slot {
  std::function<void()> run;
  std::function<void(const Crowded&)> refused;
  bool ready = false;  // its job is queued
  bool taken = false;  // given to a later key before its job came
};

KeyedPlace::KeyedPlace(KeyedQueue* queue, std::string key, std::shared_ptr<Slot> slot)
    : queue_(queue), key_(std::move(key)), slot_(std::move(slot)) {}

// The source loses its queue pointer, so its destructor gives nothing back.
KeyedPlace::KeyedPlace(KeyedPlace&& other) noexcept
    : queue_(std::exchange(other.queue_, nullptr)), key_(std::move(other.key_)), slot_(std::move(other.slot_)) {}

KeyedPlace& KeyedPlace::operator=(KeyedPlace&& other) noexcept {
  if (this != &other) {
    // The place held until now is returned first, so it is not lost when overwritten.
    give_back();
    queue_ = std::exchange(other.queue_, nullptr);
    key_ = std::move(other.key_);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

KeyedPlace::~KeyedPlace() { give_back(); }

void KeyedPlace::give_back() {
  // A moved-from, posted or default place has no queue and no slot, so nothing is returned.
  if (queue_ && slot_) queue_->give_back(key_, slot_);
  queue_ = nullptr;
  slot_.reset();
}

// Bounds are raised to workable values: {0,0,0} becomes one thread, one place per key and one in
// all, and the total is never below the per-key bound.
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
  // Workers stop only once turns_ is empty, so jobs already ready still run before the join
  // returns.
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

// Example: pace 50ms, 10 waiting plus 2 running on 2 threads gives 300ms, which is rounded up to
// 1s. With a pace of 1s, 7 waiting and 1 running on 2 threads, it gives 4s.
Crowded KeyedQueue::crowded_locked(bool own_key) const {
  // Until what is queued now has run, at the pace so far; at least a second.
  const auto backlog = pace_ * static_cast<long>(waiting_ + running_) / static_cast<long>(bounds_.threads);
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(backlog);
  return Crowded(own_key, std::max(seconds, std::chrono::seconds(1)));
}

std::expected<KeyedPlace, Crowded> KeyedQueue::reserve(std::string_view key) {
  std::function<void(const Crowded&)> displaced;
  std::optional<Crowded> refusal, displaced_refusal;
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    // A new key's entry is erased again on refusal, so queues_ holds only keys with places.
    auto [it, added] = queues_.try_emplace(std::string(key));
    auto& mine = it->second.places;
    if (mine.size() >= bounds_.waiting_per_key) {
      refusal = crowded_locked(true);
    } else if (waiting_ >= bounds_.waiting) {
      // Only a key with more waiting than this one would then have gives way.
      auto longest =
          std::ranges::max_element(queues_, {}, [](const auto& entry) { return entry.second.places.size(); });
      auto& theirs = longest->second;
      // Gives way only if the other key keeps at least as many as this one will have. With 5
      // against 3, it drops to 4 and this key rises to 4; with 4 against 3, this key is refused. A
      // key never displaces itself.
      if (theirs.places.size() > mine.size() + 1) {
        auto last = std::move(theirs.places.back());
        theirs.places.pop_back();
        --waiting_;
        // A displaced slot that already had its job has its refused callback kept to run after the
        // lock is released, and its key leaves turns_ if that job was its last one ready.
        if (last->ready) {
          displaced = std::move(last->refused);
          last->run = {};
          if (--theirs.ready == 0) std::erase(turns_, longest->first);
        }
        // Marked taken so that a later post refuses it and give_back ignores it; its count was
        // already removed from waiting_.
        last->taken = true;
        displaced_refusal = crowded_locked(true);
      } else {
        refusal = crowded_locked(false);
      }
    }
    if (refusal) {
      if (added) queues_.erase(it);
    } else {
      slot = std::make_shared<Slot>();
      mine.push_back(slot);
      ++waiting_;
    }
  }
  if (displaced) displaced(*displaced_refusal);
  if (refusal) return std::unexpected(*refusal);
  return KeyedPlace(this, std::string(key), std::move(slot));
}

void KeyedQueue::post(KeyedPlace place, std::function<void()> run, std::function<void(const Crowded&)> refused) {
  std::optional<Crowded> refusal;
  {
    std::lock_guard lock(mutex_);
    // The slot is taken out of the place, so the place's destructor returns nothing.
    auto slot = std::move(place.slot_);
    place.queue_ = nullptr;
    // A default-constructed place has no slot and is refused like a place that was taken.
    if (!slot || slot->taken) {
      refusal = crowded_locked(true);
    } else {
      slot->run = std::move(run);
      slot->refused = std::move(refused);
      slot->ready = true;
      auto& waiting = queues_.at(place.key_);
      // A key is put on turns_ only for its first ready job; work puts it back for the rest.
      if (waiting.ready++ == 0) turns_.push_back(place.key_);
    }
  }
  if (refusal) refused(*refusal);
  else wake_.notify_one();
}

void KeyedQueue::post(std::string_view key, std::function<void()> run, std::function<void(const Crowded&)> refused) {
  auto place = reserve(key);
  if (!place) {
    refused(place.error());
    return;
  }
  post(std::move(*place), std::move(run), std::move(refused));
}

// Only a place that was never posted and never taken is still counted, so it is erased and
// uncounted here. The key's entry goes once it has no places left.
void KeyedQueue::give_back(const std::string& key, const std::shared_ptr<Slot>& slot) {
  std::lock_guard lock(mutex_);
  if (slot->taken || slot->ready) return;
  auto it = queues_.find(key);
  if (it == queues_.end()) return;
  auto& places = it->second.places;
  if (auto found = std::ranges::find(places, slot); found != places.end()) {
    places.erase(found);
    --waiting_;
  }
  if (places.empty()) queues_.erase(it);
}

void KeyedQueue::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return !turns_.empty() || closing_; });
    if (turns_.empty()) return;
    std::string key = std::move(turns_.front());
    turns_.pop_front();
    auto it = queues_.find(key);
    auto& waiting = it->second;
    // The first of the key's places whose job has come; one taken earlier
    // may still be on its way.
    auto found = std::ranges::find_if(waiting.places, [](const auto& slot) { return slot->ready; });
    auto slot = std::move(*found);
    waiting.places.erase(found);
    // The key goes to the back of turns_, so keys with ready jobs take one job each per round.
    if (--waiting.ready > 0) turns_.push_back(std::move(key));
    if (waiting.places.empty()) queues_.erase(it);
    --waiting_;
    ++running_;
    auto run = std::move(slot->run);
    slot.reset();
    lock.unlock();
    const auto start = std::chrono::steady_clock::now();
    run();
    const auto took = std::chrono::steady_clock::now() - start;
    run = {};  // its captures go before the lock is taken
    lock.lock();
    --running_;
    // A moving average weighting the newest job by 1/8: from 50ms, a job of 130ms gives
    // (350+130)/8 = 60ms.
    pace_ = (pace_ * 7 + took) / 8;
  }
}

}  // namespace platform::http::detail
