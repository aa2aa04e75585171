// The streamable HTTP transport on a real server in process, with short
// session times: what the handler sees, the session's end by time-out,
// resumption of a broken stream and its bounds, the owner binding and what
// one owner may hold.
#include "platform/mcp/http.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/http/server.hpp"
#include "raw_client.hpp"
#include "raw_stream.hpp"

namespace mcp = platform::mcp;
namespace http = platform::http;
using vorn::testing::RawClient;
using vorn::testing::RawReply;
using vorn::testing::RawStream;

namespace {

struct Caller {
  std::string name;
};

// "echo" answers with what reached it; "wait" answers once released.
class Handler final : public mcp::ServerHandler {
 public:
  mcp::ServerInfo get_info() override { return {.server_info = {"http-test", "1"}}; }
  std::expected<mcp::CallToolResult, mcp::ErrorObject> call_tool(const mcp::CallToolRequest& request,
                                                                 const mcp::RequestContext& context) override {
    if (request.name == "wait") {
      ++waiting;
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return released; });
      return mcp::CallToolResult::text("released");
    }
    if (request.name == "big") {
      auto result = mcp::CallToolResult::text(std::string(big_size, 'x'));
      ++big_built;
      return result;
    }
    const auto* parts = context.extensions.get<mcp::HttpRequestParts>();
    const Caller* caller = parts ? parts->extensions.get<Caller>() : nullptr;
    return mcp::CallToolResult::text(parts ? parts->method + " " + parts->target + " " + (caller ? caller->name : "-")
                                           : "no parts");
  }
  std::atomic<int> waiting{0};
  std::size_t big_size = 8 << 20;  // what "big" answers, in bytes of text
  std::atomic<int> big_built{0};

  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
};

struct Served {
  explicit Served(mcp::HttpSessionSettings settings = {},
                  std::chrono::milliseconds sse_keep_alive = std::chrono::seconds(15),
                  const std::function<void(mcp::HttpTransportConfig&)>& adjust = {}) {
    mcp::HttpTransportConfig config;
    config.session = settings;
    config.sse_keep_alive = sse_keep_alive;
    if (adjust) adjust(config);
    config.owner = [](const http::Request& r) { return std::string(r.headers.get("X-Owner").value_or("")); };
    service.emplace([this] { return handler; }, config);
    http::Router router;
    router.mount("/mcp", service->handler());
    // Stands in for an authentication layer in front of the endpoint.
    router.layer([](http::Request& r, const http::Handler& next) -> http::Task<http::Response> {
      r.extensions.insert(Caller{std::string(r.headers.get("X-Owner").value_or("nobody"))});
      co_return co_await next(r);
    });
    server.emplace("127.0.0.1:0", std::move(router));
    running = std::async(std::launch::async, [this] { server->run(); });
  }
  ~Served() {
    handler->release();
    server->stop();
    running.get();
  }
  std::uint16_t port() const { return server->port(); }

  std::shared_ptr<Handler> handler = std::make_shared<Handler>();

  // Waits a while for a "wait" call to be under way; how many are.
  int calls_waiting() const {
    for (int i = 0; i < 1000 && handler->waiting == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return handler->waiting;
  }
  std::optional<mcp::StreamableHttpService> service;
  std::optional<http::Server> server;
  std::future<void> running;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

HeaderList mcp_headers(const std::string& session = {}, const std::string& owner = "ann") {
  HeaderList h{{"Accept", "application/json, text/event-stream"}, {"Content-Type", "application/json"},
               {"X-Owner", owner}};
  if (!session.empty()) h.emplace_back("Mcp-Session-Id", session);
  return h;
}

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

std::string call(int id, const std::string& tool) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"("}})";
}

std::string open_session(RawClient& client, const std::string& owner = "ann") {
  auto reply = client.send("POST", "/mcp", kInitialize, mcp_headers({}, owner));
  EXPECT_EQ(reply.status, 200) << reply.body;
  auto notified =
      client.send("POST", "/mcp", R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                  mcp_headers(reply.header("Mcp-Session-Id"), owner));
  EXPECT_EQ(notified.status, 202);
  return reply.header("Mcp-Session-Id");
}

