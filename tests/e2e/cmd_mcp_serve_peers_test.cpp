// `vorn mcp serve` against peers that hold connections without using them,
// speak HTTP loosely, or share the machine: the descriptor limit, deadlines,
// the Host rule, the framing of bodies, the privacy of the store.
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_youtrack.hpp"
#include "gantry/crypto.hpp"
#include "gantry/db.hpp"
#include "gantry/instances.hpp"
#include "gantry/store.hpp"
#include "mcp_serve_env.hpp"
#include "process.hpp"
#include "raw_client.hpp"
#include "umask.hpp"
#include "raw_stream.hpp"

namespace VORN_UNITY_ID {

namespace fs = std::filesystem;
using vorn::testing::answers;
using vorn::testing::FakeYouTrack;
using vorn::testing::open_descriptors;
using vorn::testing::Process;
using vorn::testing::RawClient;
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

void wait_until_it_answers(const Service& s, Process& p) {
  for (int i = 0; i < 400 && !answers(s.port); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(answers(s.port)) << p.err();
}

// The test holds hundreds of sockets of its own.
void allow_many_sockets() {
  rlimit mine{};
  getrlimit(RLIMIT_NOFILE, &mine);
  if (mine.rlim_cur < 1024 && mine.rlim_max > mine.rlim_cur) {
    mine.rlim_cur = std::min<rlim_t>(mine.rlim_max, 1024);
    setrlimit(RLIMIT_NOFILE, &mine);
  }
}

TEST(McpServePeers, SilentSocketsBeyondTheDescriptorLimitCannotKeepTheProbeFromAnswering) {
  allow_many_sockets();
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

// At the cap, a connection just taken whose request is slow to come is not
// closed as idle before it had time to send it; silent ones still make room.
TEST(McpServePeers, AtTheCapAConnectionJustTakenHasTimeToSendItsRequest) {
  allow_many_sockets();
  Service s;
  Process p(VORN_BINARY, {.args = {"mcp", "serve"}, .env = s.env(), .open_files = std::make_pair(256ul, 256ul)});
  wait_until_it_answers(s, p);
  RawStream slow(s.port, "");
  // Past the cap (a quarter of the 256 descriptors), so that room is made.
  std::vector<std::unique_ptr<RawStream>> silent;
  for (int i = 0; i < 100; ++i) silent.push_back(std::make_unique<RawStream>(s.port, ""));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(slow.send("GET /healthz HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
  EXPECT_TRUE(slow.read_until("\r\n\r\nok")) << slow.received();
  RawStream probe(s.port, kHealthz);
  EXPECT_TRUE(probe.read_until("\r\n\r\nok")) << probe.received();
  silent.clear();
  p.signal(SIGINT);
  EXPECT_EQ(p.wait(20s).exit_code, 0);
}

// Accounts with their access tokens and YouTrack instances, put in the
// store of a running service as the web pages would.
struct Accounts {
  explicit Accounts(const Service& s)
      : pool(gantry::db::open_with("sqlite://" + s.dir.file("data/marrow.db"), gantry::instances::instance_migrations())),
        port(s.port) {
    gantry::db::insert_oauth_client(pool, "client-a", std::nullopt, "[]", std::nullopt, std::nullopt);
  }
  // A new account using the instance; its access token.
  std::string add(const std::string& name, const std::string& base_url) {
    const auto id = gantry::db::create_account(pool, name + "@example.com", "phc", false).id;
    const std::string token = name + "-access-token";
    gantry::db::insert_access_token(pool, gantry::crypto::sha256_hex(token), "client-a", id, std::nullopt,
                                    gantry::db::now_unix() + 3600);
    const auto crypto = gantry::crypto::decode_master_key("MARROW_MASTER_KEY", vorn::testing::kMasterKey);
    gantry::instances::upsert_youtrack_instance(pool, id, base_url, crypto.encrypt("perm:" + name), std::nullopt,
                                                gantry::db::now_unix());
    return token;
  }
  // An initialised MCP session of the token's account.
  std::string open_session(const std::string& token) const {
    RawClient c(port);
    const std::vector<std::pair<std::string, std::string>> headers{
        {"Accept", "application/json, text/event-stream"},
        {"Content-Type", "application/json"},
        {"Authorization", "Bearer " + token}};
    const auto init = c.send("POST", "/mcp",
                             R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                             R"("capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}})",
                             headers);
    EXPECT_EQ(init.status, 200) << init.body;
    const std::string session = init.header("Mcp-Session-Id");
    auto with_session = headers;
    with_session.emplace_back("Mcp-Session-Id", session);
    EXPECT_EQ(c.send("POST", "/mcp", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", with_session).status,
              202);
    return session;
  }
  // That many new accounts using the instance: the token and an open
  // session of each.
  std::vector<std::pair<std::string, std::string>> callers(const std::string& prefix, int count,
                                                           const std::string& base_url) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int a = 0; a < count; ++a) {
      const auto token = add(prefix + std::to_string(a), base_url);
      out.emplace_back(token, open_session(token));
    }
    return out;
  }

  gantry::db::Pool pool;
  std::uint16_t port;
};

// A tool call on a connection of its own; a small receive buffer makes a
// reader that takes its answer slowly.
std::unique_ptr<RawStream> call_apart(std::uint16_t port, const std::string& token, const std::string& session, int id,
                                      int receive_buffer = 0) {
  const std::string body = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                           R"(,"method":"tools/call","params":{"name":"get_server_version","arguments":{}}})";
  return std::make_unique<RawStream>(
      port, "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token +
                "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\nMcp-Session-Id: " +
                session + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
      receive_buffer);
}

TEST(McpServePeers, AtALowDescriptorLimitServedConnectionsLeaveTheToolCallsTheirs) {
  allow_many_sockets();
  FakeYouTrack youtrack;
  youtrack.on_json("GET", "/api/config", {{"version", "2026.1"}, {"build", "111"}, {"$type", "ApplicationConfig"}});
  Service s;
  Process p(VORN_BINARY, {.args = {"mcp", "serve"}, .env = s.env(), .open_files = std::make_pair(256ul, 256ul)});
  wait_until_it_answers(s, p);
  Accounts accounts(s);
  // At this limit (10 connection places) an account holds 2 calls, and
  // "/mcp" 6 in all, the last of them only for an account holding none;
  // more at once would be refused.
  const std::vector<int> calls_each = {2, 2, 1};
  const auto callers = accounts.callers("caller", 3, youtrack.base_url());
  // The served side at its cap, with silent peers waiting behind it.
  std::vector<std::unique_ptr<RawStream>> silent;
  for (int i = 0; i < 300; ++i) silent.push_back(std::make_unique<RawStream>(s.port, ""));
  RawStream probe(s.port, kHealthz);
  ASSERT_TRUE(probe.read_until("\r\n\r\nok", 35s)) << probe.received();

  // Each call holds a served place, and a descriptor of its own for its
  // connection to YouTrack, kept by its account's client after it.
  for (int burst = 0; burst < 2; ++burst) {
    std::vector<std::unique_ptr<RawStream>> calls;
    for (std::size_t a = 0; a < callers.size(); ++a)
      for (int i = 0; i < calls_each[a]; ++i)
        calls.push_back(call_apart(s.port, callers[a].first, callers[a].second, 100 + i));
    for (auto& call : calls) {
      ASSERT_TRUE(call->read_to_end(60s)) << call->received();
      const auto& text = call->received();
      EXPECT_NE(text.find(R"("result":)"), std::string::npos) << text << p.err();
      EXPECT_NE(text.find("111"), std::string::npos) << text;
    }
  }
  p.signal(SIGINT);
  EXPECT_EQ(p.wait(20s).exit_code, 0);
}

// Many accounts calling at once through a YouTrack that takes its time: each
// call needs its served place and the descriptors of its transfer, and what
// the accounts' clients keep afterwards is bounded.
// Many accounts calling at once get every answer, and once they are done
// the service is back to what it keeps between calls: below a limit of 4,096
// each kept account client holds one transfer handle (a socket pair) and a
// connection for each call it ran; from 4,096 up 16 handles, so a busy
// account does not make one for every call. The store's pool may have
// opened up to 10 files. Everything else is given back.
TEST(McpServePeers, ManyAccountsCallingAtOnceAllGetTheirAnswersAndGiveBackWhatTheyHeld) {
  struct Case {
    rlim_t limit;
    int accounts, calls_each;  // at 400 (34 connection places) "/mcp" holds 24 calls in all
    std::size_t kept;
  };
  constexpr std::size_t kKeptClients = 8;
  for (const Case c : {Case{400, 20, 1, 20 * 4 + 10}, Case{4096, 10, 16, kKeptClients * (2 * 16 + 16) + 10}}) {
    SCOPED_TRACE(c.limit);
    rlimit mine{};
    getrlimit(RLIMIT_NOFILE, &mine);
    if (mine.rlim_max < c.limit) GTEST_SKIP() << "the hard descriptor limit is below " << c.limit;
    allow_many_sockets();
    FakeYouTrack youtrack;
    auto slow = vorn::testing::Response::json({{"version", "2026.1"}, {"build", "111"}, {"$type", "ApplicationConfig"}});
    slow.delay = 500ms;
    youtrack.on("GET", "/api/config", slow);
    Service s;
    auto env = s.env();
    env["VORN_LOG"] = "warn";  // a line for every call would fill the unread pipe
    Process p(VORN_BINARY, {.args = {"mcp", "serve"}, .env = env, .open_files = std::make_pair(c.limit, c.limit)});
    wait_until_it_answers(s, p);
    Accounts accounts(s);
    const auto callers = accounts.callers("many", c.accounts, youtrack.base_url());
    const std::size_t at_rest = open_descriptors(p.pid());

    for (int round = 0; round < 2; ++round) {
      std::vector<std::unique_ptr<RawStream>> calls;
      for (const auto& [token, session] : callers)
        for (int i = 0; i < c.calls_each; ++i) calls.push_back(call_apart(s.port, token, session, 100 + i));
      for (auto& call : calls) {
        ASSERT_TRUE(call->read_to_end(120s)) << call->received();
        EXPECT_NE(call->received().find("111"), std::string::npos) << call->received() << p.err();
      }
    }

    std::size_t now_open = 0;
    for (int i = 0; i < 200 && (now_open = open_descriptors(p.pid())) > at_rest + c.kept + 4; ++i)
      std::this_thread::sleep_for(50ms);
    EXPECT_LE(now_open, at_rest + c.kept + 4);
    p.signal(SIGINT);
    const auto result = p.wait(20s);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err.find("Too many open files"), std::string::npos) << result.err;
  }
}

