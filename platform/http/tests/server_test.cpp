/*
 * Runs a real Server on a loopback port and talks to it over sockets. It checks routing, the
 * standard layers, the readers, request framing, the deadlines, the connection cap, running out of
 * descriptors, and stopping by call or by signal. LiveServer wraps a router in cors, trace and
 * body_limit, runs the server on its own thread and joins that thread on stop. RawClient does
 * whole exchanges, and RawStream lets a test choose byte by byte what is sent and when it stops
 * reading. Gated routers hand promises to their handlers, so a test can hold a request at a known
 * point.
 */
#include "platform/http/server.hpp"

#include <csignal>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "platform/log/log.hpp"
#include "platform/http/blocking.hpp"
#include "platform/http/json.hpp"
#include "platform/http/layers.hpp"
#include "platform/http/readers.hpp"
#include "raw_client.hpp"
#include "raw_stream.hpp"
#include "../src/connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::http {
namespace VORN_UNITY_ID {

using vorn::testing::RawClient;
using vorn::testing::RawReply;
using vorn::testing::RawStream;
using std::chrono::milliseconds;
using std::chrono::seconds;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Lists the fields as name=value; in their order, so an answer shows both the decoded values and
// the order they came in.
std::string joined(const Fields& fields) {
  std::string out;
  for (const auto& [name, value] : fields.pairs()) out += name + "=" + value + ";";
  return out;
}

// The routes the tests ask for, behind the standard layers.
Router test_router() {
  Router router;
  router.get("/healthz", [](Request&) -> Task<Response> { co_return Response::text(200, "ok"); });
  router.get("/both", [](Request&) -> Task<Response> { co_return Response::text(200, "got"); });
  router.post("/both", [](Request&) -> Task<Response> { co_return Response::text(200, "posted"); });
  // The co_return after the throw makes the lambda a coroutine, so the exception leaves through
  // the awaited task. The tests see it as a 500 and as an ERROR trace line.
  router.get("/boom", [](Request&) -> Task<Response> {
    throw std::runtime_error("broken");
    co_return Response::empty(200);
  });
  // Reads the form first, then needs email. A reader refusal and a missing field each answer with
  // their own error response (415 and 422 in ReadersRefuseWithTheirTexts).
  router.post("/form", [](Request& r) -> Task<Response> {
    auto form = co_await read_form(r);
    if (!form) co_return form.error().response();
    auto email = form->required("email");
    if (!email) co_return email.error().response();
    co_return Response::text(200, joined(*form));
  });
  // Answers the body's size in bytes only after read_form has taken the body, so the body limit
  // and framing tests read that number back.
  router.post("/size", [](Request& r) -> Task<Response> {
    auto form = co_await read_form(r);
    if (!form) co_return form.error().response();
    co_return Response::text(200, std::to_string(r.body().size()));
  });
  router.get("/query", [](Request& r) -> Task<Response> {
    auto query = read_query(r);
    if (!query) co_return query.error().response();
    co_return Response::text(200, joined(*query));
  });
  // Any JSON value that is not an object gets json_shape_rejection, a 422 in the tests. An object
  // is echoed with its members in the order sent.
  router.post("/json", [](Request& r) -> Task<Response> {
    auto json = co_await read_json(r);
    if (!json) co_return json.error().response();
    if (!json->is_object()) co_return json_shape_rejection("expected an object").response();
    co_return Response::json(200, json->dump());
  });
  // The mount comes from a second router that is merged in. It answers every method on /mcp and on
  // paths below it with the method and the full path.
  Router mounted;
  mounted.mount("/mcp", [](Request& r) -> Task<Response> { co_return Response::text(200, r.method + " " + r.path); });
  router.merge(std::move(mounted));
  return router;
}

Router with_layers(Router router) {
  // Each layer is added after every route, so every route, the 405s and the 404 fallback pass all
  // three; the CORS and trace tests rely on this.
  router.layer(cors()).layer(trace()).layer(body_limit(kDefaultBodyLimit));
  return router;
}

// A real server on 127.0.0.1 with a random port, run on a thread of its own.
class LiveServer {
 public:
  // server_ is declared before thread_, so it is fully built and bound, on a port picked for the
  // 0, before the thread that calls run starts.
  explicit LiveServer(Router router, ServerOptions options = {})
      : server_("127.0.0.1:0", with_layers(std::move(router)), std::move(options)),
        thread_([this] { server_.run(); }) {}
  ~LiveServer() { stop(); }
  std::uint16_t port() const { return server_.port(); }
  Server& server() { return server_; }
  // Begins the stop and waits until run returned.
  void stop() {
    // stop may be called by a test and again by the destructor; the joinable check keeps the
    // second call from joining twice.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  Server server_;
  std::thread thread_;
};

// Only the values of consent_nonce, code, code_verifier and token are replaced, and names are
// compared after percent and plus decoding. consent%5Fnonce is hidden, while access+token and
// codes are not. A bare code with no '=' is left as is, but code= with an empty value is still
// marked.
TEST(LoggableTarget, HidesTheValuesOfSecretParametersOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"/authorize", "/authorize"},
      {"/authorize?", "/authorize?"},
      {"/a?consent_nonce=n1&state=s&client_id=c", "/a?consent_nonce=[redacted]&state=s&client_id=c"},
      {"/a?code=c1&code_verifier=v&token=t&x=1", "/a?code=[redacted]&code_verifier=[redacted]&token=[redacted]&x=1"},
      {"/a?consent%5Fnonce=n1&access+token=t", "/a?consent%5Fnonce=[redacted]&access+token=t"},
      {"/a?codes=1&code&&code=", "/a?codes=1&code&&code=[redacted]"},
  };
  for (const auto& [target, logged] : cases) EXPECT_EQ(loggable_target(target), logged) << target;
}

