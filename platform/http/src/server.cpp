#include "platform/http/server.hpp"

#include "connection.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/error.hpp"
#include "platform/log/log.hpp"

namespace platform::http {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr std::string_view kTarget = "platform::http";

struct BindTarget {
  std::string host;
  std::string port;
};

std::optional<BindTarget> split_address(std::string_view text) {
  std::string_view host, port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (port.empty() || !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return BindTarget{std::string(host), std::string(port)};
}

}  // namespace

struct Server::Impl {
  Impl(std::string addr, Router r, ServerOptions o)
      : bind_addr(std::move(addr)), router(std::move(r)), options(std::move(o)) {
    if (!options.notifier) options.notifier = std::make_shared<ShutdownNotifier>();
    acceptor.emplace(net::make_strand(*ioc));
    deadline.emplace(*ioc);
  }

  ~Impl() {
    // The io objects go before their io_context; pending coroutines die with it.
    std::unique_lock lock(mutex);
    connections.clear();
    lock.unlock();
    acceptor.reset();
    deadline.reset();
    ioc.reset();
  }

  void bind() {
    with_context("binding HTTP listener on " + bind_addr, [&] {
      auto target = split_address(bind_addr);
      if (!target) throw std::runtime_error("invalid socket address");
      tcp::resolver resolver(*ioc);
      boost::system::error_code ec;
      auto results = resolver.resolve(target->host, target->port, tcp::resolver::passive, ec);
      if (ec) throw std::runtime_error(ec.message());
      if (results.empty()) throw std::runtime_error("could not resolve to any address");
      for (const auto& entry : results) {
        ec = try_bind(entry.endpoint());
        if (!ec) {
          port = acceptor->local_endpoint().port();
          return;
        }
      }
      throw std::runtime_error(ec.message());
    });
  }

  boost::system::error_code try_bind(const tcp::endpoint& endpoint) {
    boost::system::error_code ec;
    auto& a = *acceptor;
    if (a.open(endpoint.protocol(), ec) || a.set_option(net::socket_base::reuse_address(true), ec) ||
        a.bind(endpoint, ec) || a.listen(net::socket_base::max_listen_connections, ec)) {
      boost::system::error_code ignored;
      a.close(ignored);
    }
    return ec;
  }

  Task<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor->async_accept(net::make_strand(*ioc), use_tuple);
      if (draining) co_return;
      if (ec) {
        if (ec == net::error::operation_aborted) co_return;
        log::warn(kTarget, "accepting a connection failed", {{"error", ec.message()}});
        // Out of descriptors: give the connections a moment to end.
        net::steady_timer pause(acceptor->get_executor(), std::chrono::milliseconds(100));
        co_await pause.async_wait(use_tuple);
        continue;
      }
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto connection = std::make_shared<detail::Connection>(std::move(socket));
      {
        std::lock_guard lock(mutex);
        connections.insert(connection);
      }
      auto ex = connection->socket.get_executor();
      net::co_spawn(ex, run_connection(connection), net::detached);
    }
  }

  Task<void> run_connection(std::shared_ptr<detail::Connection> c) {
    co_await detail::serve_connection(c, {router, options.notifier, draining});
    connection_ended(c);
  }

  void connection_ended(const std::shared_ptr<detail::Connection>& c) {
    std::unique_lock lock(mutex);
    connections.erase(c);
    const bool last = draining && connections.empty();
    lock.unlock();
    if (last) finish(false);
  }

  void begin_drain() {
    if (draining.exchange(true)) return;
    net::post(acceptor->get_executor(), [this] {
      boost::system::error_code ignored;
      acceptor->close(ignored);
    });
    options.notifier->notify();
    std::vector<std::shared_ptr<detail::Connection>> open;
    {
      std::lock_guard lock(mutex);
      open.assign(connections.begin(), connections.end());
    }
    for (auto& c : open) {
      net::post(c->socket.get_executor(), [c] {
        boost::system::error_code ignored;
        if (c->idle) c->socket.cancel(ignored);
      });
    }
    deadline->expires_after(options.drain_deadline);
    deadline->async_wait([this](boost::system::error_code ec) {
      if (!ec) finish(true);
    });
    if (open.empty()) finish(false);
  }

  void finish(bool deadline_passed) {
    if (finished.exchange(true)) return;
    if (deadline_passed) {
      std::size_t left;
      {
        std::lock_guard lock(mutex);
        left = connections.size();
      }
      log::warn(kTarget, "drain deadline passed; closing the open connections", {{"connections", left}});
    }
    done.set_value();
  }

  std::optional<net::io_context> ioc{std::in_place};
  std::string bind_addr;
  std::uint16_t port = 0;
  Router router;
  ServerOptions options;
  std::optional<tcp::acceptor> acceptor;
  std::optional<net::steady_timer> deadline;
  std::atomic<bool> draining{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> ran{false};
  std::promise<void> done;
  std::mutex mutex;
  std::unordered_set<std::shared_ptr<detail::Connection>> connections;
};

Server::Server(std::string bind_addr, Router router, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(bind_addr), std::move(router), std::move(options))) {
  impl_->bind();
}

Server::~Server() = default;

std::uint16_t Server::port() const { return impl_->port; }

ShutdownNotifier& Server::notifier() { return *impl_->options.notifier; }

void Server::run(std::function<Task<void>()> shutdown) {
  auto& impl = *impl_;
  if (impl.ran.exchange(true)) throw std::logic_error("Server::run called twice");
  auto& ioc = *impl.ioc;
  net::co_spawn(impl.acceptor->get_executor(), impl.accept_loop(), net::detached);
  if (shutdown) {
    net::co_spawn(
        ioc,
        [&impl, shutdown = std::move(shutdown)]() -> Task<void> {
          try {
            co_await shutdown();
          } catch (...) {
            // Serving on with no way to stop would be worse than stopping now.
            log::error(kTarget, "waiting for the shutdown signal failed", {{"error", current_error_chain().front()}});
          }
          impl.begin_drain();
        },
        net::detached);
  }
  auto work = net::make_work_guard(ioc);
  std::size_t count = impl.options.io_threads;
  if (count == 0) count = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back([&ioc] { ioc.run(); });
  impl.done.get_future().wait();
  ioc.stop();
  for (auto& t : threads) t.join();
  // Past the deadline: what is still open is cut off now, not when the
  // server object goes.
  std::lock_guard lock(impl.mutex);
  for (const auto& c : impl.connections) {
    boost::system::error_code ignored;
    c->socket.close(ignored);
  }
}

void Server::stop() { impl_->begin_drain(); }

Task<void> shutdown_signal() {
  net::signal_set signals(co_await net::this_coro::executor, SIGINT, SIGTERM);
  co_await signals.async_wait(use_tuple);
}

}  // namespace platform::http
