// usage: bench-mcp-http VORN FAKE_YOUTRACK [CALLS] [SESSIONS] [SOAK_SECONDS]
//        bench-mcp-http VORN FAKE_YOUTRACK --fairness [STALLED_PER_ACCOUNT]
//
// CALLS get_server_version calls (2,000 by default) go to the standalone fake
// YouTrack twice in one run: over /mcp of `vorn mcp serve` from SESSIONS MCP
// sessions at once (64, one connection each, one call at a time), and over
// `vorn mcp stdio` with SESSIONS calls kept in flight. Reported: per-call
// latency of both (target: /mcp median within 1.5x of stdio), the same
// sessions sending pings (what the bearer check and the transport cost
// alone), answers lost or duplicated (target: none), and the peak memory of
// both servers. With SOAK_SECONDS, only /mcp runs, for that long, and the
// service's resident memory is printed every 30 s: memory must level off.
//
// With --fairness: one account's get_server_version alone, then while four
// other accounts each keep STALLED_PER_ACCOUNT calls (80 by default: all an
// account may have under way and waiting) open to
// a YouTrack that accepts and never answers; reported: the bystander's
// median and worst latency in both (target: worst within max(10x the
// unloaded median, 250 ms)), then whether every stalled call was answered
// once, with the transport failure.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gantry/crypto.hpp"
#include "gantry/db.hpp"
#include "gantry/instances.hpp"
#include "gantry/store.hpp"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "ports.hpp"
#include "process.hpp"

namespace {

using Json = nlohmann::json;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr const char* kMasterKey = "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=";
constexpr const char* kSessionKey = "HwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
constexpr const char* kYouTrackToken = "perm:bench";
constexpr const char* kAccessToken = "bench-access-token";
const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// A get_server_version call, or with `ping` a ping (no tool, no YouTrack).
std::string call(int id, bool ping = false) {
  // A ping carries no params, so the server answers it without running a tool or contacting
  // YouTrack.
  if (ping) return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"ping"}})", id);
  // Doubled braces are fmt escapes for literal braces; the tool takes an empty arguments object.
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"get_server_version","arguments":{{}}}}}})",
                     id);
}

// Converts a steady-clock duration to fractional milliseconds.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The id of a successful answer naming the fake's build (any result for a
// ping), or -1.
int answered_id(const std::string& text, bool ping = false) {
  // Starts at the first '{' so that a prefix such as "data: " is skipped. The parse then runs to
  // the next newline; with no newline, substr clamps to the end of the text.
  const auto at = text.find('{');
  if (at == std::string::npos) return -1;
  // With exceptions disabled, bad JSON yields a discarded value, which the is_object test then
  // rejects.
  const auto message = Json::parse(text.substr(at, text.find('\n', at) - at), nullptr, false);
  // A result flagged isError counts as a failure, just like an error response.
  if (!message.is_object() || !message.contains("result") || message["result"].value("isError", false)) return -1;
  if (ping) return message["id"].get<int>();
  const auto& content = message["result"]["content"];
  // Only an answer whose first content text contains "1234", the build the fixture's /api/config
  // route returns in main, counts as a success.
  if (!content.is_array() || content.empty() || content[0].value("text", "").find("1234") == std::string::npos)
    return -1;
  return message["id"].get<int>();
}

// Peak (or with "VmRSS:" current) resident memory of a process in KiB.
long peak_kib(pid_t pid, std::string_view field = "VmHWM:") {
  // Linux /proc status lines read "Field:   N kB"; atol skips the spaces after the field name and
  // stops at " kB".
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::atol(line.c_str() + field.size());
  // Returns -1 when the file can't be read or has no such field.
  return -1;
}

struct Outcome {
  std::vector<double> latencies;  // ms, sorted
  // lost counts ids never answered. duplicated counts answers beyond the first for an id. failed
  // counts replies that produced no usable id.
  int lost = 0, duplicated = 0, failed = 0;
  long peak = 0;
  double seconds = 0;
};

// For example, seen counts {1, 0, 3} give lost 1 and duplicated 2. Sorting here lets report index
// percentiles directly.
void tally(Outcome& out, const std::vector<int>& seen_count) {
  for (int n : seen_count) {
    if (n == 0) ++out.lost;
    if (n > 1) out.duplicated += n - 1;
  }
  std::sort(out.latencies.begin(), out.latencies.end());
}