// Every answer keeps the connection alive, even a 404, a 405, a 500 and one whose request body was
// never read, so the whole table runs over one RawClient. A 405 lists the methods in Allow, with
// HEAD wherever GET is routed. /mcpx shows that a mount matches only /mcp itself and the paths
// below it.
TEST(Server, RoutesByPathAndMethodOnOneKeptAliveConnection) {
  LiveServer live(test_router());
  RawClient client(live.port());
  struct Case {
    std::string method, target, body;
    int status;
    std::string reply, allow;
  } cases[] = {
      {"GET", "/healthz", "", 200, "ok", ""},
      {"GET", "/healthz?probe=1", "", 200, "ok", ""},
      {"HEAD", "/healthz", "", 200, "", ""},
      {"POST", "/healthz", "a=1", 405, "", "GET,HEAD"},
      {"DELETE", "/both", "", 405, "", "GET,HEAD,POST"},
      {"POST", "/both", "", 200, "posted", ""},
      {"GET", "/nowhere", "", 404, "", ""},
      {"POST", "/nowhere", "body left unread", 404, "", ""},
      {"GET", "/mcp", "", 200, "GET /mcp", ""},
      {"DELETE", "/mcp/session/1", "", 200, "DELETE /mcp/session/1", ""},
      {"GET", "/mcpx", "", 404, "", ""},
      {"GET", "/boom", "", 500, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto reply = client.send(c.method, c.target, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
    EXPECT_EQ(reply.header("Allow"), c.allow);
    EXPECT_TRUE(reply.keep_alive);
  }
  // HEAD announces the length GET would send.
  EXPECT_EQ(client.send("HEAD", "/healthz").header("Content-Length"), "2");
  EXPECT_EQ(client.get("/healthz").content_type, "text/plain; charset=utf-8");
}

// Any OPTIONS carrying Access-Control-Request-Method gets an empty 200 with the allow headers,
// whatever the path, even one with no route. Ordinary answers, 404 included, carry Allow-Origin
// and Vary but no Allow-Methods.
TEST(Server, CorsAnswersEveryPreflightAndMarksEveryAnswer) {
  LiveServer live(test_router());
  RawClient client(live.port());
  const std::string vary = "origin, access-control-request-method, access-control-request-headers";
  for (std::string target : {"/mcp", "/healthz", "/nowhere"}) {
    SCOPED_TRACE(target);
    auto reply = client.send("OPTIONS", target, "", {{"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(reply.header("Access-Control-Allow-Methods"), "GET,POST,OPTIONS");
    EXPECT_EQ(reply.header("Access-Control-Allow-Headers"), "authorization,content-type");
    EXPECT_EQ(reply.header("Vary"), vary);
  }
  for (std::string target : {"/healthz", "/nowhere"}) {
    auto reply = client.get(target);
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*") << target;
    EXPECT_EQ(reply.header("Vary"), vary) << target;
    EXPECT_EQ(reply.header("Access-Control-Allow-Methods"), "") << target;
  }
}

TEST(Server, BodyOfTheLimitIsReadAndOneByteMoreIsRefused) {
  LiveServer live(test_router());
  const HeaderList form = {{"Content-Type", "application/x-www-form-urlencoded"}};
  RawClient client(live.port());
  // "a=" plus the limit minus 2 is exactly kDefaultBodyLimit bytes, which /size reports as
  // 4194304. One byte more gets 413 with the buffering text, and that connection is not kept
  // alive.
  auto fits = client.send("POST", "/size", "a=" + std::string(kDefaultBodyLimit - 2, 'x'), form);
  EXPECT_EQ(fits.status, 200);
  EXPECT_EQ(fits.body, "4194304");
  EXPECT_TRUE(fits.keep_alive);

  auto over = client.send("POST", "/size", "a=" + std::string(kDefaultBodyLimit - 1, 'x'), form);
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
  EXPECT_FALSE(over.keep_alive);
}

TEST(Server, ABodyAwaitingContinueIsAskedForWhenTheReaderWantsIt) {
  LiveServer live(test_router());
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), live.port()});
  // With Expect: 100-continue the server writes the 25-byte interim answer before any body byte
  // was sent. Reading exactly 25 bytes therefore takes only that answer and leaves the final one
  // for beast to parse.
  const std::string head =
      "POST /form HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Expect: 100-continue\r\nContent-Length: 7\r\n\r\n";
  boost::asio::write(socket, boost::asio::buffer(head));
  std::string interim(25, '\0');
  boost::asio::read(socket, boost::asio::buffer(interim));
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  boost::asio::write(socket, boost::asio::buffer(std::string("email=a")));
  boost::beast::flat_buffer buffer;
  boost::beast::http::response<boost::beast::http::string_body> reply;
  boost::beast::http::read(socket, buffer, reply);
  EXPECT_EQ(reply.result_int(), 200u);
  EXPECT_EQ(reply.body(), "email=a;");
}

TEST(Server, ReadersRefuseWithTheirTexts) {
  LiveServer live(test_router());
  const HeaderList form = {{"Content-Type", "application/x-www-form-urlencoded"}};
  const HeaderList json = {{"Content-Type", "application/json"}};
  // reply is matched as a prefix, so the JSON parse error's own detail may follow. Form duplicates
  // and missing fields give 422 while a query duplicate gives 400, and no Content-Type at all is
  // refused like a wrong one.
  struct Case {
    std::string method, target, body;
    HeaderList headers;
    int status;
    std::string reply;  // a prefix
  } cases[] = {
      {"POST", "/form", "email=a%40b&x=1", form, 200, "email=a@b;x=1;"},
      {"POST", "/form", "email=a", {{"Content-Type", "text/plain"}}, 415,
       "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
      {"POST", "/form", "email=a", {}, 415,
       "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
      {"POST", "/form", "email=a&email=b", form, 422, "Failed to deserialize form body: duplicate field `email`"},
      {"POST", "/form", "x=1", form, 422, "Failed to deserialize form body: missing field `email`"},
      {"GET", "/query?a=1&b=", "", {}, 200, "a=1;b=;"},
      {"GET", "/query?a=1&a=2", "", {}, 400, "Failed to deserialize query string: duplicate field `a`"},
      {"POST", "/json", R"({"b":1,"a":[]})", json, 200, R"({"b":1,"a":[]})"},
      {"POST", "/json", "{}", form, 415, "Expected request with `Content-Type: application/json`"},
      {"POST", "/json", "{\"a\":", json, 400, "Failed to parse the request body as JSON: "},
      {"POST", "/json", "[1]", json, 422, "Failed to deserialize the JSON body into the target type: expected an object"},
  };
  RawClient client(live.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    auto reply = client.send(c.method, c.target, c.body, c.headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.body.starts_with(c.reply)) << reply.body;
    // Every refusal here, from any reader, comes as UTF-8 plain text.
    if (c.status >= 400) {
      EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8");
    }
  }
}

// error_chain gives the outer message naming the address first and the cause under it. An address
// with no port fails as an invalid socket address.
TEST(Server, BindFailureNamesTheAddressOverTheCause) {
  LiveServer live(test_router());
  const auto busy = "127.0.0.1:" + std::to_string(live.port());
  struct Case {
    std::string address;
    std::vector<std::string> chain;
  } cases[] = {
      {busy, {"binding HTTP listener on " + busy, "Address already in use"}},
      {"127.0.0.1", {"binding HTTP listener on 127.0.0.1", "invalid socket address"}},
  };
  for (const auto& c : cases) {
    try {
      Server second(c.address, Router{});
      ADD_FAILURE() << c.address << " bound";
    } catch (const std::exception& e) {
      EXPECT_EQ(error_chain(e), c.chain);
    }
  }
}

// Pieces a test hands to its handlers to follow and release them.
struct Gates {
  std::promise<void> stream_started, slow_started, stuck_started, release_slow;
  // released is made from release_slow, which is declared before it and so is already built. It is
  // shared so that the blocking job can wait on it from a pool thread while the test sets the
  // promise.
  std::shared_future<void> released = release_slow.get_future().share();
};

Router gated_router(Gates& gates) {
  Router router;
  router.get("/events", [&gates](Request&) -> Task<Response> {
    // The stream sends one event, tells the test it has started, and then waits in steps of an
    // hour. A wait returns false once the stream is told to close, and one last event is still
    // written after that.
    co_return Response::streamed(200, "text/event-stream", [&gates](StreamWriter& out) -> Task<void> {
      co_await out.send("data: one\n\n");
      gates.stream_started.set_value();
      while (co_await out.wait(std::chrono::hours(1))) co_await out.send(": keep-alive\n\n");
      co_await out.send("event: bye\n\n");  // a last word after the close notice
    });
  });
  router.get("/slow", [&gates](Request&) -> Task<Response> {
    gates.slow_started.set_value();
    // Holds a Work::store thread until the test releases it, so the request stays in flight across
    // the stop.
    co_await blocking(Work::store, [&gates] { gates.released.wait(); });
    co_return Response::text(200, "slow done");
  });
  router.get("/stuck", [&gates](Request&) -> Task<Response> {
    gates.stuck_started.set_value();
    // Waits an hour on a timer on the request's executor, so only the drain deadline can end this
    // request.
    boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
    co_await forever.async_wait(boost::asio::use_awaitable);
    co_return Response::empty(200);
  });
  return router;
}

TEST(Server, StopClosesStreamsAndLetsRequestsInFlightFinish) {
  Gates gates;
  LiveServer live(gated_router(gates));
  const auto port = live.port();
  auto stream = std::async(std::launch::async, [&] { return RawClient(live.port()).get("/events"); });
  auto slow = std::async(std::launch::async, [&] { return RawClient(live.port()).get("/slow"); });
  RawClient idle(live.port());
  EXPECT_EQ(idle.get("/nowhere").status, 404);  // then idle on a kept-alive connection
  gates.stream_started.get_future().wait();
  gates.slow_started.get_future().wait();

  // stop is called on another thread because it waits until run returns, and run waits for /slow,
  // which is released only further down this thread.
  auto stopped = std::async(std::launch::async, [&] { live.stop(); });
  auto events = stream.get();  // ends once the stream is told to close
  EXPECT_EQ(events.status, 200);
  EXPECT_EQ(events.content_type, "text/event-stream");
  EXPECT_EQ(events.body, "data: one\n\nevent: bye\n\n");

  gates.release_slow.set_value();
  auto done = slow.get();
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(done.body, "slow done");
  // The request that was in flight when the stop began is answered but not kept alive.
  EXPECT_FALSE(done.keep_alive);
  stopped.get();
  EXPECT_ANY_THROW(RawClient{port});  // no longer accepting
}

TEST(Server, StopGivesUpOnARequestThatOutlivesTheDeadline) {
  Gates gates;
  LiveServer live(gated_router(gates), {.drain_deadline = std::chrono::milliseconds(50)});
  auto stuck = std::async(std::launch::async, [&] {
    try {
      return RawClient(live.port()).get("/stuck").status;
    } catch (const std::exception&) {
      return -1;  // the connection was closed without an answer
    }
  });
  gates.stuck_started.get_future().wait();
  // stop returns although /stuck never finishes, and its connection is closed without an answer.
  live.stop();
  EXPECT_EQ(stuck.get(), -1);
}

TEST(Server, ShutdownSignalStopsTheServer) {
  // A signal set of the test's own keeps SIGTERM from ending the process
  // before the server's is in place.
  boost::asio::io_context guard_io;
  boost::asio::signal_set guard(guard_io, SIGTERM);
  Server server("127.0.0.1:0", Router{});
  auto ran = std::async(std::launch::async, [&] { server.run(shutdown_signal); });
  while (ran.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) std::raise(SIGTERM);
  ran.get();
}

// Every event line the trace layer wrote to standard error while fn ran.
std::vector<nlohmann::json> trace_events(const std::function<void()>& fn) {
  // static makes log::install run once in the process, however many tests call this. The filter
  // lets http_trace events through at debug.
  static const bool installed = log::install({.filter = *log::Filter::parse("http_trace=debug"),
                                              .format = log::Format::json,
                                              .color = false})
                                    .has_value();
  EXPECT_TRUE(installed);
  testing::internal::CaptureStderr();
  fn();
  std::istringstream lines(testing::internal::GetCapturedStderr());
  std::vector<nlohmann::json> events;
  for (std::string line; std::getline(lines, line);) {
    // Parsed without exceptions: lines that are not JSON are skipped, and so are events of any
    // other target.
    auto event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_discarded() && event["target"] == "http_trace") events.push_back(event);
  }
  return events;
}

TEST(Server, TraceLogsEachRequestInItsSpanAndServerErrorsAtError) {
  LiveServer live(test_router());
  // A 200 gives a started and a finished DEBUG event. The throw in /boom gives a started event and
  // then an ERROR event in place of a finished one, with the exception text in classification. The
  // span carries the target with its query, the method and the version.
  auto events = trace_events([&] {
    RawClient client(live.port());
    client.get("/healthz?x=1");
    client.get("/boom");
  });
  std::vector<std::string> seen;
  for (const auto& e : events)
    seen.push_back(e["level"].get<std::string>() + " " + e["fields"]["message"].get<std::string>() + " " +
                   e["span"]["uri"].get<std::string>());
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "DEBUG started processing request /healthz?x=1",
                      "DEBUG finished processing request /healthz?x=1",
                      "DEBUG started processing request /boom",
                      "ERROR response failed /boom",
                  }));
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1]["fields"]["status"], 200);
  EXPECT_TRUE(events[1]["fields"].contains("latency_ms"));
  EXPECT_EQ(events[1]["span"]["method"], "GET");
  EXPECT_EQ(events[1]["span"]["version"], "HTTP/1.1");
  EXPECT_EQ(events[3]["fields"]["classification"], "Error: broken");
}