// An HTTP/1.0 client cannot read chunks: an event stream to it ends with
// its connection instead.
TEST(McpServePeers, AToolCallOverHttp10IsStreamedWithoutChunks) {
  FakeYouTrack youtrack;
  youtrack.on_json("GET", "/api/config", {{"version", "2026.1"}, {"build", "111"}, {"$type", "ApplicationConfig"}});
  Service s;
  Process p(VORN_BINARY, {.args = {"mcp", "serve"}, .env = s.env()});
  wait_until_it_answers(s, p);
  Accounts accounts(s);
  const auto token = accounts.add("old", youtrack.base_url());
  const auto session = accounts.open_session(token);
  const std::string body =
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"get_server_version","arguments":{}}})";
  RawStream call(s.port, "POST /mcp HTTP/1.0\r\nHost: localhost\r\nAuthorization: Bearer " + token +
                             "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
                             "Mcp-Session-Id: " + session + "\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + body);
  ASSERT_TRUE(call.read_to_end(60s)) << call.received();
  const std::string& text = call.received();
  const auto head_end = text.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << text;
  const std::string head = text.substr(0, head_end), events = text.substr(head_end + 4);
  EXPECT_TRUE(head.starts_with("HTTP/1.0 200")) << head;
  EXPECT_NE(head.find("text/event-stream"), std::string::npos) << head;
  EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
  EXPECT_FALSE(std::regex_search(events, std::regex("^[0-9a-fA-F]+\r\n"))) << events;
  EXPECT_NE(events.find(R"("result":)"), std::string::npos) << events;
  EXPECT_NE(events.find("111"), std::string::npos) << events;
  p.signal(SIGINT);
  EXPECT_EQ(p.wait(20s).exit_code, 0);
}

