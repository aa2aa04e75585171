#include "platform/http/server.hpp"

#include "connection.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <csignal>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_set>
#include <vector>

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
#include "platform/os/resources.hpp"

namespace platform::http {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr std::string_view kTarget = "platform::http";
// How long a request must have been arriving before a new connection at the
// cap may take its place.
constexpr auto kArrivingForRoom = std::chrono::seconds(1);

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

bool out_of_descriptors(const boost::system::error_code& ec) {
  return ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == net::error::no_buffer_space || ec == net::error::no_memory;
}

}  // namespace

// The rest of the process (its files, the store, the outgoing calls) keeps
// the reserve, or a quarter of the limit if that is more, even where that
// leaves the served side little; only a limit that cannot give the reserve
// at all leaves the served side a quarter.
std::size_t default_connection_cap(std::size_t reserved) {
  const auto limit = os::descriptor_limit();
  if (!limit || limit->soft >= std::numeric_limits<std::size_t>::max() / 2)
    return std::numeric_limits<std::size_t>::max();
  const auto soft = static_cast<std::size_t>(limit->soft);
  const std::size_t quarter = soft / 4;
  const std::size_t reserve = std::max(reserved, quarter);
  return soft > reserve ? soft - reserve : std::max<std::size_t>(quarter, 1);
}

struct Server::Impl {
  Impl(std::string addr, Router r, ServerOptions o)
      : bind_addr(std::move(addr)), router(std::move(r)), options(std::move(o)) {
    if (!options.notifier) options.notifier = std::make_shared<ShutdownNotifier>();
    if (options.max_connections == 0) options.max_connections = default_connection_cap(options.reserved_descriptors);
    deadlines = {options.head_timeout, options.body_timeout, options.idle_timeout, options.write_timeout};
    acceptor.emplace(net::make_strand(*ioc));
    deadline.emplace(*ioc);
    room.emplace(acceptor->get_executor());
  }