// Deadlines short enough for a test to see them pass, and far apart enough
// to tell which one did.
ServerOptions deadlines(milliseconds head, milliseconds body, milliseconds idle, std::size_t cap = 0) {
  // cap goes to max_connections; the write and drain deadlines keep their defaults.
  ServerOptions options;
  options.head_timeout = head;
  options.body_timeout = body;
  options.idle_timeout = idle;
  options.max_connections = cap;
  return options;
}

// A whole request: the head ends with the empty line, and there is no body.
const std::string kHealthz = "GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n";

// Sends the bytes one at a time with a pause between them, until the server
// closes the connection; true when it did before the last byte.
bool trickle(RawStream& peer, std::string_view bytes, milliseconds pause) {
  // read_to_end(pause) is both the pause and the check, returning true once the server has closed.
  // A failed send counts as closed too.
  for (const char byte : bytes) {
    if (peer.read_to_end(pause) || !peer.send(std::string_view(&byte, 1))) return true;
  }
  return false;
}

TEST(ServerDeadlines, AHeadIsDueFromTheConnectionsStartHoweverSlowlyItComes) {
  // Head deadline 0.3 s, others 30 s. A prompt request is served, while a silent peer, a half head
  // and a peer sending 74 bytes at 50 ms each are all closed with nothing sent back.
  LiveServer live(test_router(), deadlines(milliseconds(300), seconds(30), seconds(30)));
  {
    RawStream prompt(live.port(), kHealthz);
    EXPECT_TRUE(prompt.read_until("ok"));
  }
  RawStream silent(live.port(), "");
  RawStream partial(live.port(), "GET /healthz HTTP/1.1\r\nHost: t\r\n");
  RawStream slow(live.port(), "");
  // Two seconds of head at the least, against a deadline of 0.3 s.
  EXPECT_TRUE(trickle(slow, kHealthz + std::string(40, ' '), milliseconds(50)));
  for (RawStream* peer : {&silent, &partial, &slow}) {
    EXPECT_TRUE(peer->read_to_end(seconds(20)));
    EXPECT_EQ(peer->received(), "");  // closed without an answer
  }
}

