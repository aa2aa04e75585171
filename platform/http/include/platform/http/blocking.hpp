// Blocking work (store calls, password hashing) runs on bounded thread pools
// of its own, so io threads never block; a handler awaits the result. Work
// on a pool of the caller's own is awaited the same way.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "platform/http/message.hpp"

namespace platform::http {

enum class Work {
  store,    // database calls and other short blocking work
  hashing,  // password hashing: few at once, each costly in memory
};

// Threads per kind, read once when a kind is first used; set before serving.
struct BlockingBounds {
  std::size_t store = 16;
  std::size_t hashing = 2;
};
void set_blocking_bounds(BlockingBounds bounds);

// Hands a job to a pool of threads of the caller's choosing; `refused` runs
// in its place when the pool cannot run it.
using Poster = std::function<void(std::function<void()> job, std::function<void()> refused)>;

namespace detail {
Task<void> run_on_pool(Work kind, std::function<void()> job);
// Throws std::runtime_error when the pool refused the job.
Task<void> run_posted(Poster post, std::function<void()> job);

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

// The same on a pool of the caller's own (such as a keyed worker pool),
// which `post` hands the job to. Pass named values: g++ 12 destroys a
// temporary converted into a coroutine's argument twice.
template <class Fn>
Task<std::invoke_result_t<Fn&>> posted(const Poster& post, Fn fn) {
  auto run = [&post](std::function<void()> job) { return detail::run_posted(post, std::move(job)); };
  co_return co_await detail::carry(fn, run);
}

}  // namespace platform::http
