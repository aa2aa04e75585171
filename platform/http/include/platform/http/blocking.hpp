// Blocking work (store calls, password hashing) runs on bounded thread pools
// of its own, so io threads never block; a handler awaits the result.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/http/message.hpp"

namespace platform::http {

enum class Work {
  store,    // database calls and other short blocking work
  hashing,  // password hashing: few at once, each costly in memory
  network,  // calls to other services: slow when the peer is, so off the store's threads
};

// Threads per kind, read once when a kind is first used; set before serving.
struct BlockingBounds {
  std::size_t store = 16;
  std::size_t hashing = 2;
  std::size_t network = 16;
};
void set_blocking_bounds(BlockingBounds bounds);

namespace detail {
Task<void> run_on_pool(Work kind, std::function<void()> job);
}

// Runs fn on the pool of its kind and resumes the caller on its own
// executor with the result; an exception thrown by fn is rethrown here.
template <class Fn>
Task<std::invoke_result_t<Fn&>> blocking(Work kind, Fn fn) {
  using Result = std::invoke_result_t<Fn&>;
  std::exception_ptr failure;
  if constexpr (std::is_void_v<Result>) {
    co_await detail::run_on_pool(kind, [&] {
      try {
        fn();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<Result> result;
    co_await detail::run_on_pool(kind, [&] {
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

}  // namespace platform::http
