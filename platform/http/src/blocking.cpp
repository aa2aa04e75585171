#include "platform/http/blocking.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "keyed_queue.hpp"

namespace platform::http {

namespace {

std::mutex pools_mutex;
BlockingBounds bounds;
// Made on first use and never destroyed, so a job still running at exit
// never meets a joined pool.
boost::asio::thread_pool* store_pool = nullptr;
detail::KeyedQueue* hashing_pool = nullptr;

boost::asio::thread_pool& store() {
  std::lock_guard lock(pools_mutex);
  if (!store_pool) store_pool = new boost::asio::thread_pool(bounds.store == 0 ? 1 : bounds.store);
  return *store_pool;
}

detail::KeyedQueue& hashing_queue() {
  std::lock_guard lock(pools_mutex);
  if (!hashing_pool)
    hashing_pool = new detail::KeyedQueue({.threads = bounds.hashing,
                                           .waiting_per_key = bounds.hashing_waiting_per_client,
                                           .waiting = bounds.hashing_waiting});
  return *hashing_pool;
}

}  // namespace

void set_blocking_bounds(BlockingBounds b) {
  std::lock_guard lock(pools_mutex);
  bounds = b;
}

Crowded::Crowded(bool own, std::chrono::seconds after)
    : std::runtime_error(own ? "too many password checks of this client are waiting"
                             : "too many password checks are waiting"),
      own_client(own),
      retry_after(after) {}

HashingPlace::HashingPlace(detail::KeyedPlace place) : place_(std::make_unique<detail::KeyedPlace>(std::move(place))) {}
HashingPlace::HashingPlace(HashingPlace&&) noexcept = default;
HashingPlace& HashingPlace::operator=(HashingPlace&&) noexcept = default;
HashingPlace::~HashingPlace() = default;

std::expected<HashingPlace, Crowded> reserve_hashing(std::string_view client) {
  auto place = hashing_queue().reserve(client);
  if (!place) return std::unexpected(place.error());
  return HashingPlace(std::move(*place));
}

std::string client_key(std::string_view address) {
  boost::system::error_code ec;
  const auto parsed = boost::asio::ip::make_address(address, ec);
  if (ec) return std::string(address);
  if (parsed.is_v4()) return parsed.to_string();
  const auto v6 = parsed.to_v6();
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

Task<void> detail::run_on_pool(Work kind, std::function<void()> job) {
  if (kind == Work::hashing) {
    co_await run_hashing({}, std::move(job));
    co_return;
  }
  // Hop to a pool thread for the job and back to the caller's executor; the
  // job never throws (blocking() catches for it).
  auto home = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(boost::asio::bind_executor(store(), boost::asio::use_awaitable));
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

Task<void> detail::run_hashing(std::string client, std::function<void()> job) {
  auto place = reserve_hashing(client);
  if (!place) throw place.error();
  co_await run_hashing(*place, std::move(job));
}

Task<void> detail::run_hashing(HashingPlace& place, std::function<void()> job) {
  // As run_posted: resumed from whichever thread ran the job or turned it
  // away, always back on the caller's executor. Nothing is written here once
  // the job is queued, as it may have run and resumed the caller already.
  std::optional<Crowded> crowded;
  detail::KeyedPlace taken = place.place_ ? std::move(*place.place_) : detail::KeyedPlace();
  auto home = co_await boost::asio::this_coro::executor;
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [&](auto handler) {
        auto resume = std::make_shared<decltype(handler)>(std::move(handler));
        auto back = [resume, home] { boost::asio::post(home, [resume] { std::move(*resume)(); }); };
        hashing_queue().post(
            std::move(taken),
            [&job, back] {
              job();
              back();
            },
            [&crowded, back](const Crowded& refusal) {
              crowded.emplace(refusal);
              back();
            });
      },
      boost::asio::use_awaitable);
  if (crowded) throw *crowded;
}

}  // namespace platform::http