// A body framed by any coding but chunked ends where nobody can tell: what
// follows the head is never served as a request of its own.
TEST(McpServePeers, ARequestWithAnUnknownTransferCodingSmugglesNothing) {
  vorn::testing::RunningService s{std::map<std::string, std::optional<std::string>>{{"MARROW_ADMIN_EMAIL", "root@example.com"}}};
  RawClient c(s.port());
  const auto signup = vorn::testing::post_form(
      c, "/signup", "email=root@example.com&password=correct+horse+battery&password_confirm=correct+horse+battery");
  ASSERT_EQ(signup.status, 302) << signup.body;
  const std::string cookie = vorn::testing::cookie_set_by(signup);
  ASSERT_EQ(c.get("/admin", {{"Cookie", cookie}}).status, 200);

  const std::string admin = "GET /admin HTTP/1.1\r\nHost: localhost\r\nCookie: " + cookie + "\r\n\r\n";
  for (const std::string coding : {"identity", "gzip", "chunked, identity", "chunked, chunked"}) {
    RawStream peer(s.port(), "POST /logout HTTP/1.1\r\nHost: localhost\r\nCookie: " + cookie +
                                 "\r\nContent-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: " + coding +
                                 "\r\n\r\n" + admin);
    EXPECT_TRUE(peer.read_to_end(20s)) << coding;
    const std::string& got = peer.received();
    EXPECT_TRUE(got.starts_with("HTTP/1.1 400 Bad Request\r\n")) << coding << "\n" << got;
    EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << coding << "\n" << got;
  }
  // The session was never logged out.
  EXPECT_EQ(c.get("/admin", {{"Cookie", cookie}}).status, 200);
}