// Waits, without touching it, until the session has ended; the session
// times are a few hundred ms.
bool gone_within_seconds(Served& s, RawClient& client, const std::string& session, const std::string& body) {
  for (int i = 0; i < 200 && s.service->session_count() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return client.send("POST", "/mcp", body, mcp_headers(session)).status == 404;
}

TEST(StreamableHttp, AnswersAsAnEventStreamWithTheRequestPartsReachingTheHandler) {
  Served s;
  RawClient client(s.port());
  auto init = client.send("POST", "/mcp", kInitialize, mcp_headers());
  ASSERT_EQ(init.status, 200);
  EXPECT_EQ(init.content_type, "text/event-stream");
  EXPECT_EQ(init.header("Cache-Control"), "no-cache");
  const std::string session = init.header("Mcp-Session-Id");
  EXPECT_EQ(session.size(), 32u);
  EXPECT_TRUE(init.body.starts_with("id: 1/0\nretry: 3000\ndata:\n\nid: 1/1\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,"))
      << init.body;

  auto echo = client.send("POST", "/mcp?x=1", call(2, "echo"), mcp_headers(session));
  EXPECT_EQ(echo.header("Mcp-Session-Id"), "");
  EXPECT_NE(echo.body.find(R"("text":"POST /mcp?x=1 ann")"), std::string::npos) << echo.body;
  EXPECT_TRUE(echo.body.starts_with("id: 2/0\n")) << echo.body;
  EXPECT_EQ(s.service->session_count(), 1u);

  EXPECT_EQ(client.send("DELETE", "/mcp", {}, mcp_headers(session)).status, 200);
  EXPECT_EQ(client.send("POST", "/mcp", call(3, "echo"), mcp_headers(session)).body, "Not Found: Session not found");
  EXPECT_EQ(s.service->session_count(), 0u);
}

TEST(StreamableHttp, SessionsEndAfterTheirIdleAndInitializeTimes) {
  Served s({.keep_alive = std::chrono::milliseconds(300), .init_timeout = std::chrono::milliseconds(200)});
  RawClient client(s.port());
  // Used, then left alone: gone once idle for the keep-alive time.
  const std::string idle = open_session(client);
  EXPECT_TRUE(gone_within_seconds(s, client, idle, R"({"jsonrpc":"2.0","id":9,"method":"ping"})"));

  // An initialize the session refused leaves it waiting for another one,
  // but only for the initialize time.
  auto refused = client.send("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})",
                             mcp_headers());
  EXPECT_NE(refused.body.find("-32602"), std::string::npos) << refused.body;
  EXPECT_TRUE(gone_within_seconds(s, client, refused.header("Mcp-Session-Id"), kInitialize));
}

TEST(StreamableHttp, ABrokenStreamResumesFromTheLastEventId) {
  Served s;
  RawClient client(s.port());
  const std::string session = open_session(client);
  const std::string body = call(2, "wait");
  {
    RawStream post(s.port(), "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: application/json, text/event-stream\r\n"
                             "Content-Type: application/json\r\nX-Owner: ann\r\nMcp-Session-Id: " +
                                 session + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(post.read_until("id: 2/0\n")) << post.received();
    // Under way, not queued: a queued call whose reader leaves is withdrawn.
    ASSERT_EQ(s.calls_waiting(), 1);
  }  // the client drops the connection before the answer
  s.handler->release();
  auto resumed = client.send("GET", "/mcp", {},
                             {{"Accept", "text/event-stream"}, {"X-Owner", "ann"}, {"Mcp-Session-Id", session},
                              {"Last-Event-ID", "2/0"}});
  EXPECT_EQ(resumed.status, 200);
  EXPECT_NE(resumed.body.find("id: 2/1\ndata: {\"jsonrpc\":\"2.0\",\"id\":2,\"result\""), std::string::npos)
      << resumed.body;
  EXPECT_NE(resumed.body.find("released"), std::string::npos);
  // Replayed from the cursor on: nothing before it again.
  auto again = client.send("GET", "/mcp", {},
                           {{"Accept", "text/event-stream"}, {"X-Owner", "ann"}, {"Mcp-Session-Id", session},
                            {"Last-Event-ID", "2/1"}});
  EXPECT_EQ(again.body, "id: 2/1\nretry: 3000\ndata:\n\n");
}

TEST(StreamableHttp, ASessionAnswersOnlyItsOwner) {
  Served s;
  RawClient client(s.port());
  const std::string session = open_session(client, "ann");
  auto other = client.send("POST", "/mcp", call(2, "echo"), mcp_headers(session, "bob"));
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.body, "Not Found: Session not found");
  EXPECT_EQ(client.send("DELETE", "/mcp", {}, mcp_headers(session, "bob")).status, 404);
  EXPECT_EQ(client.send("POST", "/mcp", call(3, "echo"), mcp_headers(session, "ann")).status, 200);
}

TEST(StreamableHttp, TheServerStopEndsOpenStreams) {
  Served s({}, std::chrono::milliseconds(50));
  RawClient client(s.port());
  const std::string session = open_session(client);
  RawStream get(s.port(), "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: text/event-stream\r\nX-Owner: ann\r\n"
                          "Mcp-Session-Id: " + session + "\r\n\r\n");
  ASSERT_TRUE(get.read_until("retry: 3000"));
  // An idle stream carries comments so that proxies keep it open.
  EXPECT_TRUE(get.read_until("\r\n: keep-alive\n\n\r\n")) << get.received();
  s.server->stop();
  EXPECT_TRUE(get.read_to_end());
  EXPECT_EQ(s.service->session_count(), 0u);
}

TEST(StreamableHttp, AFinishedStreamIsDroppedAfterItsResumptionTime) {
  Served s({.completed_stream_cache = std::chrono::milliseconds(100)});
  RawClient client(s.port());
  const std::string session = open_session(client);
  ASSERT_EQ(client.send("POST", "/mcp", call(2, "echo"), mcp_headers(session)).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(client.send("POST", "/mcp", call(3, "echo"), mcp_headers(session)).status, 200);  // prunes
  // Stream 2 is gone, so the GET opens the session's own stream instead.
  RawStream get(s.port(), "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: text/event-stream\r\nX-Owner: ann\r\n"
                          "Mcp-Session-Id: " + session + "\r\nLast-Event-ID: 2/0\r\n\r\n");
  EXPECT_TRUE(get.read_until("id: 0/0\nretry: 3000\ndata:\n\n")) << get.received();
  // The stream that finished just now is still there.
  auto recent = client.send("GET", "/mcp", {},
                            {{"Accept", "text/event-stream"}, {"X-Owner", "ann"}, {"Mcp-Session-Id", session},
                             {"Last-Event-ID", "3/0"}});
  EXPECT_NE(recent.body.find("id: 3/1\ndata: "), std::string::npos) << recent.body;
}

}  // namespace

namespace {

TEST(StreamableHttp, ACancelledCallEndsItsStreamWithoutAnAnswer) {
  Served s;
  RawClient client(s.port());
  const std::string session = open_session(client);
  auto waiting = std::async(std::launch::async, [&] {
    RawClient own(s.port());
    return own.send("POST", "/mcp", call(5, "wait"), mcp_headers(session));
  });
  // The call is under way before it is cancelled.
  ASSERT_EQ(s.calls_waiting(), 1);
  const auto cancelled = client.send(
      "POST", "/mcp", R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})",
      mcp_headers(session));
  EXPECT_EQ(cancelled.status, 202);
  s.handler->release();
  if (waiting.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    s.server->stop();  // lets the waiting request return
    FAIL() << "the stream never ended";
  }
  const auto reply = waiting.get();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "text/event-stream");
  EXPECT_NE(reply.body.find("retry: 3000"), std::string::npos) << reply.body;
  EXPECT_EQ(reply.body.find("released"), std::string::npos) << reply.body;
}

}  // namespace

