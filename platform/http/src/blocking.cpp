#include "platform/http/blocking.hpp"

#include <memory>
#include <mutex>
#include <stdexcept>

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace platform::http {

namespace {

std::mutex pools_mutex;
BlockingBounds bounds;
// Made on first use and never destroyed, so a job still running at exit
// never meets a joined pool.
boost::asio::thread_pool* pools[2] = {nullptr, nullptr};

boost::asio::thread_pool& pool(Work kind) {
  const auto index = static_cast<std::size_t>(kind);
  std::lock_guard lock(pools_mutex);
  if (!pools[index]) {
    const std::size_t threads = kind == Work::hashing ? bounds.hashing : bounds.store;
    pools[index] = new boost::asio::thread_pool(threads == 0 ? 1 : threads);
  }
  return *pools[index];
}

}  // namespace

void set_blocking_bounds(BlockingBounds b) {
  std::lock_guard lock(pools_mutex);
  bounds = b;
}

Task<void> detail::run_on_pool(Work kind, std::function<void()> job) {
  // Hop to a pool thread for the job and back to the caller's executor; the
  // job never throws (blocking() catches for it).
  auto home = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(boost::asio::bind_executor(pool(kind), boost::asio::use_awaitable));
  job();
  co_await boost::asio::post(boost::asio::bind_executor(home, boost::asio::use_awaitable));
}

Task<void> detail::run_posted(Poster post, std::function<void()> job) {
  // Resumed from whichever thread ran the job or refused it, always back
  // on the caller's executor.
  bool ran = false;
  auto home = co_await boost::asio::this_coro::executor;
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [&](auto handler) {
        auto resume = std::make_shared<decltype(handler)>(std::move(handler));
        auto back = [resume, home] { boost::asio::post(home, [resume] { std::move(*resume)(); }); };
        post(
            [&, back] {
              job();
              ran = true;
              back();
            },
            back);
      },
      boost::asio::use_awaitable);
  if (!ran) throw std::runtime_error("no thread could be started for the job");
}

}  // namespace platform::http