// Private data (heap and stacks) of a process in KiB.
long data_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmData:")) return std::atol(line.c_str() + 7);
  return -1;
}

// A connection that has sent nothing holds no buffer for a body.
TEST(McpServePeers, AnIdleConnectionHoldsLittleMemory) {
  allow_many_sockets();
  vorn::testing::RunningService s;
  const pid_t pid = s.process->pid();
  constexpr int kIdle = 400;
  std::vector<std::unique_ptr<RawStream>> idle;
  idle.push_back(std::make_unique<RawStream>(s.port(), ""));  // the first one's own start-up
  RawStream probe(s.port(), kHealthz);
  ASSERT_TRUE(probe.read_until("\r\n\r\nok"));
  const long before = data_kib(pid);
  for (int i = 0; i < kIdle; ++i) idle.push_back(std::make_unique<RawStream>(s.port(), ""));
  RawStream again(s.port(), kHealthz);  // all accepted by now
  ASSERT_TRUE(again.read_until("\r\n\r\nok"));
  const long each = (data_kib(pid) - before) / kIdle;
  EXPECT_LT(each, 32) << each << " KiB a connection";
}

// A head line folded into the one before could hide a field from one
// reader and not from another: refused, and the connection closed.
TEST(McpServePeers, AFoldedHeadLineIsRefused) {
  vorn::testing::RunningService s;
  Accounts accounts(s.service);
  const auto token = accounts.add("fold", "http://127.0.0.1:9");
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}})";
  const auto request = [&](const std::string& note) {
    return "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token +
           "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\nX-Note: a\r\n" + note +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  struct Case {
    std::string note, status;
  };
  for (const auto& [note, status] : {Case{"", "HTTP/1.1 200 "}, Case{" Transfer-Encoding: chunked\r\n", "HTTP/1.1 400 "},
                                     Case{"\tTransfer-Encoding: chunked\r\n", "HTTP/1.1 400 "},
                                     Case{" b\r\n", "HTTP/1.1 400 "}}) {
    RawStream peer(s.port(), request(note));
    if (status.ends_with("200 ")) {
      EXPECT_TRUE(peer.read_until("\r\n\r\n")) << peer.received();
    } else {
      EXPECT_TRUE(peer.read_to_end(10s)) << note;  // closed
      EXPECT_EQ(peer.received().find("HTTP/1.1", 1), std::string::npos) << peer.received();
    }
    EXPECT_TRUE(peer.received().starts_with(status)) << testing::PrintToString(note) << "\n" << peer.received();
  }
}