TEST(ServerDeadlines, AKeptAliveConnectionIsClosedAfterItsIdleTimeNotTheHeadDeadline) {
  LiveServer live(test_router(), deadlines(seconds(30), seconds(30), milliseconds(300)));
  RawStream peer(live.port(), kHealthz);
  // Idle 300 ms against a 30 s head. After the second answer the connection is closed well within
  // the 20 s wait, with no further byte sent, so the wait for a next request is held to the idle
  // time.
  ASSERT_TRUE(peer.read_until("ok"));
  ASSERT_TRUE(peer.send("GET /both HTTP/1.1\r\nHost: t\r\n\r\n"));  // a next request in time is served
  ASSERT_TRUE(peer.read_until("got"));
  const auto answered = peer.received().size();
  EXPECT_TRUE(peer.read_to_end(seconds(20)));  // long before the 30 s of a head
  EXPECT_EQ(peer.received().size(), answered);
}

TEST(ServerDeadlines, ABodyMustKeepComingButMayTakeLongerThanItsDeadlineInAll) {
  LiveServer live(test_router(), deadlines(seconds(30), seconds(1), seconds(30)));
  const std::string head =
      "POST /size HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 40\r\n\r\n";
  const std::string body = "a=" + std::string(38, 'x');
  // Body deadline 1 s. 40 bytes sent 50 ms apart take two seconds in all, yet they are read whole
  // and answered with their size. A body that stops after 5 of its 40 bytes is closed.
  RawStream steady(live.port(), head);
  EXPECT_FALSE(trickle(steady, body, milliseconds(50))) << steady.received();  // two seconds, never a pause of one
  EXPECT_TRUE(steady.read_until("\r\n\r\n40"));

  RawStream stalled(live.port(), head + body.substr(0, 5));
  EXPECT_TRUE(stalled.read_to_end(seconds(20)));
}

TEST(ServerDeadlines, HandlersAndStreamedAnswersAreNotIdle) {
  Router router;
  // All deadlines are 200 ms. The stream sends a tick every 150 ms, 8 of them, and the handler
  // pauses 800 ms, yet both answers arrive whole.
  router.get("/ticks", [](Request&) -> Task<Response> {
    co_return Response::streamed(200, "text/event-stream", [](StreamWriter& out) -> Task<void> {
      for (int i = 0; i < 8 && co_await out.wait(milliseconds(150)); ++i) co_await out.send("tick " + std::to_string(i) + "\n");
    });
  });
  router.get("/slow", [](Request&) -> Task<Response> {
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, milliseconds(800));
    co_await pause.async_wait(boost::asio::use_awaitable);
    co_return Response::text(200, "slow done");
  });
  LiveServer live(std::move(router), deadlines(milliseconds(200), milliseconds(200), milliseconds(200)));
  RawStream stream(live.port(), "GET /ticks HTTP/1.1\r\nHost: t\r\n\r\n");
  // The tail is the last tick's data, its chunk's CRLF and the chunked end, so the stream ended by
  // finishing and was not cut.
  EXPECT_TRUE(stream.read_until("tick 7\n\r\n0\r\n\r\n", seconds(20)));
  RawStream slow(live.port(), "GET /slow HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_TRUE(slow.read_until("slow done", seconds(20)));
}

TEST(ServerDeadlines, APeerThatStopsReadingIsLetGoOneThatReadsSlowlyIsNot) {
  // More than the socket buffers at both ends hold.
  const std::string big(32 * 1024 * 1024, 'x');
  Router router;
  router.get("/big", [&big](Request&) -> Task<Response> { co_return Response::text(200, big); });
  ServerOptions options;
  options.write_timeout = seconds(2);
  LiveServer live(std::move(router), options);
  // write_timeout is 2 s and /big is sent as one plain body. One peer never reads; the other reads
  // in 50 ms bursts with 200 ms sleeps between them.
  const auto start = std::chrono::steady_clock::now();
  const std::string get = "GET /big HTTP/1.1\r\nHost: t\r\n\r\n";
  RawStream stalled(live.port(), get);
  RawStream steady(live.port(), get);
  // Reads in bursts with pauses of a tenth of the deadline: never cut off.
  bool ended = false;
  while (!ended && steady.received().size() < big.size()) {
    ended = steady.read_to_end(milliseconds(50));
    std::this_thread::sleep_for(milliseconds(200));
  }
  // A last check that the server has not closed the steady connection after sending everything.
  ended = ended || steady.read_to_end(milliseconds(300));
  EXPECT_FALSE(ended);
  const auto head_end = steady.received().find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  // The bytes after the head are the whole body, so the steady reader was never cut.
  EXPECT_EQ(steady.received().size() - head_end - 4, big.size());
  // The other has read nothing for more than twice the deadline.
  std::this_thread::sleep_until(start + seconds(5));
  EXPECT_TRUE(stalled.read_to_end(seconds(20)));
  EXPECT_LT(stalled.received().size(), big.size());
}

