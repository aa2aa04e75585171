// GET /healthz at 64 concurrent keep-alive connections, against our server
// (behind its standard layers) and against a minimal Beast server answering
// the same bytes, in one run; then the /healthz p99 latency while 32
// blocking 200 ms jobs keep the blocking pool busy.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "platform/http/blocking.hpp"
#include "platform/http/layers.hpp"
#include "platform/http/server.hpp"

namespace {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
// as_tuple makes awaited operations return (error, value) instead of throwing, so the loops below
// end on an error code.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

constexpr int kConnections = 64;
constexpr std::size_t kServerThreads = 2;
constexpr std::size_t kClientThreads = 2;

// The floor: one coroutine per connection, parse, answer "ok", nothing else.
class MinimalServer {
 public:
  // Port 0 lets the system choose a free port; the accept coroutine is queued before the threads
  // start running the shared context.
  MinimalServer() : acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}) {
    net::co_spawn(io_, accept(), net::detached);
    for (std::size_t i = 0; i < kServerThreads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  // Stopping the context makes every run call return, so the joins finish with sessions still
  // open.
  ~MinimalServer() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  net::awaitable<void> accept() {
    for (;;) {
      // Each accepted socket gets its own strand, so one session's handlers never run at once on
      // both threads; an accept error ends accepting.
      auto [ec, socket] = co_await acceptor_.async_accept(net::make_strand(io_), use_tuple);
      if (ec) co_return;
      socket.set_option(tcp::no_delay(true));
      auto ex = socket.get_executor();
      net::co_spawn(ex, session(std::move(socket)), net::detached);
    }
  }
  static net::awaitable<void> session(tcp::socket socket) {
    // The buffer lives across requests because a read may pull in bytes of the next request.
    boost::beast::flat_buffer buffer;
    for (;;) {
      bhttp::request<bhttp::string_body> req;
      auto [ec, n] = co_await bhttp::async_read(socket, buffer, req, use_tuple);
      if (ec) co_return;
      bhttp::response<bhttp::string_body> res(bhttp::status::ok, req.version());
      res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
      res.keep_alive(req.keep_alive());
      res.body() = "ok";
      res.prepare_payload();
      auto [wec, m] = co_await bhttp::async_write(socket, res, use_tuple);
      // The session ends on a write error or when the client asked not to keep the connection
      // alive.
      if (wec || !req.keep_alive()) co_return;
    }
  }

  net::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

// Shared by every client of one drive: done is counted from several threads, stop ends the loops,
// and mutex guards the merged latencies.
struct Load {
  std::atomic<std::uint64_t> done{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<double> latencies_ms;
};

// One keep-alive connection asking target again and again until told to stop.
net::awaitable<void> client(std::uint16_t port, std::string target, Load& load, bool record) {
  tcp::socket socket(co_await net::this_coro::executor);
  co_await socket.async_connect({net::ip::make_address("127.0.0.1"), port}, net::use_awaitable);
  socket.set_option(tcp::no_delay(true));
  boost::beast::flat_buffer buffer;
  bhttp::request<bhttp::empty_body> req(bhttp::verb::get, target, 11);
  req.set(bhttp::field::host, "127.0.0.1");
  std::vector<double> mine;
  // stop is read only between requests, so each client finishes its request in flight before
  // returning.
  while (!load.stop) {
    const auto start = Clock::now();
    auto [wec, n] = co_await bhttp::async_write(socket, req, use_tuple);
    bhttp::response<bhttp::string_body> res;
    auto [rec, m] = co_await bhttp::async_read(socket, buffer, res, use_tuple);
    if (wec || rec || res.result_int() != 200) {
      std::fprintf(stderr, "request to %s failed\n", target.c_str());
      std::exit(1);
    }
    load.done++;
    if (record) mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::lock_guard lock(load.mutex);
  load.latencies_ms.insert(load.latencies_ms.end(), mine.begin(), mine.end());
}

// Runs the clients for the duration: {requests per second, p99 ms of the recorded ones}.
std::pair<double, double> drive(std::uint16_t port, std::vector<std::pair<std::string, bool>> clients,
                                std::chrono::milliseconds duration) {
  // A fresh context per drive; io.run returns once every client coroutine has ended after stop is
  // set.
  net::io_context io;
  Load load;
  for (auto& [target, record] : clients) net::co_spawn(io, client(port, target, load, record), net::detached);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kClientThreads; ++i) threads.emplace_back([&] { io.run(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // warm up
  // The count starts after the warm-up, so connecting is left out; the rate is requests finished
  // in the window over its measured seconds.
  const auto start_count = load.done.load();
  const auto start = Clock::now();
  std::this_thread::sleep_for(duration);
  const auto count = load.done.load() - start_count;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  load.stop = true;
  for (auto& t : threads) t.join();
  // Recorded latencies include requests from the warm-up and from after the window.
  auto& l = load.latencies_ms;
  double p99 = 0;
  if (!l.empty()) {
    std::sort(l.begin(), l.end());
    // The min keeps small samples in range: 400 latencies give index 396, one latency gives index
    // 0.
    p99 = l[std::min(l.size() - 1, l.size() * 99 / 100)];
  }
  return {count / seconds, p99};
}

// /block sleeps 200 ms inside blocking(Work::store, ...), holding a blocking-pool slot rather than
// an IO thread; /healthz answers at once, through the cors, trace and body-limit layers.
platform::http::Router bench_router() {
  using namespace platform::http;
  Router router;
  router.get("/healthz", [](Request&) -> Task<Response> { co_return Response::text(200, "ok"); });
  router.get("/block", [](Request&) -> Task<Response> {
    co_await blocking(Work::store, [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
    co_return Response::text(200, "ok");
  });
  router.layer(cors()).layer(trace()).layer(body_limit(kDefaultBodyLimit));
  return router;
}

}  // namespace

int main(int argc, char** argv) {
  const auto duration = std::chrono::milliseconds(argc > 1 ? std::atoi(argv[1]) : 2000);
  std::vector<std::pair<std::string, bool>> healthz(kConnections, {"/healthz", false});

  MinimalServer minimal;
  // run blocks, so the server gets its own thread; port 0 again leaves the choice of port to the
  // system.
  platform::http::Server ours("127.0.0.1:0", bench_router(), {.io_threads = kServerThreads});
  std::thread ours_thread([&] { ours.run(); });

  // Rounds alternate so that both servers meet the same machine; best of three.
  double minimal_rps = 0, ours_rps = 0;
  // Each round drives the minimal server and then ours; each keeps its best of three.
  for (int round = 0; round < 3; ++round) {
    minimal_rps = std::max(minimal_rps, drive(minimal.port(), healthz, duration).first);
    ours_rps = std::max(ours_rps, drive(ours.port(), healthz, duration).first);
  }
  fmt::print("GET /healthz, {} keep-alive connections, {} server threads each:\n", kConnections, kServerThreads);
  fmt::print("  minimal Beast server  {:>9.0f} requests/s\n", minimal_rps);
  fmt::print("  platform::http        {:>9.0f} requests/s  ({:.2f}x)\n", ours_rps, ours_rps / minimal_rps);

  // 32 connections keep a 200 ms blocking job each on the pool, 4 probe /healthz.
  std::vector<std::pair<std::string, bool>> mixed(32, {"/block", false});
  for (int i = 0; i < 4; ++i) mixed.emplace_back("/healthz", true);
  const auto p99 = drive(ours.port(), mixed, duration).second;
  fmt::print("GET /healthz p99 while 32 blocking 200 ms jobs run: {:.2f} ms\n", p99);

  ours.stop();
  ours_thread.join();
  // Both targets must hold: at least 70% of the minimal server's rate (100,000 requests/s needs
  // 70,000) and a p99 under 50 ms.
  const bool ok = ours_rps >= 0.7 * minimal_rps && p99 < 50;
  fmt::print("{}\n", ok ? "targets met" : "targets MISSED");
  return ok ? 0 : 1;
}