// A chunk whose announced size takes the body past its limit is refused
// before its bytes come, and the connection closed.
TEST(McpServePeers, AChunkPastTheBodyLimitIsRefusedAtOnce) {
  vorn::testing::RunningService s;
  Accounts accounts(s.service);
  const auto token = accounts.add("chunks", "http://127.0.0.1:9");
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token +
                           "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n";
  const std::string half(2 * 1024 * 1024, ' ');
  // The limit is 4 MiB; each body stops short of its last announced chunk.
  for (const std::string& chunks : {std::string("400001\r\n{"), "200000\r\n" + half + "\r\n200001\r\n "}) {
    RawStream peer(s.port(), head + chunks);
    EXPECT_TRUE(peer.read_to_end(10s)) << peer.received().substr(0, 200);
    const std::string& got = peer.received();
    EXPECT_TRUE(got.starts_with("HTTP/1.1 413 ")) << got;
    EXPECT_TRUE(got.ends_with("\r\n\r\nFailed to buffer the request body: length limit exceeded")) << got;
  }
}

// Bare LF line ends, in a head or in a chunked body's framing, and a folded
// trailer line are refused with 400 at once, not waited on to the deadline.
TEST(McpServePeers, BareLineFeedsAndFoldedTrailerLinesAreRefusedAtOnce) {
  vorn::testing::RunningService s;
  Accounts accounts(s.service);
  const auto token = accounts.add("framing", "http://127.0.0.1:9");
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}})";
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token +
                           "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n";
  std::ostringstream size;
  size << std::hex << body.size();
  const std::string chunk = size.str() + "\r\n" + body + "\r\n";
  struct Case {
    std::string request, status;
  };
  for (const auto& [request, status] : {
           Case{head + chunk + "0\r\nX-T: 1\r\n\r\n", "HTTP/1.1 200 "},
           Case{"GET /healthz HTTP/1.1\nHost: localhost\n\n", "HTTP/1.1 400 "},
           Case{"GET /healthz HTTP/1.1\r\nHost: localhost\nX-A: 1\r\n\r\n", "HTTP/1.1 400 "},
           Case{head + size.str() + "\n" + body + "\n0\n\n", "HTTP/1.1 400 "},
           Case{head + chunk + "0\n\n", "HTTP/1.1 400 "},
           Case{head + chunk + "0\r\nX-T: 1\n\r\n", "HTTP/1.1 400 "},
           Case{head + chunk + "0\r\nX-T: 1\r\n Transfer-Encoding: x\r\n\r\n", "HTTP/1.1 400 "},
           Case{head + chunk + "0\r\nX-T: 1\r\n\tb\r\n\r\n", "HTTP/1.1 400 "},
       }) {
    RawStream peer(s.port(), request);
    if (status.ends_with("200 ")) {
      EXPECT_TRUE(peer.read_until("\r\n\r\n")) << peer.received();
    } else {
      EXPECT_TRUE(peer.read_to_end(10s)) << testing::PrintToString(request);  // closed
    }
    EXPECT_TRUE(peer.received().starts_with(status)) << testing::PrintToString(request) << "\n" << peer.received();
  }
}

