// `vorn mcp serve` against peers that hold connections without using them,
// speak HTTP loosely, or share the machine: the descriptor limit, deadlines,
// the Host rule and the privacy of the store.
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mcp_serve_env.hpp"
#include "process.hpp"
#include "umask.hpp"
#include "raw_stream.hpp"

namespace VORN_UNITY_ID {

namespace fs = std::filesystem;
using vorn::testing::answers;
using vorn::testing::Process;
using vorn::testing::ProcessOptions;
using vorn::testing::RawStream;
using vorn::testing::Service;
using namespace std::chrono_literals;

const std::string kHealthz = "GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n";

// "Max open files" of a process: soft, hard.
std::pair<std::string, std::string> open_files_limit(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(14));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

std::size_t open_descriptors(pid_t pid) {
  const auto dir = "/proc/" + std::to_string(pid) + "/fd";
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}));
}

void wait_until_it_answers(const Service& s, Process& p) {
  for (int i = 0; i < 400 && !answers(s.port); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(answers(s.port)) << p.err();
}

TEST(McpServePeers, SilentSocketsBeyondTheDescriptorLimitCannotKeepTheProbeFromAnswering) {
  // The test holds 400 sockets of its own.
  rlimit mine{};
  getrlimit(RLIMIT_NOFILE, &mine);
  if (mine.rlim_cur < 1024 && mine.rlim_max > mine.rlim_cur) {
    mine.rlim_cur = std::min<rlim_t>(mine.rlim_max, 1024);
    setrlimit(RLIMIT_NOFILE, &mine);
  }
  Service s;
  Process p(VORN_BINARY, {.args = {"mcp", "serve"}, .env = s.env(), .open_files = std::make_pair(128ul, 256ul)});
  wait_until_it_answers(s, p);
  // The soft limit was raised to the hard one at start-up.
  EXPECT_EQ(open_files_limit(p.pid()), std::make_pair(std::string("256"), std::string("256")));
  {
    RawStream probe(s.port, kHealthz);
    ASSERT_TRUE(probe.read_until("\r\n\r\nok"));
  }
  const std::size_t at_rest = open_descriptors(p.pid());

  std::vector<std::unique_ptr<RawStream>> silent;
  for (int i = 0; i < 400; ++i) silent.push_back(std::make_unique<RawStream>(s.port, ""));
  // The deadlines are 30 s; the probe is answered well within that by
  // closing the longest-idle of the silent connections.
  RawStream probe(s.port, kHealthz);
  EXPECT_TRUE(probe.read_until("\r\n\r\nok", 35s)) << probe.received();

  // Every silent one is closed by the head deadline, or earlier to make
  // room; then the service is back where it was.
  const auto until = std::chrono::steady_clock::now() + 90s;
  std::size_t closed = 0;
  for (auto& peer : silent) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (peer->read_to_end(std::max(left, 1ms))) ++closed;
  }
  EXPECT_EQ(closed, silent.size());
  silent.clear();
  RawStream after(s.port, kHealthz);
  EXPECT_TRUE(after.read_until("\r\n\r\nok"));
  std::size_t now_open = 0;
  for (int i = 0; i < 100 && (now_open = open_descriptors(p.pid())) > at_rest + 2; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_LE(now_open, at_rest + 2);
  p.signal(SIGINT);
  EXPECT_EQ(p.wait(20s).exit_code, 0);
}

TEST(McpServePeers, HostIsRequiredAndAnAbsoluteTargetIsServedAsItsPath) {
  Service s;
  Process p(VORN_BINARY, {.args = {"mcp", "serve"}, .env = s.env()});
  wait_until_it_answers(s, p);
  const std::string authority = "localhost:" + std::to_string(s.port);
  const struct {
    std::string request, status, body;
  } cases[] = {
      {"GET /healthz HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "Bad Request: missing Host header"},
      {"GET /healthz HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "Bad Request: more than one Host header"},
      {"GET http://" + authority + "/healthz HTTP/1.1\r\nHost: " + authority + "\r\n\r\n", "HTTP/1.1 200 OK", "ok"},
      {"GET http://" + authority + "/healthz?probe=1 HTTP/1.1\r\nHost: elsewhere\r\n\r\n", "HTTP/1.1 200 OK", "ok"},
  };
  for (const auto& c : cases) {
    RawStream peer(s.port, c.request);
    EXPECT_TRUE(peer.read_until("\r\n\r\n" + c.body)) << c.request << "\n" << peer.received();
    EXPECT_TRUE(peer.received().starts_with(c.status)) << peer.received();
  }
}

TEST(McpServePeers, TheStoreIsTheOwnersAloneAndAnOpenOneIsReported) {
  Service s;
  const std::string file = s.dir.file("data/marrow.db");
  const auto mode = [](const std::string& path) {
    return static_cast<unsigned>(fs::status(path).permissions()) & 0777u;
  };
  const auto run = [&] {
    Process p(VORN_BINARY, {.args = {"mcp", "serve"}, .env = s.env()});
    wait_until_it_answers(s, p);
    RawStream probe(s.port, kHealthz);  // serving: the stop is in place
    EXPECT_TRUE(probe.read_until("\r\n\r\nok"));
    std::this_thread::sleep_for(200ms);
    p.signal(SIGINT);
    return p.wait(20s);
  };
  {
    vorn::testing::ScopedUmask scoped(0);
    const auto first = run();
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.err.find("open to group or others"), std::string::npos) << first.err;
  }
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(mode(s.dir.file("data")), 0700u);

  fs::permissions(file, fs::perms(0644));
  const auto second = run();
  EXPECT_EQ(second.exit_code, 0) << second.err;
  const auto line_at = second.err.find("the SQLite database file is open to group or others");
  ASSERT_NE(line_at, std::string::npos) << second.err;
  const std::string line = second.err.substr(line_at, second.err.find('\n', line_at) - line_at);
  EXPECT_NE(line.find(file), std::string::npos) << line;
  EXPECT_NE(line.find("0644"), std::string::npos) << line;
}

}  // namespace
