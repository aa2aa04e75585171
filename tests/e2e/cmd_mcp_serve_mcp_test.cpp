// "/mcp" of `vorn mcp serve` over real HTTP: the Host and Origin checks, the
// bearer check before them, sessions and their errors, event streams, the
// body limit, per-account tool calls against the fake YouTrack and the
// share of the connections one account may hold, and Ctrl-C with a stream
// open.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_youtrack.hpp"
#include "fake_youtrack_silence.hpp"
#include "gantry/crypto.hpp"
#include "gantry/db.hpp"
#include "gantry/instances.hpp"
#include "gantry/store.hpp"
#include "mcp_serve_env.hpp"
#include "raw_client.hpp"
#include "raw_stream.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::FakeYouTrack;
using vorn::testing::first_message;
using vorn::testing::tool_call;
using vorn::testing::RawClient;
using vorn::testing::RawReply;
using vorn::testing::RawStream;
using vorn::testing::RunningService;
using Json = nlohmann::json;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}})";
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// The sockets a process holds open.
int open_sockets(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(entry.path(), link_ec).string().starts_with("socket:")) ++n;
  }
  return n;
}

// The TCP connections on this host still established with one end at the port.
int established_at(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  int n = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    auto port_of = [](const std::string& address) {
      return static_cast<std::uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
    };
    if (state == "01" && (port_of(local) == port || port_of(remote) == port)) ++n;
  }
  return n;
}

// A service with two accounts, each with an access token.
struct Mcp {
  using Env = std::map<std::string, std::optional<std::string>>;
  explicit Mcp(Env env = {}, std::optional<std::pair<unsigned long, unsigned long>> open_files = {})
      : s(std::move(env), open_files) {
    gantry::db::insert_oauth_client(pool, "client-a", std::nullopt, "[]", std::nullopt, std::nullopt);
    for (auto& [account, token] : {std::pair{ann, ann_token}, std::pair{bob, bob_token}})
      gantry::db::insert_access_token(pool, gantry::crypto::sha256_hex(token), "client-a", account, std::nullopt,
                                      gantry::db::now_unix() + 3600);
  }

  RunningService s;
  gantry::db::Pool pool = gantry::db::open_with("sqlite://" + s.service.dir.file("data/marrow.db"),
                                                gantry::instances::instance_migrations());
  std::int64_t ann = gantry::db::create_account(pool, "ann@example.com", "phc", false).id;
  std::int64_t bob = gantry::db::create_account(pool, "bob@example.com", "phc", false).id;
  std::string ann_token = "ann-access-token", bob_token = "bob-access-token";
  RawClient c{s.port()};