// A streamed answer sent as one large write, as an event stream sends an
// answer. The system lets the writer on only once much of its send buffer
// is free again, which for a slow reader is seconds, so the write deadline
// counts from the last byte the peer took, not from the write's start: one
// that keeps reading gets the answer whole, one that stops is let go after
// the deadline, and one too slow in all at the answer's own deadline.
TEST(ServerDeadlines, AStreamedAnswerIsCutWhenItsReaderTakesNothingForTheDeadlineNotWhileItKeepsReading) {
  const std::string big(8 << 20, 'x');
  Router router;
  router.get("/big", [&big](Request& r) -> Task<Response> {
    const bool bounded = r.query == "bounded";
    co_return Response::streamed(200, "text/plain", [&big, bounded](StreamWriter& out) -> Task<void> {
      // A bounded request also gets a deadline 3 s ahead for the whole answer. At about 320 KiB/s,
      // 8 MiB takes some 25 s, so too_slow is cut by that deadline although it keeps reading.
      if (bounded) out.finish_by(std::chrono::steady_clock::now() + seconds(3));
      co_await out.send(big);
    });
  });
  ServerOptions options;
  options.write_timeout = milliseconds(1500);
  LiveServer live(std::move(router), options);
  RawStream steady(live.port(), "GET /big HTTP/1.1\r\nHost: t\r\n\r\n");
  RawStream stalled(live.port(), "GET /big HTTP/1.1\r\nHost: t\r\n\r\n");
  RawStream too_slow(live.port(), "GET /big?bounded HTTP/1.1\r\nHost: t\r\n\r\n");
  // About 320 KiB/s each for 4 s: the writer waits seconds at a time.
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < seconds(4)) {
    for (RawStream* reader : {&steady, &too_slow})
      for (int i = 0; i < 4; ++i) reader->read_at_most(8192, milliseconds(10));
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_TRUE(steady.read_until("\r\n0\r\n\r\n", seconds(20))) << steady.received().size();
  const auto head_end = steady.received().find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  const auto chunk = steady.received().find("\r\n", head_end + 4);
  // "\r\n" ends the one chunk and "0\r\n\r\n" is the last chunk: 2 + 5 = 7 bytes. Counting from
  // the end of the first size line shows that all 8 MiB went as one chunk.
  EXPECT_EQ(steady.received().size() - chunk - 2, big.size() + 7);  // the chunk's end and the last chunk
  for (RawStream* cut : {&stalled, &too_slow}) {
    EXPECT_TRUE(cut->read_to_end(seconds(20)));
    EXPECT_LT(cut->received().size(), big.size());
  }
}

TEST(ServerDeadlines, AtTheCapTheLongestIdleConnectionMakesRoom) {
  // Cap 3, head deadline 1.5 s. Three served connections go idle 50 ms apart. A fourth is served
  // by closing the oldest idle one, idle[0], while the other two stay.
  LiveServer live(test_router(), deadlines(milliseconds(1500), seconds(30), seconds(30), 3));
  std::vector<std::unique_ptr<RawStream>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<RawStream>(live.port(), kHealthz));
    ASSERT_TRUE(idle.back()->read_until("ok"));
    std::this_thread::sleep_for(milliseconds(50));  // idle in turn
  }
  RawStream newcomer(live.port(), kHealthz);
  EXPECT_TRUE(newcomer.read_until("ok"));
  EXPECT_TRUE(idle[0]->read_to_end(seconds(20)));
  EXPECT_FALSE(idle[1]->read_to_end(milliseconds(100)));
  EXPECT_FALSE(idle[2]->read_to_end(milliseconds(100)));
  newcomer.close();
  idle.clear();

  // Nothing idle: the next one waits until a head deadline frees a place.
  std::this_thread::sleep_for(milliseconds(200));
  // Three half heads fill the cap and none of them is idle, so the fourth waits. It is served once
  // their 1.5 s head deadline closes them.
  RawStream first(live.port(), "GET / HTTP/1.1\r\n"), second(live.port(), "GET / HTTP/1.1\r\n"),
      third(live.port(), "GET / HTTP/1.1\r\n");
  RawStream waiting(live.port(), kHealthz);
  EXPECT_TRUE(waiting.read_until("ok", seconds(20)));
  for (RawStream* peer : {&first, &second, &third}) EXPECT_TRUE(peer->read_to_end(seconds(20)));
}

#ifdef __linux__
// The soft descriptor limit lowered to what is in use, for a scope: every
// number below it taken (holes filled), so that no descriptor can be made.
class DescriptorsExhausted {
 public:
  // Leaves `spare` descriptors free.
  explicit DescriptorsExhausted(int spare = 0) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    // dup returns the lowest free number, so the loop fills every hole below the highest
    // descriptor now open. The first number above it is closed again and ends the loop. The
    // directory iterator's own descriptor is closed after listing, and its hole is filled too.
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) {
      if (fd > highest) {
        ::close(fd);
        break;
      }
      fillers_.push_back(fd);
    }
    rlimit lowered = saved_;
    // A soft limit just past the highest descriptor leaves exactly `spare` numbers free to take.
    lowered.rlim_cur = static_cast<rlim_t>(highest + 1 + spare);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorsExhausted() {
    // The limit is restored before the fillers are closed, the reverse of the constructor's order.
    setrlimit(RLIMIT_NOFILE, &saved_);
    for (const int fd : fillers_) ::close(fd);
  }

 private:
  rlimit saved_{};
  std::vector<int> fillers_;
};