TEST(McpServePeers, EveryAnswerSaysNotToSniffItsType) {
  Service s;
  Process p(VORN_BINARY, {.args = {"mcp", "serve"}, .env = s.env()});
  wait_until_it_answers(s, p);
  const std::string requests[] = {
      kHealthz,
      "GET /login HTTP/1.1\r\nHost: localhost\r\n\r\n",
      "GET /nowhere HTTP/1.1\r\nHost: localhost\r\n\r\n",
      "POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n",
      "GET /healthz HTTP/1.1\r\n\r\n",
      "GET /healthz HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: gzip\r\n\r\n",
      "NOT HTTP\r\n\r\n",
      "GET /healthz HTTP/1.1\r\nHost: localhost\r\nX: " + std::string(16 * 1024, 'x') + "\r\n\r\n",
  };
  for (const auto& request : requests) {
    RawStream peer(s.port, request);
    EXPECT_TRUE(peer.read_until("\r\n\r\n")) << request.substr(0, 40);
    const std::string head = peer.received().substr(0, peer.received().find("\r\n\r\n") + 2);
    EXPECT_NE(head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << head;
  }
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

// A YouTrack whose version text is that many backslashes: each is escaped
// in its answer, in the tool's text and again in the MCP answer, so that is
// about four times the count, more than the system buffers of a socket take.
void answer_big_versions(FakeYouTrack& youtrack, std::size_t backslashes) {
  youtrack.on_json("GET", "/api/config",
                   {{"version", std::string(backslashes, '\\')}, {"build", "111"}, {"$type", "ApplicationConfig"}});
}

// The service's environment with a quarantine of freed memory small enough
// that a sanitizer build's resident figures show what is held, not what was.
std::map<std::string, std::optional<std::string>> measured_env(const Service& s) {
  auto env = s.env();
  const char* asan = std::getenv("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":quarantine_size_mb=16";
  env["VORN_LOG"] = "warn";
  return env;
}

constexpr std::size_t kMiB = 1024;  // in the KiB of /proc

// Whether the call was refused at once; reads no more than a refusal's size
// of an answer that was not.
bool refused_at_once(RawStream& call, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!call.ended() && call.received().size() < 2048 && call.received().find(R"("code":-32000)") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !call.read_at_most(512, left)) break;
  }
  return call.received().find(R"("code":-32000)") != std::string::npos;
}

// An account sends 100 calls of big answers (7.6 MB each) on sockets that
// take nearly nothing and reads none of them: its unread answers count toward its
// calls, so it holds its share of "/mcp" and no more (at a limit of 1,024: 8
// under way and 5 waiting), and within it the answer budget; another
// account still opens its stream and gets its answers.
TEST(McpServePeers, AnAccountReadingNoneOfItsAnswersHoldsItsShareAndBoundedMemory) {
  struct Case {
    std::size_t answer_bytes;
    const char* budget_mib;  // null: the default
    std::size_t held_at_most, peak_mib;
  };
  for (const Case c : {Case{1'900'000, nullptr, 13, 320}, Case{1'900'000, "8", 13, 320}}) {
    SCOPED_TRACE(c.budget_mib ? c.budget_mib : "default");
    rlimit mine{};
    getrlimit(RLIMIT_NOFILE, &mine);
    if (mine.rlim_max < 1024) GTEST_SKIP() << "the hard descriptor limit is below 1024";
    allow_many_sockets();
    FakeYouTrack youtrack;
    answer_big_versions(youtrack, c.answer_bytes);
    Service s;
    auto env = measured_env(s);
    if (c.budget_mib) env["MARROW_MCP_ANSWER_BUDGET_MIB"] = c.budget_mib;
    Process p(VORN_BINARY, {.args = {"mcp", "serve"}, .env = env, .open_files = std::make_pair(1024ul, 1024ul)});
    wait_until_it_answers(s, p);
    Accounts accounts(s);
    const auto callers = accounts.callers("unread", 2, youtrack.base_url());
    const std::size_t at_rest = vorn::testing::status_kib(p.pid(), "VmRSS");

    std::vector<std::unique_ptr<RawStream>> calls;
    // Each refusal is small and comes at once; an admitted call's stream
    // never ends while its reader takes nothing.
    std::size_t refused = 0, over_budget = 0;
    auto send_and_count = [&](int count) {
      const std::size_t from = calls.size();
      for (int i = 0; i < count; ++i)
        calls.push_back(call_apart(s.port, callers[0].first, callers[0].second, 100 + static_cast<int>(calls.size()), 4096));
      for (std::size_t i = from; i < calls.size(); ++i) {
        auto& call = calls[i];
        if (!refused_at_once(*call, i == from ? 20s : 200ms)) continue;
        ++refused;
        if (call->received().find("as many answers in memory") != std::string::npos) ++over_budget;
      }
    };
    // In waves, so that answers are built between them: once built they
    // hold their places all the same, and a budget they spend refuses first.
    for (int wave = 0; wave < 5; ++wave) {
      if (wave > 0) std::this_thread::sleep_for(1s);
      send_and_count(20);
    }
    EXPECT_GE(refused, calls.size() - c.held_at_most) << p.err();
    // Its answers outweigh its slice of the budget (64 MiB at the default)
    // before they fill its places: some calls are refused for memory.
    EXPECT_GT(over_budget, 0u) << p.err();

    // The bystander's stream and call.
    const auto& [token, session] = callers[1];
    RawStream stream(s.port, "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token +
                                 "\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + session + "\r\n\r\n");
    EXPECT_TRUE(stream.read_until("\r\n\r\n")) << stream.received();
    EXPECT_TRUE(stream.received().starts_with("HTTP/1.1 200 OK\r\n")) << stream.received();
    if (!c.budget_mib) {
      auto own = call_apart(s.port, token, session, 7);
      EXPECT_TRUE(own->read_to_end(60s));
      EXPECT_NE(own->received().find("111"), std::string::npos) << own->received().substr(0, 400);
    }
    const std::size_t peak = vorn::testing::status_kib(p.pid(), "VmHWM");
    EXPECT_LT(peak - std::min(peak, at_rest), c.peak_mib * kMiB) << "peak " << peak << " KiB, at rest " << at_rest;
    calls.clear();
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(20s).exit_code, 0);
  }
}

// The control: an account reading every big answer as it comes, four at a
// time, is never refused, and the service's resident memory stays level.
TEST(McpServePeers, AnAccountReadingItsBigAnswersIsNeverRefusedAndMemoryStaysLevel) {
  FakeYouTrack youtrack;
  answer_big_versions(youtrack, 1'900'000);
  Service s;
  Process p(VORN_BINARY, {.args = {"mcp", "serve"}, .env = measured_env(s)});
  wait_until_it_answers(s, p);
  Accounts accounts(s);
  const auto callers = accounts.callers("reader", 1, youtrack.base_url());
  std::size_t after_first_round = 0;
  for (int round = 0; round < 6; ++round) {
    std::vector<std::unique_ptr<RawStream>> calls;
    for (int i = 0; i < 4; ++i) calls.push_back(call_apart(s.port, callers[0].first, callers[0].second, 10 * round + i));
    for (auto& call : calls) {
      ASSERT_TRUE(call->read_to_end(60s));
      EXPECT_NE(call->received().find("111"), std::string::npos) << call->received().substr(0, 400);
      EXPECT_EQ(call->received().find(R"("code":-32000)"), std::string::npos) << call->received().substr(0, 400);
    }
    if (round == 0) after_first_round = vorn::testing::status_kib(p.pid(), "VmRSS");
  }
  const std::size_t now = vorn::testing::status_kib(p.pid(), "VmRSS");
  EXPECT_LT(now, after_first_round + 64 * kMiB) << "after the first round " << after_first_round << " KiB";
  p.signal(SIGINT);
  EXPECT_EQ(p.wait(20s).exit_code, 0);
}

}  // namespace