  ~Impl() {
    // The io objects go before their io_context; pending coroutines die with it.
    std::unique_lock lock(mutex);
    connections.clear();
    lock.unlock();
    acceptor.reset();
    deadline.reset();
    room.reset();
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
      if (counted.load() >= options.max_connections) {
        const auto next = co_await place_at_the_cap();
        if (next == Next::stop) co_return;
        if (next == Next::again) continue;
      }
      auto [ec, socket] = co_await acceptor->async_accept(net::make_strand(*ioc), use_tuple);
      if (draining) co_return;
      if (ec) {
        if (ec == net::error::operation_aborted || co_await after_failed_accept(ec) == Next::stop) co_return;
        continue;
      }
      short_of_room = false;
      connection_waits = false;
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto connection = std::make_shared<detail::Connection>(std::move(socket));
      {
        std::lock_guard lock(mutex);
        connections.insert(connection);
        ++counted;
      }
      auto ex = connection->socket.get_executor();
      net::co_spawn(ex, run_connection(connection), net::detached);
    }
  }

  // What the accept loop does next.
  enum class Next { accept, again, stop };

  // At the cap: once a connection is there to take a place, the longest
  // idle one is closed for it, or else the loop waits for a place to free.
  Task<Next> place_at_the_cap() {
    auto [ec] = co_await acceptor->async_wait(tcp::acceptor::wait_read, use_tuple);
    if (draining || ec == net::error::operation_aborted) co_return Next::stop;
    fresh_until = detail::Clock::time_point::max();
    if (counted.load() < options.max_connections || co_await make_room(true)) co_return Next::accept;
    // One just taken may be closed once its grace is over, if it is still silent.
    if (fresh_until != detail::Clock::time_point::max()) {
      const auto grace_left = std::chrono::ceil<std::chrono::milliseconds>(fresh_until - detail::Clock::now());
      co_await wait_for_room(options.max_connections, std::clamp(grace_left, std::chrono::milliseconds(1),
                                                                 std::chrono::milliseconds(detail::kFreshGrace)));
      co_return draining ? Next::stop : Next::again;
    }
    if (!short_of_room)
      log::warn(kTarget, "at the connection cap with every connection busy; new ones wait",
                {{"max_connections", options.max_connections}});
    short_of_room = true;
    co_await wait_for_room(options.max_connections);
    co_return draining ? Next::stop : Next::again;
  }

  // Taking a connection failed: out of descriptors, room is made as at the
  // cap; otherwise (or with nothing idle) the connections get a moment to end.
  Task<Next> after_failed_accept(boost::system::error_code ec) {
    const std::size_t held = counted.load();
    if (out_of_descriptors(ec)) {
      if (!connection_waits) {
        // Linux takes the descriptor before it looks for a connection, so
        // this fails with none waiting too. Room is made only for one that
        // is there (or the connection just taken would be the one cut),
        // and only when taking it still fails.
        auto [waited] = co_await acceptor->async_wait(tcp::acceptor::wait_read, use_tuple);
        if (draining || waited == net::error::operation_aborted) co_return Next::stop;
        connection_waits = true;
        co_return Next::again;
      }
      connection_waits = false;
      if (co_await make_room(false)) co_return Next::again;
    }
    if (!short_of_room) log::warn(kTarget, "accepting a connection failed", {{"error", ec.message()}});
    short_of_room = true;
    // Any connection that ends frees a descriptor.
    co_await wait_for_room(held, std::chrono::milliseconds(100));
    co_return draining ? Next::stop : Next::again;
  }

  // Closes the connection that has waited longest for a request or, at the
  // cap with none waiting, the one whose request has been arriving longest
  // (so that peers trickling requests cannot hold every place); false when
  // none could be closed. A request that began arriving only just now is
  // left be, or a burst of ordinary ones would cut each other; and short of
  // descriptors held elsewhere (the calls the handlers make), a request on
  // its way is not traded for another.
  Task<bool> make_room(bool at_the_cap) {
    const bool idle_closed = co_await cut_to_make_room(false);
    if (idle_closed || !at_the_cap) co_return idle_closed;
    const bool receiving_closed = co_await cut_to_make_room(true);
    co_return receiving_closed;
  }

  // The idle connection, or the one receiving a request, that has been so longest.
  Task<bool> cut_to_make_room(bool receiving) {
    const auto before = receiving ? (detail::Clock::now() - kArrivingForRoom).time_since_epoch().count()
                                  : std::numeric_limits<detail::Clock::rep>::max();
    std::vector<std::shared_ptr<detail::Connection>> passed;  // found busy on a closer look
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::shared_ptr<detail::Connection> oldest;
      {
        std::lock_guard lock(mutex);
        auto since = std::numeric_limits<detail::Clock::rep>::max();
        const auto now = detail::Clock::now();
        for (const auto& c : connections) {
          const auto at = receiving ? c->receiving_since.load() : c->idle_since.load();
          if (at == 0) continue;
          if (!receiving && c->idle_cut_from() > now) {
            fresh_until = std::min(fresh_until, c->idle_cut_from());
            continue;
          }
          if (at < since && at < before && !c->released.load() && std::ranges::find(passed, c) == passed.end()) {
            since = at;
            oldest = c;
          }
        }
      }
      if (!oldest) co_return false;
      auto ex = oldest->socket.get_executor();
      const bool closed = co_await net::co_spawn(ex, cut_on_its_strand(oldest, receiving), net::use_awaitable);
      if (closed) {
        release(*oldest);
        log::debug(kTarget, receiving ? "closed a connection still sending its request to make room"
                                      : "closed an idle connection to make room",
                   {{"remote", oldest->remote.address}});
        co_return true;
      }
      passed.push_back(std::move(oldest));
    }
    co_return false;
  }

  // Checked again on its strand: it may have moved on meanwhile.
  static Task<bool> cut_on_its_strand(std::shared_ptr<detail::Connection> c, bool receiving) {
    co_return receiving ? c->cut_if_receiving(false) : c->cut_if_idle();
  }

  // Until fewer than `below` connections hold a place, or the time passes.
  Task<void> wait_for_room(std::size_t below, std::chrono::milliseconds at_most = std::chrono::seconds(1)) {
    waiting_for_room = true;
    // One that ended before the flag was up posted no wake-up.
    if (counted.load() >= below && !draining) {
      room->expires_after(at_most);
      co_await room->async_wait(use_tuple);
    }
    waiting_for_room = false;
  }

  // It no longer counts against the cap (its socket is closed).
  void release(detail::Connection& c) {
    if (c.released.exchange(true)) return;
    --counted;
    wake_for_room();
  }

  // A place freed, or a connection that can be closed for a new one.
  const std::function<void()> wake_for_room = [this] {
    if (waiting_for_room.load()) net::post(acceptor->get_executor(), [this] { room->cancel(); });
  };

  Task<void> run_connection(std::shared_ptr<detail::Connection> c) {
    co_await detail::serve_connection(c, {router, options.notifier, draining, deadlines, wake_for_room});
    connection_ended(c);
  }

  void connection_ended(const std::shared_ptr<detail::Connection>& c) {
    release(*c);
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
      room->cancel();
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
        if (c->idle_since.load() != 0) c->socket.cancel(ignored);
        // A head still arriving is not a request in flight; a handler
        // reading its body is, and keeps its drain.
        else c->cut_if_receiving(true);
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
  detail::Deadlines deadlines{};
  std::optional<net::steady_timer> room;  // the acceptor's wait for a free place; its strand
  std::atomic<bool> waiting_for_room{false};
  // The soonest a connection skipped for its grace may be closed; accept loop only.
  detail::Clock::time_point fresh_until = detail::Clock::time_point::max();
  bool short_of_room = false;     // warned once until a connection is taken again; accept strand
  bool connection_waits = false;  // one was there when taking it last failed; accept strand
  std::atomic<std::size_t> counted{0};  // connections that hold a place under the cap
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