// Asks for /healthz on a socket made beforehand; the answer, or what came of it.
std::string healthz_through(int probe, std::uint16_t port) {
  // The socket is made before the limit is lowered, so connecting and sending take no new
  // descriptor here. MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::send(probe, kHealthz.data(), kHealthz.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kHealthz.size()))
    return "cannot send";
  // Each recv waits at most 20 s. Reading stops at "ok", at the close, or on an error or timeout,
  // and returns what came.
  timeval limit{20, 0};
  setsockopt(probe, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string reply;
  char buffer[512];
  while (reply.find("ok") == std::string::npos) {
    const auto n = ::recv(probe, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  return reply;
}

TEST(ServerDeadlines, OutOfDescriptorsTheLongestIdleConnectionMakesRoom) {
  LiveServer live(test_router());
  {
    // The sanitizers read memory through a pipe when they first check a
    // type: a connection that ended before keeps them from needing one below.
    RawStream ended(live.port(), kHealthz);
    ASSERT_TRUE(ended.read_until("ok"));
  }
  std::this_thread::sleep_for(milliseconds(200));
  // older is idle some 50 ms longer than newer. With no descriptor free, the server can take the
  // probe's connection only by closing one of them.
  RawStream older(live.port(), kHealthz), newer(live.port(), "");
  ASSERT_TRUE(older.read_until("ok"));
  std::this_thread::sleep_for(milliseconds(50));
  ASSERT_TRUE(newer.send(kHealthz));
  ASSERT_TRUE(newer.read_until("ok"));
  // The socket is made first: connecting takes no descriptor of this process.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(probe, 0);
  std::string reply;
  {
    DescriptorsExhausted exhausted;
    // No descriptor is left, so the server cannot accept the probe without first freeing one.
    ASSERT_LT(::dup(0), 0);
    reply = healthz_through(probe, live.port());
  }
  ::close(probe);
  EXPECT_NE(reply.find("200 OK"), std::string::npos) << reply;
  // The longest idle went first (the process may need more than one place).
  EXPECT_TRUE(older.read_to_end(seconds(20)));
}

TEST(ServerDeadlines, OutOfDescriptorsRoomIsMadeOnlyForAConnectionThatIsThere) {
  LiveServer live(test_router());
  {
    // See above; a second request takes the path of a kept-alive connection too.
    RawStream ended(live.port(), kHealthz);
    ASSERT_TRUE(ended.read_until("ok"));
    ASSERT_TRUE(ended.send(kHealthz));
    // True once two answers with body ok have come, one for each request sent.
    const auto twice = [&] {
      const std::string& got = ended.received();
      const auto one = got.find("\r\n\r\nok");
      return one != std::string::npos && got.find("\r\n\r\nok", one + 1) != std::string::npos;
    };
    // The byte waited for never comes in an answer, so each call only reads for up to 100 ms; 200
    // rounds give about 20 s.
    for (int i = 0; i < 200 && !twice(); ++i) ended.read_until("\x7f", milliseconds(100));
    ASSERT_TRUE(twice()) << ended.received();
  }
  std::this_thread::sleep_for(milliseconds(200));
  RawStream idle(live.port(), kHealthz);
  ASSERT_TRUE(idle.read_until("ok"));
  // Both sockets are made before the limit is lowered, so only the server's accepts need
  // descriptors.
  const int first = ::socket(AF_INET, SOCK_STREAM, 0), second = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    DescriptorsExhausted exhausted(1);
    // Taking the first takes the last descriptor; with nobody else there the
    // idle connection stays.
    const std::string reply = healthz_through(first, live.port());
    EXPECT_NE(reply.find("200 OK"), std::string::npos) << reply;
    EXPECT_FALSE(idle.read_to_end(milliseconds(500)));
    // The second is there: now it makes room.
    const std::string again = healthz_through(second, live.port());
    EXPECT_NE(again.find("200 OK"), std::string::npos) << again;
    EXPECT_TRUE(idle.read_to_end(seconds(20)));
  }
  ::close(first);
  ::close(second);
}
#endif

TEST(ServerDeadlines, AnIdleConnectionIsCutOnlyWithNothingOfARequestInItsSocket) {
  // A next request can be in the socket before the wait for it has ended;
  // cutting then would reset a request the peer has sent.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::address_v4::loopback(), 0});
  // One just taken has a moment to send its first bytes before it counts
  // as idle; the others wait for a next request.
  const struct {
    std::string sent;
    bool peer_closed, waiting, cut, fresh = false;
  } cases[] = {
      {"", false, true, true},
      {"POST /size HTTP/1.1\r\n", false, true, false},
      {"", true, true, true},
      {"", false, false, false},  // under way
      {"", false, true, false, true},
  };
  for (const auto& c : cases) {
    boost::asio::ip::tcp::socket peer(ioc);
    peer.connect(acceptor.local_endpoint());
    // A Connection is built straight on the accepted socket, with no server, so cut_if_idle can be
    // called on it by hand.
    auto served = std::make_shared<detail::Connection>(acceptor.accept());
    if (!c.sent.empty()) boost::asio::write(peer, boost::asio::buffer(c.sent));
    if (c.peer_closed) peer.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
    // Waits up to 2 s until peek sees the sent bytes or the peer's close, so cut_if_idle judges
    // what is really in the socket.
    for (int i = 0; i < 200 && (!c.sent.empty() || c.peer_closed) && detail::peek(served->socket) == detail::Waiting::nothing;
         ++i)
      std::this_thread::sleep_for(milliseconds(10));
    // idle_since is set nonzero for the waiting cases and to 0 for the one under way; fresh marks
    // a connection that was just taken.
    served->idle_since = c.waiting ? 1 : 0;
    served->fresh = c.fresh;
    // A connection is cut only when it is waiting, not fresh, and nothing of a request is in its
    // socket. A peer's close alone counts as nothing.
    EXPECT_EQ(served->cut_if_idle(), c.cut) << c.sent << c.peer_closed << c.waiting << c.fresh;
    EXPECT_EQ(served->socket.is_open(), !c.cut);
  }
}

TEST(Server, ARequestBodyIsFramedByChunkedAloneAnyOtherCodingIsRefusedAndTheConnectionEnds) {
  LiveServer live(test_router());
  // Each refused head is followed by a whole /healthz request in the same write, yet only one
  // answer comes back, with Connection: close. Any coding list other than chunked alone gives 400.
  // A list with chunked last but another coding before it gives 501.
  const auto post = [](const std::string& fields) {
    return "POST /size HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n" + fields + "\r\n";
  };
  // What follows the head would be served as a request of its own if the
  // body's end were taken to be there.
  const struct {
    std::string fields, status;
  } refused[] = {
      {"Transfer-Encoding: identity\r\n", "400 Bad Request"},
      {"Transfer-Encoding: gzip\r\n", "400 Bad Request"},
      {"Transfer-Encoding: chunked, identity\r\n", "400 Bad Request"},
      {"Transfer-Encoding: chunked, chunked\r\n", "400 Bad Request"},
      {"Transfer-Encoding: \r\n", "400 Bad Request"},
      {"Transfer-Encoding: gzip, chunked\r\n", "501 Not Implemented"},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", "501 Not Implemented"},
  };
  for (const auto& c : refused) {
    RawStream peer(live.port(), post(c.fields) + kHealthz);
    EXPECT_TRUE(peer.read_to_end(seconds(20))) << c.fields;
    const std::string& got = peer.received();
    EXPECT_TRUE(got.starts_with("HTTP/1.1 " + c.status)) << c.fields << got;
    EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << c.fields << got;
    EXPECT_NE(got.find("Connection: close"), std::string::npos) << c.fields << got;
  }
  // chunked is matched without regard to case or surrounding spaces. The 4-byte chunk is read as
  // the body, and the request after it is served on the same connection.
  for (const std::string coding : {"chunked", "Chunked", " chunked "}) {
    RawStream peer(live.port(), post("Transfer-Encoding:" + coding + "\r\n") + "4\r\na=xx\r\n0\r\n\r\n" + kHealthz);
    EXPECT_TRUE(peer.read_until("\r\n\r\nok")) << coding << peer.received();
    EXPECT_NE(peer.received().find("\r\n\r\n4"), std::string::npos) << peer.received();
  }
}

TEST(Server, EveryAnswerSaysNotToSniffItsType) {
  Router router = test_router();
  router.get("/stream", [](Request&) -> Task<Response> {
    co_return Response::streamed(200, "text/event-stream", [](StreamWriter& out) -> Task<void> { co_await out.send("x"); });
  });
  LiveServer live(std::move(router));
  // Covers an answer from each source, including refusals made before routing, the server's own
  // 400, and the 431 for a 16 KiB header.
  const std::string requests[] = {
      kHealthz,                                                            // a handler's answer
      "GET /nowhere HTTP/1.1\r\nHost: t\r\n\r\n",                          // the router's
      "OPTIONS /mcp HTTP/1.1\r\nHost: t\r\n\r\n",                          // a layer's
      "GET /stream HTTP/1.1\r\nHost: t\r\n\r\n",                           // a streamed one
      "GET /healthz HTTP/1.1\r\n\r\n",                                     // refused before routing
      "POST /size HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n",  // the same
      "NOT HTTP\r\n\r\n",                                                  // the server's own 400
      "GET / HTTP/1.1\r\nHost: t\r\nX: " + std::string(16 * 1024, 'x') + "\r\n\r\n",  // and 431
  };
  for (const auto& request : requests) {
    RawStream peer(live.port(), request);
    EXPECT_TRUE(peer.read_until("\r\n\r\n")) << request.substr(0, 40);
    const std::string head = peer.received().substr(0, peer.received().find("\r\n\r\n") + 2);
    EXPECT_NE(head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << head;
  }
}

TEST(Server, HostIsRequiredOnceAndAnAbsoluteTargetIsServedAsItsPath) {
  Router router;
  router.get("/where", [](Request& r) -> Task<Response> {
    co_return Response::text(200, r.path + " " + r.query + " " + std::string(r.headers.get("Host").value_or("-")));
  });
  LiveServer live(std::move(router));
  // HTTP/1.1 needs exactly one Host, even with an absolute target; HTTP/1.0 may leave it out. An
  // absolute target is served as its path and query, and its authority replaces any Host header
  // (t:8080 over other). Its scheme is matched without regard to case, and one with no path
  // reaches the router and gets 404.
  struct Case {
    std::string request, answer;
  } cases[] = {
      {"GET /where HTTP/1.1\r\n\r\n", "400 Bad Request"},
      {"GET /where HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "400 Bad Request"},
      {"GET http://t:8080/where HTTP/1.1\r\n\r\n", "400 Bad Request"},
      {"GET /where HTTP/1.0\r\n\r\n", "\r\n\r\n/where  -"},
      {"GET /where?x=1 HTTP/1.1\r\nHost: t\r\n\r\n", "\r\n\r\n/where x=1 t"},
      {"GET http://t:8080/where?x=1 HTTP/1.1\r\nHost: other\r\n\r\n", "\r\n\r\n/where x=1 t:8080"},
      {"GET HTTPS://t/where HTTP/1.1\r\nHost: t\r\n\r\n", "\r\n\r\n/where  t"},
      {"GET http://t HTTP/1.1\r\nHost: t\r\n\r\n", "404 Not Found"},
  };
  for (const auto& c : cases) {
    RawStream peer(live.port(), c.request);
    EXPECT_TRUE(peer.read_until(c.answer)) << c.request << "\n" << peer.received();
  }
  RawStream missing(live.port(), "GET /where HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(missing.read_until("header"));
  // The 400 names its cause in the body.
  EXPECT_NE(missing.received().find("Bad Request: missing Host header"), std::string::npos);
}


TEST(Server, ChunkLinesAndTrailersAreHeldOnlyUpToTheHeadLimitWhileBodiesPassThrough) {
  LiveServer live(test_router());
  const std::string head =
      "POST /size HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  const std::string big_chunk = "a=" + std::string(300 * 1024, 'x');
  // A 1 MiB trailer and a 1 MiB chunk extension are refused with 400, while a 4000-byte trailer
  // passes. A 300 KiB chunk is not held to that limit, and /size reports it whole.
  const struct {
    std::string body, answer;
  } cases[] = {
      {"4\r\na=xx\r\n0\r\nX-T: " + std::string(1024 * 1024, 'v') + "\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"4;e=" + std::string(1024 * 1024, 'v') + "\r\na=xx\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"4\r\na=xx\r\n0\r\nX-T: " + std::string(4000, 'v') + "\r\n\r\n", "\r\n\r\n4"},
      {(std::ostringstream() << std::hex << big_chunk.size()).str() + "\r\n" + big_chunk + "\r\n0\r\n\r\n",
       "\r\n\r\n" + std::to_string(big_chunk.size())},
  };
  for (const auto& c : cases) {
    RawStream peer(live.port(), head + c.body);
    EXPECT_TRUE(peer.read_until(c.answer, seconds(20))) << c.body.substr(0, 20) << peer.received().substr(0, 200);
  }
}

TEST(Server, AnUnreadBodyStillArrivingIsNotWaitedForTheConnectionEndsAfterTheAnswer) {
  LiveServer live(test_router(), deadlines(seconds(60), seconds(60), seconds(60)));
  // The part that came is the whole body: the connection serves on.
  RawStream whole(live.port(), "POST /nowhere HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello" + kHealthz);
  EXPECT_TRUE(whole.read_until("\r\n\r\nok", seconds(20))) << whole.received();
  EXPECT_EQ(whole.received().find("Connection: close"), std::string::npos) << whole.received();
  // A byte of a megabyte: answered at once, then closed.
  RawStream trickling(live.port(), "POST /nowhere HTTP/1.1\r\nHost: t\r\nContent-Length: 1048576\r\n\r\nx");
  EXPECT_TRUE(trickling.read_until("404 Not Found", seconds(20)));
  // trickle returns true: the connection ended while the rest of the megabyte was still being
  // sent.
  EXPECT_TRUE(trickle(trickling, std::string(100, 'x'), milliseconds(200)));
  EXPECT_NE(trickling.received().find("Connection: close"), std::string::npos) << trickling.received();
}

// A server whose `/read` handler says when it begins to read the body, and
// whose `/hold` answer streams until the stop.
Router reading_router(std::shared_ptr<std::promise<void>> reading) {
  Router router = test_router();
  router.post("/read", [reading](Request& r) -> Task<Response> {
    // The promise is set before the body is read, so a test that waited on it knows the handler is
    // running and about to read.
    reading->set_value();
    auto form = co_await read_form(r);
    co_return form ? Response::text(200, "read") : form.error().response();
  });
  router.get("/hold", [](Request&) -> Task<Response> {
    co_return Response::streamed(200, "text/event-stream", [](StreamWriter& out) -> Task<void> {
      co_await out.send("held\n");
      while (co_await out.wait(std::chrono::hours(1))) co_await out.send("\n");
    });
  });
  return router;
}

// Content-Length is 7 with only 4 body bytes sent, so the reader waits for the last three, l=a.
const std::string kPartialBody =
    "POST /read HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\nemai";

TEST(ServerDeadlines, AtTheCapWithNothingIdleTheRequestArrivingLongestMakesRoom) {
  // Cap 3 with /hold busy, one peer still sending its head and one whose body is being read. The
  // newcomer gets in by closing whichever began arriving first, with nothing sent to it. Both
  // orders are run, so arrival time decides, not whether the request is at its head or its body.
  for (const bool head_first : {true, false}) {
    auto reading = std::make_shared<std::promise<void>>();
    LiveServer live(reading_router(reading), deadlines(seconds(60), seconds(60), seconds(60), 3));
    RawStream hold(live.port(), "GET /hold HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_TRUE(hold.read_until("held\n"));
    std::unique_ptr<RawStream> head, body;
    const auto open_head = [&] { head = std::make_unique<RawStream>(live.port(), "GET /healthz HTTP/1.1\r\n"); };
    const auto open_body = [&] {
      body = std::make_unique<RawStream>(live.port(), kPartialBody);
      reading->get_future().wait();
    };
    // The server must have seen each one's first bytes before the next.
    if (head_first) {
      open_head();
      std::this_thread::sleep_for(milliseconds(200));
      open_body();
    } else {
      open_body();
      open_head();
    }
    std::this_thread::sleep_for(milliseconds(200));

    RawStream newcomer(live.port(), kHealthz);
    EXPECT_TRUE(newcomer.read_until("ok", seconds(20))) << head_first;
    RawStream& oldest = head_first ? *head : *body;
    RawStream& younger = head_first ? *body : *head;
    EXPECT_TRUE(oldest.read_to_end(seconds(20))) << head_first;
    EXPECT_EQ(oldest.received(), "") << head_first;
    EXPECT_FALSE(younger.read_to_end(milliseconds(200))) << head_first;
    EXPECT_FALSE(hold.read_to_end(milliseconds(200))) << head_first;
    younger.close();  // a body being read would hold the stop
  }
}

TEST(Server, TheStopCutsHeadsStillArrivingAndLetsABodyBeingReadFinish) {
  auto reading = std::make_shared<std::promise<void>>();
  ServerOptions options = deadlines(seconds(60), seconds(60), seconds(60));
  options.drain_deadline = seconds(60);
  LiveServer live(reading_router(reading), options);
  // After a stop, a connection still sending its head is closed without an answer. One whose body
  // is being read stays open and gets its answer once the rest of the body arrives.
  RawStream body(live.port(), kPartialBody);
  reading->get_future().wait();
  RawStream head(live.port(), "GET /healthz HTTP/1.1\r\nHost: t\r\n");
  std::this_thread::sleep_for(milliseconds(200));
  live.server().stop();
  EXPECT_TRUE(head.read_to_end(seconds(20)));
  EXPECT_EQ(head.received(), "");
  EXPECT_FALSE(body.read_to_end(milliseconds(200)));
  ASSERT_TRUE(body.send("l=a"));
  EXPECT_TRUE(body.read_to_end(seconds(20)));
  EXPECT_NE(body.received().find("\r\n\r\nread"), std::string::npos) << body.received();
}

TEST(Server, AnHttp10PeerGetsNoTransferCodingEitherWay) {
  Router router = test_router();
  router.get("/stream", [](Request&) -> Task<Response> {
    co_return Response::streamed(200, "text/event-stream", [](StreamWriter& out) -> Task<void> {
      co_await out.send("one\n");
      co_await out.send("two\n");
    });
  });
  LiveServer live(std::move(router));
  // A streamed answer ends with the connection.
  RawStream stream(live.port(), "GET /stream HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_TRUE(stream.read_to_end(seconds(20)));
  EXPECT_TRUE(stream.received().starts_with("HTTP/1.0 200")) << stream.received();
  EXPECT_EQ(stream.received().find("Transfer-Encoding"), std::string::npos) << stream.received();
  // With no chunk framing, the two sends arrive as plain bytes up to the close.
  EXPECT_TRUE(stream.received().ends_with("\r\n\r\none\ntwo\n")) << stream.received();
  // A request that names one is refused: where its body ends is in doubt.
  RawStream coded(live.port(),
                  "POST /size HTTP/1.0\r\nConnection: keep-alive\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n4\r\na=xx\r\n0\r\n\r\nGET /healthz HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(coded.read_to_end(seconds(20)));
  EXPECT_TRUE(coded.received().starts_with("HTTP/1.0 400 Bad Request")) << coded.received();
  // The request after the refused one is not served.
  EXPECT_EQ(coded.received().find("HTTP/1.0 200"), std::string::npos) << coded.received();
}

}  // namespace
}  // namespace platform::http
