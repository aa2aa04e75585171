// Blocking work (store calls, password hashing) runs on bounded thread pools
// of its own, so io threads never block; a handler awaits the result. Work
// on a pool of the caller's own is awaited the same way. Hashing waits in a
// queue per client, the clients served in turn, so that one client sending
// many at once cannot hold up the others; a step's place in it is taken
// before its other work, so that a crowd is turned away before any of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/http/message.hpp"

namespace platform::http {

enum class Work {
  store,    // database calls and other short blocking work
  hashing,  // password hashing: few at once, each costly in memory
};

// Threads per kind, and the hashing jobs that may wait for a thread per
// client and in all; read once when a kind is first used, set before serving.
struct BlockingBounds {
  std::size_t store = 16;
  std::size_t hashing = 2;
  std::size_t hashing_waiting_per_client = 16;
  std::size_t hashing_waiting = 64;
};
void set_blocking_bounds(BlockingBounds bounds);

// A hashing job turned away at once, as too many wait: its own client's
// (own_client, to be answered 429) or everyone's (503). retry_after is how
// long what waits now should take, at least a second.
class Crowded : public std::runtime_error {
 public:
  Crowded(bool own_client, std::chrono::seconds retry_after);
  bool own_client;
  std::chrono::seconds retry_after;
  std::uint16_t status() const { return own_client ? 429 : 503; }
};

// What a client's hashing waits under, from its address: an IPv4 address
// (an IPv4-mapped IPv6 one too) as itself, an IPv6 address as its /64, since
// one host is given a whole /64; any other text as it is.
std::string client_key(std::string_view address);

class HashingPlace;
namespace detail {
class KeyedPlace;
Task<void> run_hashing(HashingPlace& place, std::function<void()> job);
}  // namespace detail

// A waiting place in a client's hashing queue, held for a hash still to
// come; given back when dropped unused.
class HashingPlace {
 public:
  explicit HashingPlace(detail::KeyedPlace place);
  HashingPlace(HashingPlace&&) noexcept;
  HashingPlace& operator=(HashingPlace&&) noexcept;
  ~HashingPlace();

 private:
  friend Task<void> detail::run_hashing(HashingPlace& place, std::function<void()> job);
  std::unique_ptr<detail::KeyedPlace> place_;
};

// A place for a hash of the client (a client_key), or the refusal, at once,
// when too many wait.
std::expected<HashingPlace, Crowded> reserve_hashing(std::string_view client);

// Hands a job to a pool of threads of the caller's choosing; `refused` runs
// in its place when the pool cannot run it.
using Poster = std::function<void(std::function<void()> job, std::function<void()> refused)>;

namespace detail {
Task<void> run_on_pool(Work kind, std::function<void()> job);
// Throws std::runtime_error when the pool refused the job.
Task<void> run_posted(Poster post, std::function<void()> job);
// Throws Crowded when the hashing queue turned the job away.
Task<void> run_hashing(std::string client, std::function<void()> job);
// The same in a place taken before; the place is used up.
Task<void> run_hashing(HashingPlace& place, std::function<void()> job);

// Runs fn through `run` (which runs the job it is given on another thread
// and resumes the caller) and gives back its result, or rethrows what it threw.
template <class Fn, class Run>
Task<std::invoke_result_t<Fn&>> carry(Fn& fn, Run run) {
  using Result = std::invoke_result_t<Fn&>;
  std::exception_ptr failure;
  if constexpr (std::is_void_v<Result>) {
    co_await run([&] {
      try {
        fn();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<Result> result;
    co_await run([&] {
      try {
        result.emplace(fn());
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
  }
}
}  // namespace detail

// Runs fn on the pool of its kind and resumes the caller on its own
// executor with the result; an exception thrown by fn is rethrown here.
template <class Fn>
Task<std::invoke_result_t<Fn&>> blocking(Work kind, Fn fn) {
  co_return co_await detail::carry(fn, [kind](std::function<void()> job) { return detail::run_on_pool(kind, std::move(job)); });
}

// Runs fn on the hashing threads in the turn of the client (a client_key),
// as blocking(Work::hashing, fn) does under one key shared by all; throws
// Crowded, fn not run, when too many jobs wait.
template <class Fn>
Task<std::invoke_result_t<Fn&>> hashing(std::string client, Fn fn) {
  auto run = [&client](std::function<void()> job) { return detail::run_hashing(client, std::move(job)); };
  co_return co_await detail::carry(fn, run);
}

// The same in a place taken before with reserve_hashing, which is used up;
// throws Crowded, fn not run, when a later client was given the place.
template <class Fn>
Task<std::invoke_result_t<Fn&>> hashing(HashingPlace& place, Fn fn) {
  auto run = [&place](std::function<void()> job) { return detail::run_hashing(place, std::move(job)); };
  co_return co_await detail::carry(fn, run);
}

// The same on a pool of the caller's own (such as a keyed worker pool),
// which `post` hands the job to. Pass named values: g++ 12 destroys a
// temporary converted into a coroutine's argument twice.
template <class Fn>
Task<std::invoke_result_t<Fn&>> posted(const Poster& post, Fn fn) {
  auto run = [&post](std::function<void()> job) { return detail::run_posted(post, std::move(job)); };
  co_return co_await detail::carry(fn, run);
}

}  // namespace platform::http