namespace {

std::string raw_post(const std::string& body, const std::string& session, const std::string& owner = "ann") {
  return "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: application/json, text/event-stream\r\n"
         "Content-Type: application/json\r\nX-Owner: " + owner + "\r\nMcp-Session-Id: " + session +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string raw_get(const std::string& session, const std::string& last_event_id = {}, const std::string& owner = "ann") {
  return "GET /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: text/event-stream\r\nX-Owner: " + owner +
         "\r\nMcp-Session-Id: " + session + "\r\n" +
         (last_event_id.empty() ? std::string() : "Last-Event-ID: " + last_event_id + "\r\n") + "\r\n";
}

// Whether a GET resuming after `event` finds that stream still kept (its
// priming event names it) rather than the session's own stream.
bool resumable(std::uint16_t port, const std::string& session, const std::string& event, const std::string& owner = "ann") {
  RawStream get(port, raw_get(session, event, owner));
  EXPECT_TRUE(get.read_until("data:\n\n")) << get.received();
  return get.received().find("id: " + event + "\nretry") != std::string::npos;
}

TEST(StreamableHttp, FinishedStreamsAreKeptWithinTheSessionsAndTheServicesBounds) {
  // Three answers of 118 bytes each; the oldest go first.
  const struct {
    const char* name;
    mcp::HttpSessionSettings settings;
    std::vector<bool> kept;  // of streams 2, 3, 4
  } cases[] = {
      {"two streams a session", {.resumable_streams = 2}, {false, true, true}},
      {"bytes for two a session", {.resumable_bytes = 250}, {false, true, true}},
      {"the newest over the bytes", {.resumable_bytes = 1}, {false, false, true}},
  };
  for (const auto& c : cases) {
    Served s(c.settings);
    RawClient client(s.port());
    const std::string session = open_session(client);
    for (int id = 2; id <= 4; ++id) ASSERT_EQ(client.send("POST", "/mcp", call(id, "echo"), mcp_headers(session)).status, 200);
    for (int id = 2; id <= 4; ++id)
      EXPECT_EQ(resumable(s.port(), session, std::to_string(id) + "/0"), c.kept[static_cast<std::size_t>(id - 2)])
          << c.name << ": stream " << id;
  }
  // Service-wide room for one answer and a half: the other session's older
  // answer goes.
  Served s({.resumable_bytes_total = 180});
  RawClient client(s.port());
  const std::string ann = open_session(client, "ann"), bob = open_session(client, "bob");
  ASSERT_EQ(client.send("POST", "/mcp", call(2, "echo"), mcp_headers(ann, "ann")).status, 200);
  EXPECT_TRUE(resumable(s.port(), ann, "2/0", "ann"));
  ASSERT_EQ(client.send("POST", "/mcp", call(2, "echo"), mcp_headers(bob, "bob")).status, 200);
  EXPECT_FALSE(resumable(s.port(), ann, "2/0", "ann"));
  EXPECT_TRUE(resumable(s.port(), bob, "2/0", "bob"));
}

// Whether an event stream's chunked body has ended (the connection stays).
bool ended(RawStream& stream, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return stream.read_until("\r\n0\r\n\r\n", limit);
}

// The status line of an answer that may be an endless event stream.
std::string status_of(RawStream& stream) {
  EXPECT_TRUE(stream.read_until("\r\n\r\n")) << stream.received();
  return stream.received().substr(0, stream.received().find("\r\n"));
}

TEST(StreamableHttp, AnOwnersSessionsAndStreamsPastTheirBoundsAreRefusedAtOnce) {
  Served s({}, std::chrono::milliseconds(50), [](mcp::HttpTransportConfig& c) {
    c.sessions_per_owner = 2;
    c.streams_per_owner = 2;
  });
  RawClient client(s.port());
  const std::string one = open_session(client);
  std::string two = open_session(client);
  const auto third = client.send("POST", "/mcp", kInitialize, mcp_headers());
  EXPECT_EQ(third.status, 429);
  EXPECT_EQ(third.header("Retry-After"), "30");
  EXPECT_EQ(third.body, "Too Many Requests: this account already has 2 sessions open; close one or try again later");
  EXPECT_EQ(s.service->session_count(), 2u);
  open_session(client, "bob");  // another owner has places of its own
  ASSERT_EQ(client.send("DELETE", "/mcp", {}, mcp_headers(two)).status, 200);
  two = open_session(client);

  auto first = std::make_unique<RawStream>(s.port(), raw_get(one));
  RawStream second(s.port(), raw_get(two));
  EXPECT_EQ(status_of(*first), "HTTP/1.1 200 OK");
  EXPECT_EQ(status_of(second), "HTTP/1.1 200 OK");
  RawStream refused(s.port(), raw_get(one));
  EXPECT_EQ(status_of(refused), "HTTP/1.1 429 Too Many Requests");
  EXPECT_TRUE(refused.read_until("already has 2 event streams open")) << refused.received();
  // A reader that leaves gives its place back once its stream notices.
  first.reset();
  bool reopened = false;
  for (int i = 0; i < 200 && !reopened; ++i) {
    RawStream again(s.port(), raw_get(one));
    reopened = status_of(again) == "HTTP/1.1 200 OK";
    if (!reopened) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(reopened);
}

TEST(StreamableHttp, CallsPastTheOwnersQueueAreAnsweredAtOnceAndAQueuedCallWhoseReaderLeftNeverRuns) {
  // No keep-alive comes within the test: the reader's leaving is seen without a write.
  Served s({}, std::chrono::seconds(60), [](mcp::HttpTransportConfig& c) {
    c.calls_per_owner = 1;
    c.calls_queued_per_owner = 1;
  });
  RawClient client(s.port());
  const std::string session = open_session(client);
  RawStream running(s.port(), raw_post(call(2, "wait"), session));
  ASSERT_EQ(s.calls_waiting(), 1);
  auto queued = std::make_unique<RawStream>(s.port(), raw_post(call(3, "wait"), session));
  ASSERT_TRUE(queued->read_until("id: 3/0\n")) << queued->received();

  RawStream over(s.port(), raw_post(call(4, "wait"), session));
  ASSERT_TRUE(over.read_until("}}\n\n")) << over.received();
  EXPECT_NE(over.received().find(R"({"jsonrpc":"2.0","id":4,"error":{"code":-32000,"message":"Too many tool calls)"),
            std::string::npos)
      << over.received();

  // The queued call's client goes: the call is taken off the queue, so a
  // new one is queued rather than refused.
  queued.reset();
  std::unique_ptr<RawStream> next;
  for (int i = 0; i < 20; ++i) {
    next = std::make_unique<RawStream>(s.port(), raw_post(call(5, "echo"), session));
    // Until the withdrawn call's place is given back, a new call is refused
    // at once: on its stream as past the queue, or, while the withdrawn
    // call's answer is not yet written, as past the account's unread ones.
    if (!next->read_until("-32000", std::chrono::seconds(2))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(next->received().find("retry: 3000\ndata:\n\n"), std::string::npos) << next->received();
  // A reader that resumes the withdrawn call's stream learns what became of it.
  RawStream resumed(s.port(), raw_get(session, "3/0"));
  EXPECT_TRUE(resumed.read_until(R"("id":3,"error":{"code":-32000,"message":"The call was not run: the connection )"
                                 R"(that sent it closed before it started; send it again"}})"))
      << resumed.received();
  s.handler->release();
  EXPECT_TRUE(running.read_until("released")) << running.received();
  EXPECT_TRUE(next->read_until("POST /mcp ann")) << next->received();
  EXPECT_EQ(s.handler->waiting, 1);  // the queued "wait" never ran
}

TEST(StreamableHttp, PastTheServiceWideBoundCallsAndStreamsOfEveryOwnerAreRefusedAtOnce) {
  Served s({}, std::chrono::milliseconds(50), [](mcp::HttpTransportConfig& c) { c.streams_total = 2; });
  RawClient client(s.port());
  const std::string ann = open_session(client), bob = open_session(client, "bob");
  RawStream running(s.port(), raw_post(call(2, "wait"), ann));
  ASSERT_EQ(s.calls_waiting(), 1);
  RawStream stream(s.port(), raw_get(ann));
  EXPECT_EQ(status_of(stream), "HTTP/1.1 200 OK");

  // Both places are taken by ann: bob, far within his own bounds, is
  // answered at once.
  const auto over = client.send("POST", "/mcp", call(3, "echo"), mcp_headers(bob, "bob"));
  EXPECT_EQ(over.status, 200);
  EXPECT_EQ(over.body, R"({"jsonrpc":"2.0","id":3,"error":{"code":-32000,"message":"Too many calls are under way or )"
                       R"(waiting on this service; try again once some have finished"}})");
  RawStream refused(s.port(), raw_get(bob, {}, "bob"));
  EXPECT_EQ(status_of(refused), "HTTP/1.1 429 Too Many Requests");
  EXPECT_NE(refused.received().find("Retry-After: 30\r\n"), std::string::npos) << refused.received();