// An account whose access token is `token` and whose instance is at `base`.
void add_account(const gantry::db::Pool& pool, const std::string& email, const std::string& token,
                 const std::string& base) {
  const auto account = gantry::db::create_account(pool, email, "phc", false);
  // Only the SHA-256 hex of the token is stored, and the token expires an hour after now.
  gantry::db::insert_access_token(pool, gantry::crypto::sha256_hex(token), "bench", account.id, std::nullopt,
                                  gantry::db::now_unix() + 3600);
  // Uses the same master key that serve passes to the service in MARROW_MASTER_KEY to encrypt the
  // YouTrack token.
  const auto crypto = gantry::crypto::decode_master_key("K", kMasterKey);
  gantry::instances::upsert_youtrack_instance(pool, account.id, base, crypto.encrypt(kYouTrackToken), std::nullopt,
                                              gantry::db::now_unix());
}

gantry::db::Pool open_store(const std::string& url) {
  // Runs the instance migrations, then registers an OAuth client named "bench".
  auto pool = gantry::db::open_with(url, gantry::instances::instance_migrations());
  gantry::db::insert_oauth_client(pool, "bench", std::nullopt, "[]", std::nullopt, std::nullopt);
  return pool;
}

// `vorn mcp serve` on the database, once its port answers.
std::unique_ptr<vorn::testing::Process> serve(const std::string& vorn, const std::string& url, std::uint16_t port) {
  // Binds to loopback on the chosen port, with logging off so log output is kept out of the
  // timings.
  auto service = std::make_unique<vorn::testing::Process>(
      vorn, vorn::testing::ProcessOptions{.args = {"mcp", "serve"},
             .env = {{"MARROW_MASTER_KEY", kMasterKey},
                     {"MARROW_SESSION_KEY", kSessionKey},
                     {"MARROW_PUBLIC_BASE_URL", fmt::format("http://localhost:{}", port)},
                     {"MARROW_BIND_ADDR", fmt::format("127.0.0.1:{}", port)},
                     {"MARROW_DATABASE_URL", url},
                     {"VORN_LOG", "off"}}});
  // Polls up to 400 times, 25 ms apart (about 10 s). The process is returned even if the port
  // never answered; later connects then fail.
  for (int i = 0; i < 400 && !vorn::testing::answers(port); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return service;
}

// One connection to /mcp for one account, with an MCP session once opened.
struct McpConnection {
  // One connection carries one request at a time. The buffer is kept across reads so that bytes
  // read past one response stay available for the next.
  McpConnection(net::io_context& io, std::string t) : socket(io), token(std::move(t)) {}
  tcp::socket socket;
  beast::flat_buffer buffer;
  std::string token, session;

  // Sends a single HTTP/1.1 POST to /mcp and waits for the complete response.
  net::awaitable<bhttp::response<bhttp::string_body>> exchange(const std::string& body) {
    bhttp::request<bhttp::string_body> req(bhttp::verb::post, "/mcp", 11);
    req.set(bhttp::field::host, "127.0.0.1");
    // Both media types are accepted; callers look for an event-stream "data: {" line in the body.
    req.set(bhttp::field::accept, "application/json, text/event-stream");
    req.set(bhttp::field::content_type, "application/json");
    req.set(bhttp::field::authorization, "Bearer " + token);
    // There is no session id until initialize has answered, so the first exchange goes without the
    // header.
    if (!session.empty()) req.set("Mcp-Session-Id", session);
    req.body() = body;
    // Sets Content-Length from the body.
    req.prepare_payload();
    co_await bhttp::async_write(socket, req, net::use_awaitable);
    bhttp::response<bhttp::string_body> res;
    co_await bhttp::async_read(socket, buffer, res, net::use_awaitable);
    co_return res;
  }

  net::awaitable<void> open(std::uint16_t port) {
    co_await socket.async_connect({net::ip::make_address("127.0.0.1"), port}, net::use_awaitable);
    // Disabling Nagle keeps small requests from being held back while waiting for ACKs.
    socket.set_option(tcp::no_delay(true));
    auto init = co_await exchange(kInitialize);
    // The session id comes from the initialize response header. If the header is missing, later
    // calls are sent without one.
    session = std::string(init["Mcp-Session-Id"]);
    co_await exchange(kInitialized);
  }
};

Outcome over_http(const std::string& vorn, const std::string& fake_base, int calls, int sessions,
                  const vorn::testing::TempDir& dir, bool ping = false, int soak_seconds = 0) {
  // The ping run gets its own database file in the same directory, so each run starts from a store
  // holding one account.
  const std::string url = "sqlite://" + dir.file(ping ? "ping.db" : "marrow.db");
  // The pool from open_store is a temporary and is gone before the service is started.
  add_account(open_store(url), "bench@example.com", kAccessToken, fake_base);
  const std::uint16_t port = vorn::testing::free_port();
  auto service = serve(vorn, url, port);

  Outcome out;
  // Indexed by call id; each answer for that id increments its count.
  std::vector<int> seen(static_cast<std::size_t>(calls), 0);
  // Shared by every session coroutine. All of them run on the one thread inside io.run, so the
  // claim below needs no lock.
  int next = 0;
  const auto start = Clock::now();
  const auto soak_end = start + std::chrono::seconds(soak_seconds);
  // Atomic because the sampler thread reads it while the main thread clears it.
  std::atomic<bool> soaking{soak_seconds > 0};
  std::thread sampler([&] {
    // Wakes every 100 ms but prints only once `at` is reached. `at` then moves 30 s on, giving
    // lines at 0 s, 30 s, 60 s and so on.
    for (auto at = start; soaking; std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
      if (Clock::now() < at) continue;
      fmt::print("soak {:4.0f} s: {} calls, resident {:.1f} MiB\n", std::chrono::duration<double>(at - start).count(),
                 next, peak_kib(service->pid(), "VmRSS:") / 1024.0);
      std::fflush(stdout);
      at += std::chrono::seconds(30);
    }
  });
  // One thread drives every session, as stdio's one client does, so the
  // client's own threads do not compete with the server for the cores.
  net::io_context io;
  // Each of the `sessions` coroutines opens its own connection and then pulls ids until the work
  // runs out.
  for (int s = 0; s < sessions; ++s) {
    net::co_spawn(io, [&]() -> net::awaitable<void> {
      McpConnection c(io, kAccessToken);
      co_await c.open(port);
      // Without soak_seconds the loop ends after `calls` ids. With it, the loop also stops at
      // soak_end; calls still caps the ids.
      while (next < calls && (soak_seconds == 0 || Clock::now() < soak_end)) {
        // The id is claimed before the await, so no two sessions send the same id.
        const int i = next++;
        const auto sent = Clock::now();
        auto reply = co_await c.exchange(call(i, ping));
        out.latencies.push_back(ms(Clock::now() - sent));
        const auto at = reply.body().find("data: {");
        // A non-200 status or a body without an event line counts as a failure.
        const int id = reply.result_int() == 200 && at != std::string::npos ? answered_id(reply.body().substr(at), ping) : -1;
        // Out-of-range ids and -1 are counted as failed and never touch seen.
        if (id >= 0 && id < calls) ++seen[static_cast<std::size_t>(id)];
        else ++out.failed;
      }
    }, net::detached);
  }
  // Returns once every session coroutine has finished.
  io.run();
  // Must be cleared before join, or the sampler would loop forever.
  soaking = false;
  sampler.join();
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Peak memory is read while the service is still running, before it is signalled to stop.
  out.peak = peak_kib(service->pid());
  // In a soak only the ids actually sent are checked; otherwise unsent ids would be counted as
  // lost.
  if (soak_seconds > 0) seen.resize(static_cast<std::size_t>(next));
  service->signal(SIGINT);
  service->wait();
  tally(out, seen);
  return out;
}

// Speaks newline-delimited JSON-RPC to one process and keeps `in_flight` calls outstanding. Each
// answer triggers one new send, so the window stays full until every call has been sent.
Outcome over_stdio(const std::string& vorn, const std::string& fake_base, int calls, int in_flight) {
  vorn::testing::Process server(vorn, {.args = {"mcp", "stdio"},
                                       .env = {{"YOUTRACK_BASE_URL", fake_base},
                                               {"YOUTRACK_TOKEN", kYouTrackToken},
                                               {"VORN_LOG", "off"}}});
  server.write(kInitialize + "\n");
  // The initialize answer is consumed before the notification, so answered_id never sees it.
  server.read_line();
  server.write(kInitialized + "\n");
  Outcome out;
  std::vector<int> seen(static_cast<std::size_t>(calls), 0);
  // Send time is recorded per id, so latency is correct even when answers arrive out of order.
  std::vector<Clock::time_point> sent(static_cast<std::size_t>(calls));
  int next = 0;
  auto send_one = [&] {
    sent[static_cast<std::size_t>(next)] = Clock::now();
    server.write(call(next) + "\n");
    ++next;
  };
  const auto start = Clock::now();
  while (next < std::min(in_flight, calls)) send_one();
  for (int answered = 0; answered < calls; ++answered) {
    // After 30 s without a line the loop stops; ids still unanswered show up as lost in tally.
    auto line = server.read_line(std::chrono::seconds(30));
    if (!line) break;
    const int id = answered_id(*line);
    if (id >= 0 && id < calls) {
      ++seen[static_cast<std::size_t>(id)];
      out.latencies.push_back(ms(Clock::now() - sent[static_cast<std::size_t>(id)]));
    } else {
      ++out.failed;
    }
    // Refills even after a failed answer, so the window doesn't shrink.
    if (next < calls) send_one();
  }
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Read before stdin is closed, while the process still runs.
  out.peak = peak_kib(server.pid());
  server.close_stdin();
  server.wait();
  tally(out, seen);
  return out;
}

// The transport failure a stalled call ends with, or -1 for anything else.
int failed_id(const std::string& body) {
  // Accepts only a body with exactly one event; a second "data: {" returns -1.
  const auto at = body.find("data: {");
  if (at == std::string::npos || body.find("data: {", at + 1) != std::string::npos) return -1;
  // Adding 6 skips "data: ", so the parse starts at '{' and runs to the end of the line.
  const auto message = Json::parse(body.substr(at + 6, body.find('\n', at) - at - 6), nullptr, false);
  // Only an error whose message starts with "transport error to " counts as the expected failure.
  if (!message.is_object() || !message.contains("error") ||
      !message["error"].value("message", "").starts_with("transport error to "))
    return -1;
  return message["id"].get<int>();
}

struct Figures {
  double median = 0, worst = 0;
  std::size_t count = 0;
  int failed = 0;
};

// Takes the latencies by value and sorts the copy. The median is the element at size / 2, so for 4
// values it is index 2. An empty list gives zeros but keeps the failed count.
Figures figures(std::vector<double> latencies, int failed) {
  std::sort(latencies.begin(), latencies.end());
  if (latencies.empty()) return {0, 0, 0, failed};
  return {latencies[latencies.size() / 2], latencies.back(), latencies.size(), failed};
}

int fairness(const std::string& vorn, const std::string& fake_base, const std::string& dead_base, int per_account,
             const vorn::testing::TempDir& dir) {
  constexpr int kStalledAccounts = 4;
  const std::string url = "sqlite://" + dir.file("fairness.db");
  {
    // The pool lives only in this block, so it is out of scope before the service starts.
    const auto pool = open_store(url);
    add_account(pool, "bystander@example.com", kAccessToken, fake_base);
    for (int a = 0; a < kStalledAccounts; ++a)
      add_account(pool, fmt::format("stalled{}@example.com", a), fmt::format("stalled-{}", a), dead_base);
  }
  const std::uint16_t port = vorn::testing::free_port();
  auto service = serve(vorn, url, port);

  net::io_context io;
  // With the default 80 per account, 4 × 80 = 320 stalled calls get ids 0 to 319.
  const int stalled_total = kStalledAccounts * per_account;
  std::vector<int> answered(static_cast<std::size_t>(stalled_total), 0);
  // Shared by every coroutine; all of them run on the thread calling io.run.
  int sent = 0, ended = 0, wrong = 0;
  Figures alone, loaded;
  Clock::time_point stalled_at;
  std::vector<std::unique_ptr<McpConnection>> stalled;

  // The bystander's calls one after another, `gap` apart, for `span`.
  auto bystander = [&](McpConnection& c, int calls, Clock::duration gap, Clock::duration span,
                       int first_id) -> net::awaitable<Figures> {
    std::vector<double> latencies;
    int failed = 0;
    net::steady_timer timer(io);
    const auto until = Clock::now() + span;
    for (int i = 0; i < calls || Clock::now() < until; ++i) {
      const auto start = Clock::now();
      auto reply = co_await c.exchange(call(first_id + i));
      latencies.push_back(ms(Clock::now() - start));
      const auto at = reply.body().find("data: {");
      // Fails unless the answer carries exactly the id that was sent.
      if (at == std::string::npos || answered_id(reply.body().substr(at)) != first_id + i) ++failed;
      timer.expires_after(gap);
      co_await timer.async_wait(net::use_awaitable);
    }
    co_return figures(std::move(latencies), failed);
  };

  net::co_spawn(io, [&]() -> net::awaitable<void> {
    McpConnection c(io, kAccessToken);
    co_await c.open(port);
    // The unloaded run makes 300 calls 5 ms apart. Its ids start at 100000, clear of the stalled
    // ids 0 to stalled_total - 1.
    alone = co_await bystander(c, 300, std::chrono::milliseconds(5), {}, 100000);
    for (int i = 0; i < stalled_total; ++i) {
      // For example, with per_account 80, call 85 goes to account 1, which uses token stalled-1.
      const int account = i / per_account;
      // unique_ptr keeps each connection at a fixed address while the vector grows, and the vector
      // outlives io.run.
      stalled.push_back(std::make_unique<McpConnection>(io, fmt::format("stalled-{}", account)));
      // i is captured by value, since the loop moves on while the coroutine is suspended.
      net::co_spawn(io, [&, i, &conn = *stalled.back()]() -> net::awaitable<void> {
        try {
          co_await conn.open(port);
          // Counted after the session opens and just before the call, so the wait below resumes
          // once every stalled call is on its way.
          ++sent;
          auto reply = co_await conn.exchange(call(i));
          const int id = failed_id(reply.body());
          // Anything other than a single in-range transport failure, including an exception from
          // connect or read, counts as wrong.
          if (id >= 0 && id < stalled_total) ++answered[static_cast<std::size_t>(id)];
          else ++wrong;
        } catch (const std::exception&) {
          ++wrong;
        }
        // Counts every stalled coroutine that finished, whatever the outcome.
        ++ended;
      }, net::detached);
    }
    net::steady_timer timer(io);
    // Polls every 20 ms until all stalled sessions have opened.
    while (sent < stalled_total) {
      timer.expires_after(std::chrono::milliseconds(20));
      co_await timer.async_wait(net::use_awaitable);
    }
    // The drain time printed later is measured from this moment.
    stalled_at = Clock::now();
    // Through the first time-outs and back-offs of the stalled calls.
    loaded = co_await bystander(c, 0, std::chrono::milliseconds(50), std::chrono::seconds(25), 200000);
  }, net::detached);
  // Returns early once no work is left, which includes every stalled call ending; otherwise it
  // stops after 15 minutes.
  io.run_for(std::chrono::minutes(15));
  const double drained = std::chrono::duration<double>(Clock::now() - stalled_at).count();
  service->signal(SIGINT);
  service->wait();

  int lost = 0, duplicated = 0;
  // Same lost and duplicated rule as tally, applied to the stalled ids.
  for (int n : answered) {
    if (n == 0) ++lost;
    if (n > 1) duplicated += n - 1;
  }
  // For example, an unloaded median of 3 ms gives max(30, 250) = 250 ms, and 40 ms gives 400 ms.
  const double bound = std::max(10 * alone.median, 250.0);
  fmt::print("bystander alone: {} calls, median {:.2f} ms, worst {:.2f} ms, failed {}\n", alone.count, alone.median,
             alone.worst, alone.failed);
  fmt::print("bystander beside {} accounts x {} calls to a YouTrack that never answers: {} calls over 25 s, "
             "median {:.2f} ms, worst {:.2f} ms, failed {} (bound {:.0f} ms)\n",
             kStalledAccounts, per_account, loaded.count, loaded.median, loaded.worst, loaded.failed, bound);
  fmt::print("stalled calls: {} of {} ended in {:.0f} s; answered with the transport failure {}, lost {}, "
             "duplicated {}, other answers {}\n",
             ended, stalled_total, drained, stalled_total - lost, lost, duplicated, wrong);
  const bool held = loaded.worst <= bound && alone.failed + loaded.failed == 0;
  // Exit 0 needs the bound held, no bystander failures and every stalled call answered exactly
  // once with the transport failure.
  return held && lost + duplicated + wrong == 0 ? 0 : 1;
}

void report(const char* label, const Outcome& o, int calls) {
  // Indexes the sorted latencies at floor(q × (n - 1)). For n = 2,000, p99 is index 1979 (0.99 ×
  // 1999 = 1979.01); an empty list reads 0.
  const auto at = [&](double q) { return o.latencies.empty() ? 0.0 : o.latencies[static_cast<std::size_t>(q * (o.latencies.size() - 1))]; };
  fmt::print("{}: {} calls in {:.2f} s ({:.0f} calls/s), latency median {:.2f} ms, p90 {:.2f} ms, p99 {:.2f} ms; "
             "lost {}, duplicated {}, failed {}; peak memory {:.1f} MiB\n",
             label, calls, o.seconds, calls / o.seconds, at(0.5), at(0.9), at(0.99), o.lost, o.duplicated, o.failed,
             o.peak / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fmt::print(stderr, "usage: bench-mcp-http VORN FAKE_YOUTRACK [CALLS] [SESSIONS]\n");
    return 2;
  }
  const std::string vorn = argv[1], fake_binary = argv[2];
  // --fairness is recognised only as the third argument; argv[4] then sets the stalled calls per
  // account.
  const bool fair = argc > 3 && std::string(argv[3]) == "--fairness";
  // In fairness mode, CALLS, SESSIONS and SOAK_SECONDS keep their defaults and go unused.
  const int calls = argc > 3 && !fair ? std::atoi(argv[3]) : 2000;
  const int sessions = argc > 4 && !fair ? std::atoi(argv[4]) : 64;
  const int soak_seconds = argc > 5 && !fair ? std::atoi(argv[5]) : 0;

  vorn::testing::TempDir dir;
  {
    std::ofstream fixture(dir.file("fixture.json"));
    // The fixture expects the benchmark's YouTrack token, and its /api/config route returns build
    // "1234", which answered_id looks for.
    fixture << Json{{"token", kYouTrackToken},
                    {"routes",
                     {{{"path", "/api/config"},
                       {"json", {{"$type", "ApplicationConfig"}, {"version", "2026.1"}, {"build", "1234"}}}}}}}
                   .dump();
  }
  vorn::testing::Process fake(fake_binary, {.args = {dir.file("fixture.json")}});
  // The fake prints its base URL as its first line of output.
  const auto base = fake.read_line();
  if (!base) {
    fmt::print(stderr, "the fake YouTrack did not start\n");
    return 1;
  }

  if (fair) {
    {
      std::ofstream fixture(dir.file("dead.json"));
      fixture << Json{{"routes", {{{"path", "/api/config"}, {"status", 0}}}}}.dump();  // accepted, never answered
    }
    vorn::testing::Process dead(fake_binary, {.args = {dir.file("dead.json")}});
    const auto dead_base = dead.read_line();
    if (!dead_base) {
      fmt::print(stderr, "the silent fake YouTrack did not start\n");
      return 1;
    }
    // Defaults to 80 stalled calls per account.
    const int code = fairness(vorn, *base, *dead_base, argc > 4 ? std::atoi(argv[4]) : 80, dir);
    dead.signal(SIGTERM);
    fake.signal(SIGTERM);
    return code;
  }

  if (soak_seconds > 0) {
    const Outcome soak = over_http(vorn, *base, calls, sessions, dir, false, soak_seconds);
    // A soak's call count depends on time, so the number of recorded latencies stands in for
    // calls.
    report(fmt::format("/mcp soak, {} sessions", sessions).c_str(), soak, static_cast<int>(soak.latencies.size()));
    fake.signal(SIGTERM);
    // Soak results are judged only on lost, duplicated and failed answers; there is no latency
    // target.
    return soak.lost + soak.duplicated + soak.failed == 0 ? 0 : 1;
  }
  const Outcome http = over_http(vorn, *base, calls, sessions, dir);
  // The stdio run keeps as many calls in flight as HTTP has sessions, so both have the same number
  // outstanding.
  const Outcome stdio = over_stdio(vorn, *base, calls, sessions);
  // The share of the bearer check and the transport: the same traffic
  // without a tool call.
  const Outcome ping = over_http(vorn, *base, calls, sessions, dir, true);
  report(fmt::format("/mcp, {} sessions", sessions).c_str(), http, calls);
  report(fmt::format("/mcp ping only, {} sessions", sessions).c_str(), ping, calls);
  report(fmt::format("stdio, {} in flight", sessions).c_str(), stdio, calls);
  // Median over median, each taken at index size / 2 of the sorted latencies.
  const double ratio = http.latencies[http.latencies.size() / 2] / stdio.latencies[stdio.latencies.size() / 2];
  fmt::print("median latency /mcp per stdio: {:.2f} (target at most 1.50)\n", ratio);
  fake.signal(SIGTERM);
  const bool clean = http.lost + http.duplicated + http.failed + stdio.lost + stdio.duplicated + stdio.failed +
                         ping.lost + ping.duplicated + ping.failed ==
                     0;
  // Exit 0 needs no lost, duplicated or failed answers in all three runs and a ratio of at most
  // 1.5.
  return clean && ratio <= 1.5 ? 0 : 1;
}