namespace VORN_UNITY_ID {

// The head of a tool call whose body is `length` bytes long.
std::string call_head(const std::string& token, const std::string& session, std::size_t length) {
  return "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token +
         "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\nMcp-Session-Id: " +
         session + "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

// An account sends 60 POSTs of 4 MiB, each but for its last byte, and holds
// them. A body is charged to the account's slice of the answer budget (64
// MiB at the default) before any of it is read, so the service reads 15 or
// 16 of them and refuses the rest at once, unread; another account is still
// served. A POST without a token is refused before its body is read, and
// the account's bodies sent whole are all served.
TEST(McpServePeers, BodiesHeldShortOfTheirEndTakeNoMoreThanTheAccountsSliceOfTheBudget) {
  rlimit mine{};
  getrlimit(RLIMIT_NOFILE, &mine);
  if (mine.rlim_max < 1024) GTEST_SKIP() << "the hard descriptor limit is below 1024";
  allow_many_sockets();
  FakeYouTrack youtrack;
  youtrack.on_json("GET", "/api/config", {{"version", "2026.1"}, {"build", "111"}, {"$type", "ApplicationConfig"}});
  Service s;
  Process p(VORN_BINARY, {.args = {"mcp", "serve"}, .env = measured_env(s), .open_files = std::make_pair(1024ul, 1024ul)});
  wait_until_it_answers(s, p);
  Accounts accounts(s);
  const auto callers = accounts.callers("body", 2, youtrack.base_url());
  const auto& [token, session] = callers[0];
  const std::size_t at_rest = vorn::testing::status_kib(p.pid(), "VmRSS");

  constexpr std::size_t kBody = 4 << 20;
  const std::string short_of_end(kBody - 1, ' ');
  std::vector<std::unique_ptr<RawStream>> held;
  for (int i = 0; i < 60; ++i) {
    held.push_back(std::make_unique<RawStream>(s.port, call_head(token, session, kBody)));
    held.back()->send(short_of_end);  // a refused one may be closed before it is all sent
  }
  std::size_t refused = 0;
  for (auto& post : held) {
    if (!post->read_until("\r\n\r\n", 200ms)) continue;
    ++refused;
    EXPECT_TRUE(post->received().starts_with("HTTP/1.1 429 Too Many Requests\r\n")) << post->received();
  }
  EXPECT_GE(refused, 60u - 16u);
  EXPECT_LE(refused, 60u - 15u);

  auto bystander = call_apart(s.port, callers[1].first, callers[1].second, 7);
  EXPECT_TRUE(bystander->read_to_end(60s));
  EXPECT_NE(bystander->received().find("111"), std::string::npos) << bystander->received().substr(0, 400);
  // The bearer layer answers before anything reads the body, which never comes.
  RawStream anonymous(s.port, "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: application/json, text/event-stream\r\n"
                              "Content-Type: application/json\r\nContent-Length: 4194304\r\n\r\n");
  EXPECT_TRUE(anonymous.read_until("\r\n\r\n", 5s));
  EXPECT_TRUE(anonymous.received().starts_with("HTTP/1.1 401 Unauthorized\r\n")) << anonymous.received();

  const std::size_t peak = vorn::testing::status_kib(p.pid(), "VmHWM");
  EXPECT_LT(peak - std::min(peak, at_rest), (64 + 40) * kMiB) << "peak " << peak << " KiB, at rest " << at_rest;

  // The same bodies sent whole, four at a time: each gives its room back
  // once it is parsed.
  held.clear();
  for (int round = 0; round < 5; ++round) {
    std::vector<std::unique_ptr<RawStream>> calls;
    for (int i = 0; i < 4; ++i) {
      std::string whole = vorn::testing::tool_call(100 + 4 * round + i, "get_server_version");
      whole += std::string(kBody - whole.size(), ' ');
      calls.push_back(std::make_unique<RawStream>(s.port, call_head(token, session, kBody) + whole));
    }
    for (auto& call : calls) {
      EXPECT_TRUE(call->read_to_end(60s));
      EXPECT_NE(call->received().find("111"), std::string::npos) << round << ": " << call->received().substr(0, 400);
    }
  }
  p.signal(SIGINT);
  EXPECT_EQ(p.wait(20s).exit_code, 0);
}

}  // namespace