  // A call's place goes back once its answer is written.
  s.handler->release();
  EXPECT_TRUE(running.read_until("released")) << running.received();
  bool served = false;
  for (int i = 0; i < 200 && !served; ++i) {
    served = client.send("POST", "/mcp", call(4, "echo"), mcp_headers(bob, "bob")).body.find("POST /mcp bob") !=
             std::string::npos;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(served);
}

// Of 8 places every owner shares, the last 2 go only to owners holding none.
TEST(StreamableHttp, OwnersHoldingPlacesLeaveTheServicesLastQuarterToOwnersHoldingNone) {
  Served s({}, std::chrono::seconds(15), [](mcp::HttpTransportConfig& c) { c.streams_total = 8; });
  RawClient client(s.port());
  // A session has one stream of its own at a time, and an initialize takes
  // a place while it is answered: the sessions are all opened first.
  std::map<std::string, std::vector<std::string>> sessions;
  for (const auto& [owner, n] : std::vector<std::pair<std::string, int>>{
           {"ann", 6}, {"bob", 3}, {"cat", 2}, {"dan", 2}, {"eve", 1}})
    for (int i = 0; i < n; ++i) sessions[owner].push_back(open_session(client, owner));
  std::vector<std::unique_ptr<RawStream>> held;
  auto stream = [&](const std::string& owner) {
    auto& mine = sessions[owner];
    held.push_back(std::make_unique<RawStream>(s.port(), raw_get(mine.back(), {}, owner)));
    mine.pop_back();
    return status_of(*held.back());
  };
  for (int i = 0; i < 4; ++i) EXPECT_EQ(stream("ann"), "HTTP/1.1 200 OK") << i;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(stream("bob"), "HTTP/1.1 200 OK") << i;
  // Six taken: those holding some get no more.
  EXPECT_EQ(stream("ann"), "HTTP/1.1 429 Too Many Requests");
  EXPECT_EQ(stream("bob"), "HTTP/1.1 429 Too Many Requests");
  const auto busy = client.send("POST", "/mcp", call(3, "echo"), mcp_headers(sessions["ann"].back()));
  EXPECT_NE(busy.body.find("Too many calls are under way or waiting on this service"), std::string::npos) << busy.body;
  // Owners holding none still get a place each, up to the whole bound.
  EXPECT_EQ(stream("cat"), "HTTP/1.1 200 OK");
  EXPECT_EQ(stream("cat"), "HTTP/1.1 429 Too Many Requests");
  const auto served = client.send("POST", "/mcp", call(4, "echo"), mcp_headers(sessions["dan"].front(), "dan"));
  EXPECT_NE(served.body.find("POST /mcp dan"), std::string::npos) << served.body;
  // The call's place goes back once its answer is written.
  bool opened = false;
  for (int i = 0; i < 100 && !opened; ++i) {
    held.push_back(std::make_unique<RawStream>(s.port(), raw_get(sessions["dan"].back(), {}, "dan")));
    opened = status_of(*held.back()) == "HTTP/1.1 200 OK";
    if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(opened);
  EXPECT_EQ(stream("eve"), "HTTP/1.1 429 Too Many Requests");  // all 8 taken
}

TEST(StreamableHttp, ClosingAnOwnerEndsItsSessionsStreamsAndQueuedCallsAtOnce) {
  Served s({}, std::chrono::seconds(15), [](mcp::HttpTransportConfig& c) { c.calls_per_owner = 1; });
  RawClient client(s.port());
  const std::string ann = open_session(client), other = open_session(client), bob = open_session(client, "bob");
  RawStream stream(s.port(), raw_get(other));
  ASSERT_TRUE(stream.read_until("data:\n\n"));
  RawStream running(s.port(), raw_post(call(2, "wait"), ann));
  ASSERT_EQ(s.calls_waiting(), 1);
  RawStream queued(s.port(), raw_post(call(3, "wait"), ann));
  ASSERT_TRUE(queued.read_until("id: 3/0\n"));

  s.service->close_owner("ann");
  // Well before any keep-alive (15 s) or call could end them.
  EXPECT_TRUE(ended(stream, std::chrono::seconds(5))) << stream.received();
  EXPECT_TRUE(ended(queued, std::chrono::seconds(5))) << queued.received();
  EXPECT_EQ(queued.received().find("data: {"), std::string::npos) << queued.received();
  EXPECT_EQ(client.send("POST", "/mcp", call(4, "echo"), mcp_headers(ann)).status, 404);
  EXPECT_EQ(client.send("POST", "/mcp", call(4, "echo"), mcp_headers(bob, "bob")).status, 200);
  EXPECT_EQ(s.service->session_count(), 1u);
  s.handler->release();
  EXPECT_TRUE(ended(running)) << running.received();
  EXPECT_EQ(running.received().find("released"), std::string::npos) << running.received();
  EXPECT_EQ(s.handler->waiting, 1);
}

TEST(StreamableHttp, AtTheStopACallUnderWayStillWritesItsAnswerWhileAllElseEndsAtOnce) {
  Served s({}, std::chrono::milliseconds(50), [](mcp::HttpTransportConfig& c) { c.calls_per_owner = 1; });
  RawClient client(s.port());
  const std::string session = open_session(client), idle = open_session(client);
  RawStream standalone(s.port(), raw_get(session));
  ASSERT_TRUE(standalone.read_until("data:\n\n"));
  RawStream running(s.port(), raw_post(call(2, "wait"), session));
  ASSERT_EQ(s.calls_waiting(), 1);
  RawStream queued(s.port(), raw_post(call(3, "wait"), session));
  ASSERT_TRUE(queued.read_until("id: 3/0\n"));
  // Keep-alive comments go on the running call's stream before the stop.
  ASSERT_TRUE(running.read_until(": keep-alive\n\n")) << running.received();

  s.server->stop();
  EXPECT_TRUE(ended(standalone, std::chrono::seconds(5))) << standalone.received();
  EXPECT_TRUE(ended(queued, std::chrono::seconds(5))) << queued.received();
  EXPECT_EQ(queued.received().find("data: {"), std::string::npos) << queued.received();
  for (int i = 0; i < 1000 && s.service->session_count() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(s.service->session_count(), 1u) << "the idle session closes at once";
  s.handler->release();
  EXPECT_TRUE(ended(running)) << running.received();
  EXPECT_NE(running.received().find("released"), std::string::npos) << running.received();
  for (int i = 0; i < 1000 && s.service->session_count() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(s.service->session_count(), 0u);
  EXPECT_EQ(s.handler->waiting, 1) << "the queued call never ran";
}

TEST(StreamableHttp, ASessionDeletedWhileItsCallRunsGoesWhenTheCallEnds) {
  Served s;
  RawClient client(s.port());
  const std::string session = open_session(client);
  RawStream running(s.port(), raw_post(call(2, "wait"), session));
  ASSERT_EQ(s.calls_waiting(), 1);
  // Answered at once: the session's end waits for its call elsewhere.
  EXPECT_EQ(client.send("DELETE", "/mcp", {}, mcp_headers(session)).status, 200);
  EXPECT_EQ(s.service->session_count(), 0u);
  s.handler->release();
  EXPECT_TRUE(ended(running)) << running.received();
  EXPECT_EQ(running.received().find("released"), std::string::npos);
  // The worker that answered is free for the next session's call.
  const std::string next = open_session(client);
  EXPECT_NE(client.send("POST", "/mcp", call(3, "echo"), mcp_headers(next)).body.find("POST /mcp ann"), std::string::npos);
}

// A reader that takes its answer slowly: its receive buffer is small, so
// the server's write of a big answer waits on it.
constexpr int kSmallBuffer = 4096;

// Waits until that many "big" answers are built.
void wait_built(Served& s, int count) {
  for (int i = 0; i < 2000 && s.handler->big_built < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(s.handler->big_built, count);
}

// The answer a POST got at once, as a plain JSON body.
std::string answered_at_once(Served& s, const std::string& body, const std::string& session,
                             const std::string& owner = "ann") {
  RawClient client(s.port());
  return client.send("POST", "/mcp", body, mcp_headers(session, owner)).body;
}

// The first of "echo" calls, numbered from `id`, that is refused, once the
// built answers have reached their streams; the last answer when none is.
std::string first_refusal(Served& s, int id, const std::string& session, const std::string& owner = "ann") {
  std::string answer;
  for (int i = 0; i < 200 && answer.find("-32000") == std::string::npos; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    answer = answered_at_once(s, call(id + i, "echo"), session, owner);
  }
  return answer;
}

TEST(StreamableHttp, AnswersNotYetReadCountTowardTheOwnersCallsAndAReadyAnswerIsWrittenWithinItsDeadline) {
  Served s({}, std::chrono::seconds(60), [](mcp::HttpTransportConfig& c) {
    c.calls_per_owner = 1;
    c.calls_queued_per_owner = 1;
    c.answer_write_timeout = std::chrono::seconds(2);
  });
  RawClient client(s.port());
  const std::string session = open_session(client);
  const std::string other = open_session(client, "bob");
  // Both answers are built, so no call is under way or waiting; unread,
  // they still hold the owner's two places.
  RawStream first(s.port(), raw_post(call(2, "big"), session), kSmallBuffer);
  auto second = std::make_unique<RawStream>(s.port(), raw_post(call(3, "big"), session), kSmallBuffer);
  wait_built(s, 2);
  const auto built = std::chrono::steady_clock::now();
  const auto refused = first_refusal(s, 1000, session);
  EXPECT_NE(refused.find(R"(,"error":{"code":-32000,"message":")" + std::string(mcp::kUnreadBusyMessage) + "\"}}"),
            std::string::npos)
      << refused;
  EXPECT_NE(answered_at_once(s, call(5, "echo"), other, "bob").find("POST /mcp bob"), std::string::npos);
  // A reader that leaves gives its place back.
  second.reset();
  std::string answer;
  for (int i = 0; i < 200 && answer.find("POST /mcp ann") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    answer = answered_at_once(s, call(6 + i, "echo"), session);
  }
  EXPECT_NE(answer.find("POST /mcp ann"), std::string::npos) << answer;

  // One that keeps taking a little, never waiting long enough for a write
  // step's deadline, is cut off once its answer's own deadline is over: its
  // place is free again while it still reads what the system had sent.
  while (std::chrono::steady_clock::now() - built < std::chrono::seconds(3)) {
    first.read_at_most(1024, std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  RawStream third(s.port(), raw_post(call(100, "big"), session), kSmallBuffer);
  wait_built(s, 3);
  EXPECT_NE(answered_at_once(s, call(101, "echo"), session).find("POST /mcp ann"), std::string::npos);
  EXPECT_LT(first.received().size(), s.handler->big_size);
}

// This process's resident memory, in KiB.
std::size_t resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  return 0;
}

TEST(StreamableHttp, ReadersResumingOneAnswerShareItAndTheAnswerBudgetRefusesCallsOnceSpent) {
  Served s({}, std::chrono::seconds(60), [](mcp::HttpTransportConfig& c) {
    c.answer_budget = 20 << 20;
    c.streams_per_owner = 64;
  });
  RawClient client(s.port());
  const std::string session = open_session(client);
  const std::string other = open_session(client, "bob");
  ASSERT_GT(client.send("POST", "/mcp", call(2, "big"), mcp_headers(session)).body.size(), s.handler->big_size);
  // Readers resuming the kept answer and reading none of it: each holds
  // the answer itself, not a copy of it.
  const std::size_t before = resident_kib();
  std::vector<std::unique_ptr<RawStream>> readers;
  for (int i = 0; i < 32; ++i) {
    readers.push_back(std::make_unique<RawStream>(s.port(), raw_get(session, "2/0"), kSmallBuffer));
    ASSERT_TRUE(readers.back()->read_at_most(256, std::chrono::seconds(10)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t grown = resident_kib() - std::min(before, resident_kib());
  EXPECT_LT(grown, 64u << 10) << "32 readers of an 8 MiB answer grew the process by " << grown << " KiB";
  // One kept answer is charged once, however many read it.
  EXPECT_NE(answered_at_once(s, call(3, "echo"), session).find("POST /mcp ann"), std::string::npos);

  // Two more unread answers spend the budget: every owner's requests are
  // refused at once until some are let go.
  auto second = std::make_unique<RawStream>(s.port(), raw_post(call(4, "big"), session), kSmallBuffer);
  auto third = std::make_unique<RawStream>(s.port(), raw_post(call(5, "big"), other, "bob"), kSmallBuffer);
  wait_built(s, 3);
  const std::string refusal = std::string(R"(,"error":{"code":-32000,"message":")") +
                              std::string(mcp::kAnswerBudgetMessage) + "\"}}";
  const auto first = first_refusal(s, 1000, session);
  EXPECT_TRUE(first.starts_with(R"({"jsonrpc":"2.0","id":10)") && first.ends_with(refusal)) << first;
  EXPECT_EQ(answered_at_once(s, call(7, "echo"), other, "bob"), R"({"jsonrpc":"2.0","id":7)" + refusal);
  // The resuming readers go, and with them the first answer, which its
  // session let go for a newer one; the other readers go too, leaving room
  // for one more large answer.
  readers.clear();
  second.reset();
  third.reset();
  std::string answer;
  // Under a loaded machine the streams take a while to notice their readers left.
  for (int i = 0; i < 800 && answer.find("POST /mcp bob") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    answer = answered_at_once(s, call(8 + i, "echo"), other, "bob");
  }
  EXPECT_NE(answer.find("POST /mcp bob"), std::string::npos) << answer;
}

// Sends `count` "big" calls, each on a stream left unread and kept in
// `streams`; how many got their answer and how many were refused with
// `refusal`.
std::pair<int, int> big_calls_left_unread(Served& s, const std::string& session, int count, std::string_view refusal,
                                          std::vector<std::unique_ptr<RawStream>>& streams) {
  for (int i = 0; i < count; ++i)
    streams.push_back(std::make_unique<RawStream>(s.port(), raw_post(call(10 + i, "big"), session), kSmallBuffer));
  int answered = 0, refused = 0;
  for (auto& stream : streams) {
    EXPECT_TRUE(stream->read_until(R"("jsonrpc")")) << stream->received();
    if (stream->received().find(R"("result")") != std::string::npos) ++answered;
    if (stream->received().find(refusal) != std::string::npos) ++refused;
  }
  return {answered, refused};
}

// Calls sent together, each building a large answer its reader leaves
// unread: the answers held never pass the budget. Those that would are
// dropped for -32000 (running side by side), or not run at all once it is
// spent (one at a time).
TEST(StreamableHttp, AnswersHeldNeverPassTheBudgetHoweverManyCallsAreSentTogether) {
  for (const std::size_t running : {1, 5}) {
    SCOPED_TRACE(running);
    Served s({}, std::chrono::seconds(60), [&](mcp::HttpTransportConfig& c) {
      c.answer_budget = 20 << 20;
      c.calls_per_owner = running;
    });
    RawClient client(s.port());
    const std::string session = open_session(client);
    std::vector<std::unique_ptr<RawStream>> streams;
    EXPECT_EQ(big_calls_left_unread(s, session, 5, mcp::kAnswerBudgetMessage, streams), std::make_pair(2, 3));
    if (running == 1) {
      EXPECT_EQ(s.handler->big_built, 2);
    }
    // Opening a session and pinging hold no large answer and still work.
    EXPECT_NE(answered_at_once(s, kInitialize, {}).find(R"("result")"), std::string::npos);
    EXPECT_NE(answered_at_once(s, R"({"jsonrpc":"2.0","id":99,"method":"ping"})", session).find(R"("id":99,"result":{})"),
              std::string::npos);
  }
}

// One owner leaving its answers unread holds at most its slice of the
// budget; the others are served.
TEST(StreamableHttp, OneOwnerHoldsAtMostItsSliceOfTheAnswerBudget) {
  Served s({}, std::chrono::seconds(60), [](mcp::HttpTransportConfig& c) {
    c.answer_budget = 128 << 20;  // a slice of 32 MiB: three answers at the result cap
    c.calls_per_owner = 1;
  });
  RawClient client(s.port());
  const std::string session = open_session(client);
  std::vector<std::unique_ptr<RawStream>> streams;
  EXPECT_EQ(big_calls_left_unread(s, session, 6, mcp::kAccountBudgetMessage, streams), std::make_pair(3, 3));
  EXPECT_EQ(answered_at_once(s, call(20, "echo"), session),
            R"({"jsonrpc":"2.0","id":20,"error":{"code":-32000,"message":")" + std::string(mcp::kAccountBudgetMessage) +
                "\"}}");
  const std::string other = open_session(client, "bob");
  EXPECT_NE(answered_at_once(s, call(21, "big"), other, "bob").find(R"("result")"), std::string::npos);
}


// Owners that each fill their slices with unread answers cannot spend the
// whole budget: its last quarter is kept for owners that hold little, so a
// bystander is still served.
TEST(StreamableHttp, OwnersFillingTheirSlicesLeaveRoomForOneThatHoldsLittle) {
  Served s({}, std::chrono::seconds(60), [](mcp::HttpTransportConfig& c) {
    c.answer_budget = 128 << 20;  // slices of 32 MiB, 32 MiB kept back
    c.calls_per_owner = 1;
  });
  RawClient client(s.port());
  std::vector<std::unique_ptr<RawStream>> streams;
  int held = 0;
  for (int owner = 0; owner < 5; ++owner) {
    const std::string name = "hog" + std::to_string(owner);
    const std::string session = open_session(client, name);
    for (int i = 0; i < 4; ++i)
      streams.push_back(std::make_unique<RawStream>(s.port(), raw_post(call(10 + i, "big"), session, name), kSmallBuffer));
    for (auto it = streams.end() - 4; it != streams.end(); ++it) {
      EXPECT_TRUE((*it)->read_until(R"("jsonrpc")")) << (*it)->received();
      if ((*it)->received().find(R"("result")") != std::string::npos) ++held;
    }
  }
  EXPECT_LT(held, 5 * 3);
  const std::string other = open_session(client, "bob");
  EXPECT_NE(answered_at_once(s, call(21, "big"), other, "bob").find(R"("result")"), std::string::npos);
}
}  // namespace

namespace {

// A deleted session whose call cannot stop at once still counts toward its
// owner until the call has ended, and ending it never holds up the service
// meanwhile: another session's time-out still closes it.
TEST(StreamableHttp, ADeletedSessionCountsTowardItsOwnerUntilItsCallEndsWithoutHoldingUpOthers) {
  Served s({.keep_alive = std::chrono::milliseconds(800)}, std::chrono::seconds(15),
           [](mcp::HttpTransportConfig& c) { c.sessions_per_owner = 2; });
  RawClient client(s.port());
  const std::string deleted = open_session(client);
  RawStream running(s.port(), raw_post(call(2, "wait"), deleted));
  ASSERT_EQ(s.calls_waiting(), 1);
  EXPECT_EQ(client.send("DELETE", "/mcp", {}, mcp_headers(deleted)).status, 200);
  const std::string idle = open_session(client);
  EXPECT_EQ(client.send("POST", "/mcp", kInitialize, mcp_headers()).status, 429);
  // The idle session's keep-alive ends it while the deleted one's call runs.
  EXPECT_TRUE(gone_within_seconds(s, client, idle, call(3, "echo")));
  // Its place is free once it is gone; the deleted session still holds the other.
  int status = 0;
  for (int i = 0; i < 100 && status != 200; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = client.send("POST", "/mcp", kInitialize, mcp_headers()).status;
  }
  EXPECT_EQ(status, 200);
  EXPECT_EQ(client.send("POST", "/mcp", kInitialize, mcp_headers()).status, 429);
  s.handler->release();
  EXPECT_TRUE(ended(running)) << running.received();
  EXPECT_EQ(running.received().find("released"), std::string::npos);
}

}  // namespace

namespace {

// A POST announcing a body of `length` bytes, of which only the first
// `sent` come, so that its reader holds what it was given room for.
std::unique_ptr<RawStream> partial_post(std::uint16_t port, const std::string& session, const std::string& owner,
                                        const std::string& framing, std::string_view sent) {
  auto post = std::make_unique<RawStream>(
      port, "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: application/json, text/event-stream\r\n"
            "Content-Type: application/json\r\nX-Owner: " + owner + "\r\nMcp-Session-Id: " + session + "\r\n" +
                framing + "\r\n\r\n");
  post->send(sent);
  return post;
}

std::string announced(std::size_t length) { return "Content-Length: " + std::to_string(length); }

// A chunk of `size` spaces, which a JSON body may begin with.
std::string chunk_of(std::size_t size) { return fmt::format("{:x}\r\n{}\r\n", size, std::string(size, ' ')); }

// The refusal of a body there was no room for: at once, before the body is
// read, and the connection closes after it.
void expect_refused_unread(RawStream& post, std::string_view status, std::string_view message) {
  ASSERT_TRUE(post.read_until("}}", std::chrono::seconds(10))) << post.received();
  const auto& text = post.received();
  EXPECT_TRUE(text.starts_with(status)) << text;
  EXPECT_NE(text.find("\r\nRetry-After: 30\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nConnection: close\r\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\r\n\r\n" R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":")" +
                             std::string(message) + "\"}}"))
      << text;
  EXPECT_TRUE(post.read_to_end(std::chrono::seconds(10)));
}

// Of a budget of 32 MiB each owner's slice is 24 MiB: six bodies of 4 MB
// for one owner, and room for two more of another's in the service's rest.
TEST(StreamableHttp, BodiesAreChargedToTheAnswerBudgetBeforeTheyAreReadAndOnesWithoutRoomAreRefusedUnread) {
  Served s({}, std::chrono::seconds(60), [](mcp::HttpTransportConfig& c) { c.answer_budget = 32 << 20; });
  RawClient client(s.port());
  const std::string ann = open_session(client), bob = open_session(client, "bob");
  constexpr std::size_t kBody = 4'000'000;
  std::vector<std::unique_ptr<RawStream>> held;
  for (int i = 0; i < 7; ++i) held.push_back(partial_post(s.port(), ann, "ann", announced(kBody), "{"));
  // Whichever came last is refused; the others wait for the rest of their bodies.
  std::unique_ptr<RawStream> refused;
  for (auto& post : held)
    if (!refused && post->read_until("}}", std::chrono::milliseconds(300))) refused = std::move(post);
  ASSERT_TRUE(refused);
  std::erase(held, nullptr);
  expect_refused_unread(*refused, "HTTP/1.1 429 Too Many Requests\r\n", mcp::kAccountBodyBudgetMessage);
  for (auto& post : held) EXPECT_FALSE(post->read_at_most(1, std::chrono::milliseconds(20))) << post->received();

  // A chunked body is charged as it grows, and refused once it outgrows the
  // room left (about 1 MiB).
  std::string chunks;
  for (int i = 0; i < 24; ++i) chunks += chunk_of(64 << 10);
  auto chunked = partial_post(s.port(), ann, "ann", "Transfer-Encoding: chunked", chunks);
  expect_refused_unread(*chunked, "HTTP/1.1 429 Too Many Requests\r\n", mcp::kAccountBodyBudgetMessage);
  // A small body is always read: a session opens and is checked.
  EXPECT_EQ(client.send("POST", "/mcp", kInitialize, mcp_headers()).status, 200);
  EXPECT_NE(client.send("POST", "/mcp", R"({"jsonrpc":"2.0","id":9,"method":"ping"})", mcp_headers(ann)).body.find(
                R"("id":9,"result":{})"),
            std::string::npos);

  // Another owner has the rest of the service's budget, and then none.
  for (int i = 0; i < 2; ++i) held.push_back(partial_post(s.port(), bob, "bob", announced(kBody), "{"));
  for (auto& post : held) EXPECT_FALSE(post->read_at_most(1, std::chrono::milliseconds(20))) << post->received();
  auto over = partial_post(s.port(), bob, "bob", announced(kBody), "{");
  expect_refused_unread(*over, "HTTP/1.1 503 Service Unavailable\r\n", mcp::kServiceBodyBudgetMessage);

  // Bodies that are given up on give their room back, and a body read whole
  // gives it back once parsed: one after another they pass the slice.
  held.clear();
  std::string whole = call(10, "echo");
  whole += std::string(kBody - whole.size(), ' ');
  std::string answer;
  for (int i = 0; i < 200 && answer.find("POST /mcp ann") == std::string::npos; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    answer = client.send("POST", "/mcp", whole, mcp_headers(ann)).body;
  }
  EXPECT_NE(answer.find("POST /mcp ann"), std::string::npos) << answer;
  for (int i = 0; i < 8; ++i)
    EXPECT_NE(client.send("POST", "/mcp", whole, mcp_headers(ann)).body.find("POST /mcp ann"), std::string::npos) << i;
}


// Small bodies are read when the owner's slice is full only while they hold
// a little past it: many of them, each stopping short of its end, are
// refused like large ones, while a ping still gets through.
TEST(StreamableHttp, SmallBodiesOverdrawTheSliceOnlyALittle) {
  Served s({}, std::chrono::seconds(60), [](mcp::HttpTransportConfig& c) { c.answer_budget = 1 << 20; });
  RawClient client(s.port());
  const std::string ann = open_session(client);
  constexpr std::size_t kBody = 64 << 10;
  std::vector<std::unique_ptr<RawStream>> held;
  // 1 MiB of budget and 1 MiB of overdraft: about 32 such bodies.
  for (int i = 0; i < 48; ++i) held.push_back(partial_post(s.port(), ann, "ann", announced(kBody), "{"));
  int refused = 0;
  for (auto& post : held) {
    if (!post->read_until("}}", std::chrono::milliseconds(100))) continue;
    EXPECT_TRUE(post->received().starts_with("HTTP/1.1 ")) << post->received();
    ++refused;
  }
  EXPECT_GE(refused, 14);
  held.clear();

  // A chunked body begun on the overdraft that grows once room frees gives
  // back to each what it took from each: afterwards as many such bodies fit.
  std::vector<std::unique_ptr<RawStream>> fillers;
  for (int i = 0; i < 16; ++i) fillers.push_back(partial_post(s.port(), ann, "ann", announced(kBody), "{"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto grown = partial_post(s.port(), ann, "ann", "Transfer-Encoding: chunked", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  fillers.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int i = 0; i < 8; ++i) grown->send(chunk_of(64 << 10));
  grown->send("0\r\n\r\n");
  EXPECT_TRUE(grown->read_until("\r\n\r\n")) << grown->received();
  grown.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int i = 0; i < 48; ++i) held.push_back(partial_post(s.port(), ann, "ann", announced(kBody), "{"));
  int refused_again = 0;
  for (auto& post : held)
    if (post->read_until("}}", std::chrono::milliseconds(100))) ++refused_again;
  EXPECT_LE(refused_again, refused + 2);
  held.clear();
  std::string answer;
  for (int i = 0; i < 200 && answer.find(R"("result":{})") == std::string::npos; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    answer = client.send("POST", "/mcp", R"({"jsonrpc":"2.0","id":9,"method":"ping"})", mcp_headers(ann)).body;
  }
  EXPECT_NE(answer.find(R"("id":9,"result":{})"), std::string::npos) << answer;
}

// A call's message stays charged while the call waits for a worker, so
// calls queued behind a busy one hold no more than the owner's slice.
TEST(StreamableHttp, ACallsMessageStaysChargedWhileTheCallWaits) {
  Served s({}, std::chrono::seconds(60), [](mcp::HttpTransportConfig& c) {
    c.answer_budget = 32 << 20;
    c.calls_per_owner = 1;
  });
  RawClient client(s.port());
  const std::string ann = open_session(client);
  RawStream running(s.port(), raw_post(call(2, "wait"), ann));
  ASSERT_EQ(s.calls_waiting(), 1);
  constexpr std::size_t kBody = 4'000'000;
  std::vector<std::unique_ptr<RawStream>> queued;
  std::unique_ptr<RawStream> refused;
  for (int i = 0; i < 7 && !refused; ++i) {
    std::string whole = call(10 + i, "echo");
    whole += std::string(kBody - whole.size(), ' ');
    auto post = std::make_unique<RawStream>(s.port(), raw_post(whole, ann));
    if (post->read_until("}}", std::chrono::milliseconds(300))) refused = std::move(post);
    else queued.push_back(std::move(post));
  }
  // Refused unread, or read and refused for the slice it would leave too
  // small for an answer.
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->received().find(R"("code":-32000,"message":"This account holds as many)"), std::string::npos)
      << refused->received();
  EXPECT_LT(queued.size(), 6u);
  s.handler->release();
  EXPECT_TRUE(ended(running));
  for (auto& post : queued) EXPECT_TRUE(post->read_until("POST /mcp ann")) << post->received();
}
}  // namespace

namespace {

// The most bytes written and not yet taken that the system holds for one
// of the server's connections, as /proc/net/tcp tells (tx_queue).
std::size_t largest_send_queue(std::uint16_t server_port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  std::size_t largest = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (std::stoul(local.substr(local.find(':') + 1), nullptr, 16) != server_port) continue;
    largest = std::max<std::size_t>(largest, std::stoul(queues.substr(0, queues.find(':')), nullptr, 16));
  }
  return largest;
}

// An answer left unread holds its share of the budget, and no more than a
// small send buffer in the system, however far that would grow by itself.
TEST(StreamableHttp, AnAnswerLeftUnreadHoldsOnlyASmallSendBufferInTheSystem) {
  Served s;
  RawClient client(s.port());
  const std::string session = open_session(client);
  RawStream unread(s.port(), raw_post(call(2, "big"), session), kSmallBuffer);
  wait_built(s, 1);
  std::size_t queued = 0;
  for (int i = 0; i < 40 && queued < (512u << 10); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queued = largest_send_queue(s.port());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  queued = largest_send_queue(s.port());
  EXPECT_GT(queued, 64u << 10);  // the stream is there, and held
  EXPECT_LT(queued, 3u << 19) << "bytes held for the unread answer";
}

}  // namespace
