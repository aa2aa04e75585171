// usage: bench-slow-peers VORN [SLOW] [PROBES]
//
// Starts `vorn mcp serve` and times PROBES (2,000 by default) /healthz
// requests, each on a connection of its own as a liveness probe makes them:
// first alone, then while SLOW connections (2,000 by default) are open, each
// sending a byte of a request head that never ends every second. Reported:
// the median, p99 and worst latency of both, the probes that failed, and how
// many slow connections the service still held when the probes ended (their
// head deadline is 30 s; the probes end well before).
#include <fmt/format.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "ports.hpp"
#include "process.hpp"

namespace {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Figures {
  std::vector<double> ms;  // sorted
  int failed = 0;
};

Figures probe(std::uint16_t port, int count) {
  Figures out;
  net::io_context io;
  const tcp::endpoint at(net::ip::make_address("127.0.0.1"), port);
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    try {
      tcp::socket socket(io);
      socket.connect(at);
      socket.set_option(tcp::no_delay(true));
      bhttp::request<bhttp::empty_body> req(bhttp::verb::get, "/healthz", 11);
      req.set(bhttp::field::host, "localhost");
      bhttp::write(socket, req);
      boost::beast::flat_buffer buffer;
      bhttp::response<bhttp::string_body> res;
      bhttp::read(socket, buffer, res);
      if (res.result_int() != 200 || res.body() != "ok") ++out.failed;
      else out.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    } catch (const std::exception&) {
      ++out.failed;
    }
  }
  std::sort(out.ms.begin(), out.ms.end());
  return out;
}

// Connections that send "GET / HTTP/1.1\r\n" and then a byte of a header
// every second; counts those the server has closed.
class SlowPeers {
 public:
  SlowPeers(std::uint16_t port, int count) {
    const tcp::endpoint at(net::ip::make_address("127.0.0.1"), port);
    for (int i = 0; i < count; ++i) {
      auto peer = std::make_shared<Peer>(io_);
      peer->socket.connect(at);
      net::write(peer->socket, net::buffer(std::string_view("GET / HTTP/1.1\r\nX-Slow: ")));
      peers_.push_back(peer);
      tick(peer);
    }
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SlowPeers() {
    io_.stop();
    thread_.join();
  }
  int closed() const { return closed_.load(); }

 private:
  struct Peer {
    explicit Peer(net::io_context& io) : socket(io), timer(io) {}
    tcp::socket socket;
    net::steady_timer timer;
  };

  void tick(const std::shared_ptr<Peer>& peer) {
    peer->timer.expires_after(std::chrono::seconds(1));
    peer->timer.async_wait([this, peer](boost::system::error_code ec) {
      if (ec) return;
      net::async_write(peer->socket, net::buffer(std::string_view("a")),
                       [this, peer](boost::system::error_code ec, std::size_t) {
                         if (ec) ++closed_;
                         else tick(peer);
                       });
    });
  }

  net::io_context io_;
  std::vector<std::shared_ptr<Peer>> peers_;
  std::atomic<int> closed_{0};
  std::thread thread_;
};

void report(const char* label, const Figures& f) {
  const auto at = [&](double q) { return f.ms.empty() ? 0.0 : f.ms[static_cast<std::size_t>(q * (f.ms.size() - 1))]; };
  fmt::print("{}: {} probes, median {:.2f} ms, p99 {:.2f} ms, worst {:.2f} ms, failed {}\n", label, f.ms.size(),
             at(0.5), at(0.99), f.ms.empty() ? 0.0 : f.ms.back(), f.failed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: bench-slow-peers VORN [SLOW] [PROBES]\n");
    return 2;
  }
  const std::string vorn = argv[1];
  const int slow = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int probes = argc > 3 ? std::atoi(argv[3]) : 2000;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  vorn::testing::TempDir dir;
  const std::uint16_t port = vorn::testing::free_port();
  vorn::testing::Process service(
      vorn, {.args = {"mcp", "serve"},
             .env = {{"MARROW_MASTER_KEY", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="},
                     {"MARROW_SESSION_KEY", "HwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
                     {"MARROW_PUBLIC_BASE_URL", fmt::format("http://localhost:{}", port)},
                     {"MARROW_BIND_ADDR", fmt::format("127.0.0.1:{}", port)},
                     {"MARROW_DATABASE_URL", "sqlite://" + dir.file("marrow.db")},
                     {"VORN_LOG", "off"}}});
  for (int i = 0; i < 400 && !vorn::testing::answers(port); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));

  probe(port, 100);  // warm-up
  const Figures alone = probe(port, probes);
  Figures loaded;
  int closed = 0;
  double opened_in = 0;
  {
    const auto start = Clock::now();
    SlowPeers peers(port, slow);
    opened_in = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // a round of trickled bytes or two
    loaded = probe(port, probes);
    closed = peers.closed();
  }
  report("/healthz alone", alone);
  report(fmt::format("/healthz with {} slow connections", slow).c_str(), loaded);
  fmt::print("slow connections opened in {:.2f} s; closed by the service before the probes ended: {}\n", opened_in,
             closed);
  service.signal(SIGINT);
  service.wait();
  return alone.failed + loaded.failed == 0 ? 0 : 1;
}