  HeaderList headers(const std::string& token, const std::string& session = {}) const {
    HeaderList h{{"Accept", "application/json, text/event-stream"}, {"Content-Type", "application/json"}};
    if (!token.empty()) h.emplace_back("Authorization", "Bearer " + token);
    if (!session.empty()) h.emplace_back("Mcp-Session-Id", session);
    return h;
  }
  RawReply post(const std::string& body, const std::string& token, const std::string& session = {}) {
    return c.send("POST", "/mcp", body, headers(token, session));
  }
  // Another account with its own access token.
  std::int64_t add_account(const std::string& email, const std::string& token) {
    const auto id = gantry::db::create_account(pool, email, "phc", false).id;
    gantry::db::insert_access_token(pool, gantry::crypto::sha256_hex(token), "client-a", id, std::nullopt,
                                    gantry::db::now_unix() + 3600);
    return id;
  }
  // A POST on a connection of its own, whose answer is read later.
  std::unique_ptr<RawStream> post_apart(const std::string& body, const std::string& token,
                                        const std::string& session) const {
    return std::make_unique<RawStream>(
        s.port(), "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token +
                      "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
                      "Mcp-Session-Id: " + session + "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
  }
  std::string open_session(const std::string& token) {
    auto init = post(kInitialize, token);
    EXPECT_EQ(init.status, 200) << init.body;
    const std::string session = init.header("Mcp-Session-Id");
    EXPECT_EQ(post(kInitialized, token, session).status, 202);
    return session;
  }
  void store_instance(std::int64_t account, const std::string& base_url, const std::string& token) {
    const auto crypto = gantry::crypto::decode_master_key("MARROW_MASTER_KEY", vorn::testing::kMasterKey);
    gantry::instances::upsert_youtrack_instance(pool, account, base_url, crypto.encrypt(token), std::nullopt,
                                                gantry::db::now_unix());
  }
  // A raw initialize with the given Host (none when empty) and extra lines.
  std::string raw_initialize(const std::string& host, const std::string& extra = {}) const {
    return "POST /mcp HTTP/1.1\r\n" + (host.empty() ? std::string() : "Host: " + host + "\r\n") +
           "Authorization: Bearer " + ann_token +
           "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n" + extra +
           "Content-Length: " + std::to_string(kInitialize.size()) + "\r\nConnection: close\r\n\r\n" + kInitialize;
  }
  // Status line and body of a raw exchange.
  std::string answer(const std::string& request) const {
    RawStream stream(s.port(), request);
    stream.read_to_end();
    const auto& text = stream.received();
    const auto status = text.substr(9, 3);
    if (status == "200") return "200";
    return status + " " + text.substr(text.find("\r\n\r\n") + 4);
  }
};

TEST(McpServeMcp, HostAndOriginChecks) {
  // A public name with a port of its own: that port is required.
  Mcp m(Mcp::Env{{"MARROW_PUBLIC_BASE_URL", "http://MCP.example.test:8443"}});
  struct Case {
    std::string host, extra, expected;
  };
  const std::vector<Case> cases = {
      {"localhost", "", "200"},
      {"localhost:1", "", "200"},
      {"LocalHost:8080", "", "200"},
      {"127.0.0.1:9", "", "200"},
      {"[::1]:8080", "", "200"},
      {"[::1]", "", "200"},
      {"mcp.example.test:8443", "", "200"},
      {"Mcp.Example.TEST:8443", "", "200"},
      {"mcp.example.test", "", "403 Forbidden: Host header is not allowed"},
      {"mcp.example.test:9443", "", "403 Forbidden: Host header is not allowed"},
      {"evil.example.com", "", "403 Forbidden: Host header is not allowed"},
      {"[::2]:80", "", "403 Forbidden: Host header is not allowed"},
      {"", "", "400 Bad Request: missing Host header"},
      {"localhost:http", "", "400 Bad Request: Invalid Host header"},
      {"local\x80host", "", "400 Bad Request: Invalid Host header encoding"},
      {"localhost", "Origin: http://mcp.example.test:8443\r\n", "200"},
      {"localhost", "Origin: HTTP://MCP.EXAMPLE.TEST:8443\r\n", "200"},
      {"localhost", "Origin: http://mcp.example.test\r\n", "403 Forbidden: Origin header is not allowed"},
      {"localhost", "Origin: http://localhost:8443\r\n", "403 Forbidden: Origin header is not allowed"},
      {"localhost", "Origin: https://evil.example.com\r\n", "403 Forbidden: Origin header is not allowed"},
      {"localhost", "Origin: null\r\n", "400 Bad Request: Invalid Origin header"},
      {"localhost", "Origin: http://h\x80st\r\n", "400 Bad Request: Invalid Origin header encoding"},
  };
  for (const auto& c : cases) EXPECT_EQ(m.answer(m.raw_initialize(c.host, c.extra)), c.expected) << c.host << c.extra;

  // Without a token the bearer check answers first.
  const auto refused = m.answer("POST /mcp HTTP/1.1\r\nHost: evil.example.com\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(refused.starts_with("401")) << refused;
}

TEST(McpServeMcp, APublicNameOnTheDefaultPortAcceptsAnyPort) {
  Mcp m(Mcp::Env{{"MARROW_PUBLIC_BASE_URL", "https://mcp.example.test"}});
  EXPECT_EQ(m.answer(m.raw_initialize("mcp.example.test")), "200");
  EXPECT_EQ(m.answer(m.raw_initialize("mcp.example.test:12345")), "200");
  EXPECT_EQ(m.answer(m.raw_initialize("other.example.test")), "403 Forbidden: Host header is not allowed");
}

TEST(McpServeMcp, SessionsAndTheirErrors) {
  Mcp m;
  auto h = m.headers(m.ann_token);
  h[0].second = "application/json";
  auto not_acceptable = m.c.send("POST", "/mcp", kInitialize, h);
  EXPECT_EQ(not_acceptable.status, 406);
  EXPECT_EQ(not_acceptable.body, "Not Acceptable: Client must accept both application/json and text/event-stream");

  auto init = m.post(kInitialize, m.ann_token);
  ASSERT_EQ(init.status, 200);
  EXPECT_EQ(init.content_type, "text/event-stream");
  EXPECT_TRUE(init.body.starts_with("id: ")) << init.body;
  EXPECT_NE(init.body.find("retry: 3000\n"), std::string::npos);
  const Json result = first_message(init.body)["result"];
  EXPECT_EQ(result["serverInfo"]["name"], "marrow");
  EXPECT_EQ(result["protocolVersion"], "2025-11-25");
  const std::string session = init.header("Mcp-Session-Id");
  ASSERT_FALSE(session.empty());

  const auto notified = m.post(kInitialized, m.ann_token, session);
  EXPECT_EQ(notified.status, 202);
  EXPECT_EQ(notified.body, "");

  const std::string list = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
  auto no_session = m.post(list, m.ann_token);
  EXPECT_EQ(no_session.status, 400);
  EXPECT_EQ(no_session.body, "Bad Request: Session ID is required");
  auto unknown = m.post(list, m.ann_token, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "Not Found: Session not found");
  auto other = m.c.send("PUT", "/mcp", "{}", m.headers(m.ann_token, session));
  EXPECT_EQ(other.status, 405);
  EXPECT_EQ(other.body, "Method Not Allowed");

  // Bound to the account that opened it: another account's token gets 404.
  auto foreign = m.post(list, m.bob_token, session);
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(foreign.body, "Not Found: Session not found");
  EXPECT_EQ(m.c.send("DELETE", "/mcp", {}, m.headers(m.bob_token, session)).status, 404);

  auto tools = m.post(list, m.ann_token, session);
  EXPECT_EQ(first_message(tools.body)["result"]["tools"].size(), 45u);

  // The session's own stream stays open until the session ends.
  RawStream get(m.s.port(), "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + m.ann_token +
                                "\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + session + "\r\n\r\n");
  ASSERT_TRUE(get.read_until("retry: 3000\ndata:\n\n")) << get.received();
  EXPECT_NE(get.received().find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_EQ(m.c.send("DELETE", "/mcp", {}, m.headers(m.ann_token, session)).status, 200);
  EXPECT_TRUE(get.read_until("\r\n0\r\n\r\n")) << get.received();  // the last chunk
  EXPECT_EQ(m.post(list, m.ann_token, session).status, 404);
}

TEST(McpServeMcp, TheLogAtEveryLevelHoldsNoSecret) {
  Mcp m(Mcp::Env{{"VORN_LOG", "trace"}, {"NO_COLOR", "1"}});
  // The consent form's GET carries its nonce; an authorization code or a
  // token may come in a query too.
  const std::string target =
      "/authorize?response_type=code&consent_nonce=NONCE-XYZ&state=state-kept&code=CODE-XYZ&access%5Ftoken=TOKEN-XYZ";
  m.c.get(target);
  const std::string session = m.open_session(m.ann_token);
  EXPECT_EQ(m.c.send("DELETE", "/mcp", {}, m.headers(m.ann_token, session)).status, 200);

  m.s.process->signal(SIGINT);
  const auto logs = m.s.process->wait(std::chrono::seconds(20)).err;
  for (const std::string& secret :
       {std::string("NONCE-XYZ"), std::string("CODE-XYZ"), std::string("TOKEN-XYZ"), session})
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret << "\n" << logs;
  // Still a log to read: the path, the harmless parameters, the method, the
  // status and the time, and the session under a digest stable across lines.
  EXPECT_NE(logs.find("/authorize?response_type=code&consent_nonce=[redacted]&state=state-kept&code=[redacted]&"
                      "access%5Ftoken=[redacted]"),
            std::string::npos)
      << logs;
  EXPECT_NE(logs.find("GET"), std::string::npos);
  EXPECT_NE(logs.find("status"), std::string::npos);
  EXPECT_NE(logs.find("latency_ms"), std::string::npos);
  EXPECT_NE(logs.find("closed MCP session " + gantry::crypto::sha256_hex(session).substr(0, 8)), std::string::npos)
      << logs;
}

TEST(McpServeMcp, BodiesOverFourMebibytesAreRefused) {
  Mcp m;
  const std::string session = m.open_session(m.ann_token);
  std::string big = R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{"pad":")";
  big += std::string(4 * 1024 * 1024 + 1 - big.size() - 3, 'x') + "\"}}";
  ASSERT_EQ(big.size(), 4u * 1024 * 1024 + 1);
  auto refused = m.post(big, m.ann_token, session);
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, "Failed to buffer the request body: length limit exceeded");
  RawClient again(m.s.port());
  big.erase(big.size() - 4, 1);  // exactly the limit is served
  auto served = again.send("POST", "/mcp", big, m.headers(m.ann_token, session));
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(first_message(served.body)["id"], 3);
}

TEST(McpServeMcp, ToolCallsUseTheCallersOwnInstance) {
  Mcp m;
  const std::string ann = m.open_session(m.ann_token), bob = m.open_session(m.bob_token);
  auto missing = first_message(m.post(tool_call(5, "get_server_version"), m.ann_token, ann).body);
  EXPECT_EQ(missing["error"]["code"], -32600);
  EXPECT_EQ(missing["error"]["message"],
            "This account has no YouTrack instance yet, so there is nothing to call. Add one (base URL + permanent "
            "token) at http://localhost:" + std::to_string(m.s.port()) + "/instance, then try again.");

  FakeYouTrack ann_yt, bob_yt;
  ann_yt.require_token("perm:ann");
  bob_yt.require_token("perm:bob");
  ann_yt.on_json("GET", "/api/config", {{"version", "2026.1"}, {"build", "111"}, {"$type", "ApplicationConfig"}});
  bob_yt.on_json("GET", "/api/config", {{"version", "2025.3"}, {"build", "222"}, {"$type", "ApplicationConfig"}});
  m.store_instance(m.ann, ann_yt.base_url(), "perm:ann");
  m.store_instance(m.bob, bob_yt.base_url() + "/", "perm:bob");

  auto text_of = [](const std::string& stream) {
    return first_message(stream)["result"]["content"][0]["text"].get<std::string>();
  };
  EXPECT_NE(text_of(m.post(tool_call(6, "get_server_version"), m.ann_token, ann).body).find("111"), std::string::npos);
  EXPECT_NE(text_of(m.post(tool_call(7, "get_server_version"), m.bob_token, bob).body).find("222"), std::string::npos);
  ASSERT_EQ(ann_yt.requests().size(), 1u);
  EXPECT_EQ(ann_yt.requests()[0].header("Authorization"), "Bearer perm:ann");
  ASSERT_EQ(bob_yt.requests().size(), 1u);
  EXPECT_EQ(bob_yt.requests()[0].target, "/api/config?fields=version,build");

  // A new token, then another instance, then none: each call follows the
  // stored row at once.
  ann_yt.require_token("perm:ann-2");
  m.store_instance(m.ann, ann_yt.base_url(), "perm:ann-2");
  EXPECT_NE(text_of(m.post(tool_call(8, "get_server_version"), m.ann_token, ann).body).find("111"), std::string::npos);
  ASSERT_EQ(ann_yt.requests().size(), 2u);
  EXPECT_EQ(ann_yt.requests()[1].header("Authorization"), "Bearer perm:ann-2");
  m.store_instance(m.ann, bob_yt.base_url(), "perm:bob");
  EXPECT_NE(text_of(m.post(tool_call(9, "get_server_version"), m.ann_token, ann).body).find("222"), std::string::npos);
  gantry::instances::delete_youtrack_instance(m.pool, m.ann);
  EXPECT_EQ(first_message(m.post(tool_call(10, "get_server_version"), m.ann_token, ann).body)["error"]["code"], -32600);
  EXPECT_EQ(ann_yt.requests().size(), 2u);
}

TEST(McpServeMcp, APasswordChangeEndsTheAccountsStreamsAndCallsAtOnce) {
  Mcp m;
  const std::string password = "correct horse battery", fresh = "a brand new passphrase";
  auto up = vorn::testing::post_form(
      m.c, "/signup", vorn::testing::form({{"email", "cy@example.com"}, {"password", password}, {"password_confirm", password}}));
  ASSERT_EQ(up.status, 302) << up.body;
  const std::int64_t cy = gantry::db::get_account_by_email(m.pool, "cy@example.com")->id;
  const std::string token = "cy-access-token";
  gantry::db::insert_access_token(m.pool, gantry::crypto::sha256_hex(token), "client-a", cy, std::nullopt,
                                  gantry::db::now_unix() + 3600);
  FakeYouTrack yt;
  std::atomic<bool> release{false};
  yt.on_handler("GET", "/api/config", [&](const auto&) {
    for (int i = 0; i < 400 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return vorn::testing::Response::json({{"version", "2026.1"}, {"build", "111"}, {"$type", "ApplicationConfig"}});
  });
  const struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  } released{release};
  m.store_instance(cy, yt.base_url(), "perm:cy");
  const std::string session = m.open_session(token);
  RawStream get(m.s.port(), "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token +
                                "\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + session + "\r\n\r\n");
  ASSERT_TRUE(get.read_until("retry: 3000\ndata:\n\n")) << get.received();
  auto call = m.post_apart(tool_call(5, "get_server_version"), token, session);
  for (int i = 0; i < 400 && yt.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(yt.requests().size(), 1u);

  auto changed = vorn::testing::post_form(
      m.c, "/account/password",
      vorn::testing::form({{"current_password", password}, {"new_password", fresh}, {"new_password_confirm", fresh}}),
      {{"Cookie", vorn::testing::cookie_set_by(up)}});
  ASSERT_EQ(changed.status, 200) << changed.body;
  // Ended now, while YouTrack still holds the call's request.
  EXPECT_TRUE(get.read_until("\r\n0\r\n\r\n", std::chrono::seconds(5))) << get.received();
  EXPECT_TRUE(call->read_to_end(std::chrono::seconds(5))) << call->received();
  release = true;
  EXPECT_EQ(call->received().find("111"), std::string::npos) << call->received();
  EXPECT_EQ(m.post(kInitialized, token, session).status, 401);
}

TEST(McpServeMcp, CtrlCWithAnOpenStreamEndsPromptly) {
  Mcp m;
  const std::string session = m.open_session(m.ann_token);
  RawStream get(m.s.port(), "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + m.ann_token +
                                "\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + session + "\r\n\r\n");
  ASSERT_TRUE(get.read_until("retry: 3000\ndata:\n\n"));
  m.s.process->signal(SIGINT);
  // Well before the 10 s drain deadline would cut the stream.
  const auto result = m.s.process->wait(std::chrono::seconds(5));
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(get.read_to_end(std::chrono::seconds(1)));
  EXPECT_EQ(result.err.find("drain deadline passed"), std::string::npos) << result.err;
}

TEST(McpServeMcp, AnAccountWhoseYouTrackNeverAnswersHoldsUpNoOtherAccount) {
  Mcp m;
  FakeYouTrack dead, alive;
  dead.on_handler("GET", "/api/config", [](const auto&) { return vorn::testing::no_answer(); });
  alive.on_json("GET", "/api/config", {{"version", "2026.1"}, {"build", "111"}, {"$type", "ApplicationConfig"}});
  m.store_instance(m.bob, alive.base_url(), "perm:bob");
  const std::string bob = m.open_session(m.bob_token);

  // More calls stalled than any pool of workers has threads (at most 64),
  // from five accounts, each within its bound of calls under way.
  constexpr int kAccounts = 5, kCallsEach = 16;
  std::vector<std::unique_ptr<RawStream>> stalled;
  std::vector<int> ids;
  for (int a = 0; a < kAccounts; ++a) {
    const std::string token = "stalled-token-" + std::to_string(a);
    m.store_instance(m.add_account("stalled" + std::to_string(a) + "@example.com", token), dead.base_url(), "perm:x");
    const std::string session = m.open_session(token);
    for (int i = 0; i < kCallsEach; ++i) {
      ids.push_back(1000 + a * 100 + i);
      stalled.push_back(m.post_apart(tool_call(ids.back(), "get_server_version"), token, session));
    }
  }
  const auto total = static_cast<std::size_t>(kAccounts * kCallsEach);
  for (int i = 0; i < 1200 && dead.requests().size() < total; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(dead.requests().size(), total);

  auto answer = first_message(m.post(tool_call(7, "get_server_version"), m.bob_token, bob).body);
  EXPECT_NE(answer["result"]["content"][0]["text"].get<std::string>().find("111"), std::string::npos) << answer;
  // Answered before the first stalled request timed out and was retried,
  // so it waited behind none of them.
  EXPECT_EQ(dead.requests().size(), total);

  // Each stalled call answered once, with the transport failure, after its
  // three attempts.
  for (std::size_t i = 0; i < stalled.size(); ++i) {
    ASSERT_TRUE(stalled[i]->read_to_end(std::chrono::seconds(120))) << ids[i];
    const std::string& text = stalled[i]->received();
    EXPECT_NE(text.find("data: {"), std::string::npos) << text;
    EXPECT_EQ(text.find("data: {"), text.rfind("data: {")) << text;
    const Json failed = first_message(text);
    EXPECT_EQ(failed["id"], ids[i]);
    EXPECT_EQ(failed["error"]["code"], -32603);
    const std::string message = failed["error"]["message"].get<std::string>();
    EXPECT_TRUE(message.starts_with("transport error to " + dead.base_url() + "/api/config?fields=version,build: "))
        << message;
    EXPECT_NE(message.find("timed out"), std::string::npos) << message;
  }
  EXPECT_EQ(dead.requests().size(), 3 * total);
}

// A call against a YouTrack that never answers, cancelled by its client or
// ended with its session: the call stops waiting at once (well before the
// 10 s of its first attempt), is not retried, gets no answer, and gives
// back its connections.
TEST(McpServeMcp, ACancelledCallStopsWaitingOnYouTrackAndGetsNoAnswer) {
  for (const bool by_delete : {false, true}) {
    SCOPED_TRACE(by_delete ? "session deleted" : "call cancelled");
    Mcp m;
    FakeYouTrack dead;
    dead.on_handler("GET", "/api/config", [](const auto&) { return vorn::testing::no_answer(); });
    m.store_instance(m.ann, dead.base_url(), "perm:ann");
    const std::string session = m.open_session(m.ann_token);
    auto running = m.post_apart(tool_call(5, "get_server_version"), m.ann_token, session);
    for (int i = 0; i < 200 && dead.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(dead.requests().size(), 1u);
    if (by_delete) {
      EXPECT_EQ(m.c.send("DELETE", "/mcp", {}, m.headers(m.ann_token, session)).status, 200);
    } else {
      const auto cancelled =
          m.post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5,"reason":"no longer needed"}})",
                 m.ann_token, session);
      EXPECT_EQ(cancelled.status, 202);
    }
    EXPECT_TRUE(running->read_to_end(std::chrono::seconds(5))) << running->received();
    EXPECT_EQ(running->received().find("data: {"), std::string::npos) << running->received();
    // The fake YouTrack's connection is closed, not kept waiting.
    bool closed = false;
    for (int i = 0; i < 50 && !closed; ++i) {
      closed = established_at(dead.port()) == 0;
      if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(closed) << established_at(dead.port());
    EXPECT_EQ(dead.requests().size(), 1u);
  }
}

// A client that only leaves has not cancelled: its call goes on, and the
// answer waits for it to resume the stream.
TEST(McpServeMcp, ACallWhoseClientOnlyLeftIsAnsweredOnResumption) {
  Mcp m;
  FakeYouTrack slow;
  auto answer = vorn::testing::Response::json({{"version", "2026.1"}, {"build", "111"}, {"$type", "ApplicationConfig"}});
  answer.delay = std::chrono::milliseconds(1500);
  slow.on("GET", "/api/config", answer);
  m.store_instance(m.ann, slow.base_url(), "perm:ann");
  const std::string session = m.open_session(m.ann_token);
  std::string last_event;
  {
    auto left = m.post_apart(tool_call(5, "get_server_version"), m.ann_token, session);
    ASSERT_TRUE(left->read_until("retry: 3000\ndata:\n\n")) << left->received();
    const std::string& text = left->received();
    const auto at = text.find("id: ") + 4;
    last_event = text.substr(at, text.find('\n', at) - at);
    for (int i = 0; i < 200 && slow.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(slow.requests().size(), 1u);
  }
  RawStream resumed(m.s.port(), "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + m.ann_token +
                                    "\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + session +
                                    "\r\nLast-Event-ID: " + last_event + "\r\n\r\n");
  ASSERT_TRUE(resumed.read_until(R"("isError":false}})")) << resumed.received();
  const Json reply = first_message(resumed.received());
  EXPECT_EQ(reply["id"], 5) << reply;
  EXPECT_NE(reply["result"]["content"][0]["text"].get<std::string>().find("111"), std::string::npos) << reply;
  EXPECT_EQ(slow.requests().size(), 1u);
}

TEST(McpServeMcp, AStreamWhoseClientHasGoneIsFreedAtOnce) {
  Mcp m;
  const std::string session = m.open_session(m.ann_token);
  const pid_t pid = m.s.process->pid();
  // Bytes after the request (a client's stray CRLF) do not hide the close behind them.
  for (const std::string after : {"", "\r\n", "\r\nGET /healthz HTTP/1.1\r\n"}) {
    int with_stream;
    {
      RawStream get(m.s.port(), "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + m.ann_token +
                                    "\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + session + "\r\n\r\n");
      ASSERT_TRUE(get.read_until("retry: 3000\ndata:\n\n")) << get.received();
      if (!after.empty()) {
        ASSERT_TRUE(get.send(after));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // read apart from the close
      }
      with_stream = open_sockets(pid);
    }
    // Well before the keep-alive, 15 s after the stream began.
    bool freed = false;
    for (int i = 0; i < 50 && !freed; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      freed = open_sockets(pid) < with_stream;
    }
    EXPECT_TRUE(freed) << testing::PrintToString(after);
  }
  // The session itself stays, and its stream can be opened again.
  RawStream again(m.s.port(), "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + m.ann_token +
                                  "\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + session + "\r\n\r\n");
  EXPECT_TRUE(again.read_until("retry: 3000\ndata:\n\n")) << again.received();
}

// Waits until `expected` of the calls are answered, each with a refusal,
// and returns how many were.
int refusals(std::vector<std::unique_ptr<RawStream>>& calls, int expected) {
  std::vector<bool> answered(calls.size(), false);
  int refused = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (refused < expected && std::chrono::steady_clock::now() < until) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (answered[i] || !calls[i]->read_to_end(std::chrono::milliseconds(5))) continue;
      answered[i] = true;
      // An event stream, or a plain JSON body when the service as a whole
      // refuses (while refused calls crowd in).
      const std::string& text = calls[i]->received();
      Json reply = first_message(text);
      if (reply.is_null() && text.find("\r\n\r\n") != std::string::npos)
        reply = Json::parse(text.substr(text.find("\r\n\r\n") + 4), nullptr, false);
      ++refused;
      if (!reply.is_object() || !reply.contains("error")) {
        ADD_FAILURE() << text;
        continue;
      }
      EXPECT_EQ(reply["error"]["code"], -32000) << text;
      const std::string message = reply["error"].value("message", "");
      EXPECT_TRUE(message == "Too many tool calls are under way or waiting for this account; try again once some have "
                             "finished" ||
                  message == "Too many calls are under way or waiting on this service; try again once some have finished")
          << text;
    }
  }
  return refused;
}

// The connection places at a limit of 1024 descriptors are 136; an account
// holds an eighth of them: 8 calls under way, 5 waiting, 4 GET streams.
constexpr int kRunningShare = 8, kHeldCalls = 13, kStreamShare = 4;

// Raises this process's own limit so that the test can hold its connections.
bool enough_descriptors() {
  rlimit mine{};
  getrlimit(RLIMIT_NOFILE, &mine);
  if (mine.rlim_max < 2048) return false;
  if (mine.rlim_cur < 2048) {
    mine.rlim_cur = 2048;
    setrlimit(RLIMIT_NOFILE, &mine);
  }
  return true;
}

// The probe answers, and bob (whose YouTrack answers "111") gets his call's
// result, both promptly.
void others_are_served(Mcp& m) {
  RawStream probe(m.s.port(), "GET /healthz HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_TRUE(probe.read_until("\r\n\r\nok", std::chrono::seconds(10))) << probe.received();
  RawClient other(m.s.port());
  auto init = other.send("POST", "/mcp", kInitialize, m.headers(m.bob_token));
  ASSERT_EQ(init.status, 200) << init.body;
  const std::string bob = init.header("Mcp-Session-Id");
  const auto answer = other.send("POST", "/mcp", tool_call(7, "get_server_version"), m.headers(m.bob_token, bob));
  EXPECT_NE(answer.body.find(R"("result":{"content":[{"type":"text","text":")"), std::string::npos) << answer.body;
  EXPECT_NE(answer.body.find("111"), std::string::npos) << answer.body;
}

TEST(McpServeMcp, AnAccountPastItsShareIsAnsweredAtOnceAndCannotTakeTheConnections) {
  // More calls than the service has connection places at a limit of 1024
  // descriptors, each on its own connection; the test holds them all.
  constexpr int kCalls = 800;
  if (!enough_descriptors()) GTEST_SKIP() << "needs 2048 descriptors";
  Mcp m({}, std::make_pair(1024ul, 1024ul));
  FakeYouTrack dead, alive;
  dead.on_handler("GET", "/api/config", [](const auto&) { return vorn::testing::no_answer(); });
  alive.on_json("GET", "/api/config", {{"version", "2026.1"}, {"build", "111"}, {"$type", "ApplicationConfig"}});
  m.store_instance(m.ann, dead.base_url(), "perm:ann");
  m.store_instance(m.bob, alive.base_url(), "perm:bob");
  const std::string ann = m.open_session(m.ann_token);

  std::vector<std::unique_ptr<RawStream>> calls;
  for (int i = 0; i < kCalls; ++i) calls.push_back(m.post_apart(tool_call(100 + i, "get_server_version"), m.ann_token, ann));
  // The account's share of calls under way and waiting is held; every other
  // call is answered at once with the refusal, and its connection closed.
  EXPECT_EQ(refusals(calls, kCalls - kHeldCalls), kCalls - kHeldCalls);
  for (int i = 0; i < 1200 && dead.requests().size() < kRunningShare; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(dead.requests().size(), std::size_t{kRunningShare});

  // Another client and another account are served meanwhile.
  others_are_served(m);
  m.s.process->signal(SIGINT);
  EXPECT_FALSE(m.s.process->wait(std::chrono::seconds(60)).timed_out);
}

TEST(McpServeMcp, TwoAccountsAtTheirFullSharesLeaveTheProbeAndOtherAccountsRoom) {
  // Each hostile account asks for more calls and streams than the whole
  // share a fixed figure once gave it.
  constexpr int kCalls = 100, kStreams = 6;
  if (!enough_descriptors()) GTEST_SKIP() << "needs 2048 descriptors";
  Mcp m({}, std::make_pair(1024ul, 1024ul));
  FakeYouTrack dead, alive;
  dead.on_handler("GET", "/api/config", [](const auto&) { return vorn::testing::no_answer(); });
  alive.on_json("GET", "/api/config", {{"version", "2026.1"}, {"build", "111"}, {"$type", "ApplicationConfig"}});
  const std::string cid_token = "cid-access-token";
  const auto cid = m.add_account("cid@example.com", cid_token);
  m.store_instance(m.ann, dead.base_url(), "perm:ann");
  m.store_instance(cid, dead.base_url(), "perm:cid");
  m.store_instance(m.bob, alive.base_url(), "perm:bob");

  std::vector<std::unique_ptr<RawStream>> held;
  for (const std::string& token : {m.ann_token, cid_token}) {
    int opened = 0, refused = 0;
    for (int i = 0; i < kStreams; ++i) {
      const std::string session = m.open_session(token);
      auto stream = std::make_unique<RawStream>(
          m.s.port(), "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token +
                          "\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + session + "\r\n\r\n");
      ASSERT_TRUE(stream->read_until("\r\n\r\n", std::chrono::seconds(30))) << stream->received();
      if (stream->received().starts_with("HTTP/1.1 200")) ++opened;
      if (stream->received().starts_with("HTTP/1.1 429")) ++refused;
      held.push_back(std::move(stream));
    }
    EXPECT_EQ(opened, kStreamShare) << token;
    EXPECT_EQ(refused, kStreams - kStreamShare) << token;
    const std::string session = m.open_session(token);
    std::vector<std::unique_ptr<RawStream>> calls;
    for (int i = 0; i < kCalls; ++i) calls.push_back(m.post_apart(tool_call(100 + i, "get_server_version"), token, session));
    EXPECT_EQ(refusals(calls, kCalls - kHeldCalls), kCalls - kHeldCalls) << token;
    for (auto& call : calls) held.push_back(std::move(call));
  }

  // The probe and a third account find room at once.
  others_are_served(m);
  for (int i = 0; i < 1200 && dead.requests().size() < 2 * kRunningShare; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(dead.requests().size(), std::size_t{2 * kRunningShare});
  m.s.process->signal(SIGINT);
  EXPECT_FALSE(m.s.process->wait(std::chrono::seconds(60)).timed_out);
}

TEST(McpServeMcp, QueuedCallsOfClientsThatSentAStrayLineAndLeftAreTakenBack) {
  Mcp m({}, std::make_pair(1024ul, 1024ul));
  // The calls that fill the account's running share take a while; any later one is answered at once.
  std::atomic<int> seen{0};
  FakeYouTrack youtrack;
  youtrack.on_handler("GET", "/api/config", [&seen](const auto&) {
    auto answer = vorn::testing::Response::json({{"version", "2026.1"}, {"build", "111"}, {"$type", "ApplicationConfig"}});
    if (++seen <= kRunningShare) answer.delay = std::chrono::seconds(5);
    return answer;
  });
  m.store_instance(m.ann, youtrack.base_url(), "perm:ann");
  const std::string session = m.open_session(m.ann_token);
  std::vector<std::unique_ptr<RawStream>> held;
  for (int i = 0; i < kHeldCalls; ++i)
    held.push_back(m.post_apart(tool_call(100 + i, "get_server_version"), m.ann_token, session));
  for (int i = 0; i < 400 && youtrack.requests().size() < kRunningShare; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(youtrack.requests().size(), std::size_t{kRunningShare});
  std::vector<std::unique_ptr<RawStream>> over;
  over.push_back(m.post_apart(tool_call(200, "get_server_version"), m.ann_token, session));
  ASSERT_EQ(refusals(over, 1), 1);  // the share is full

  // A stray line behind each request, once its call is under way or waiting, then the close.
  for (auto& call : held) ASSERT_TRUE(call->send("\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  held.clear();
  // The waiting calls are taken back at once: this one waits in their place
  // and is served once a running call ends.
  auto call = m.post_apart(tool_call(300, "get_server_version"), m.ann_token, session);
  ASSERT_TRUE(call->read_to_end(std::chrono::seconds(60))) << call->received();
  const Json answer = first_message(call->received());
  EXPECT_EQ(answer["id"], 300) << call->received();
  ASSERT_TRUE(answer.contains("result")) << call->received();
  EXPECT_NE(answer["result"].dump().find("111"), std::string::npos) << call->received();
}

}  // namespace
