// The client against a real HTTP server on loopback.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_youtrack.hpp"
#include "process.hpp"
#include "platform/error.hpp"
#include "platform/log/log.hpp"
#include "tallow/client.hpp"

namespace VORN_UNITY_ID {

using tallow::Client;
using tallow::ClientError;
using vorn::testing::FakeYouTrack;
using vorn::testing::open_descriptors;
using vorn::testing::Json;
using vorn::testing::Response;

// Runs fn and hands back the ClientError it throws, so a test can check its kind, status and text
// after the call; any other exception passes through. If nothing is thrown, it records a non-fatal
// failure and returns a status error with code 0 and empty texts, so the caller's checks still run
// and fail visibly.
template <class Fn>
ClientError expect_client_error(Fn&& fn) {
  try {
    fn();
  } catch (const ClientError& e) {
    return e;
  }
  ADD_FAILURE() << "no ClientError thrown";
  return ClientError::status(0, "", "");
}

// The four calls go out in the order GET, POST, DELETE, GET, and requests[0] to requests[3] are
// matched to them by that order.
TEST(ClientHttp, SendsExactlyTheListedHeadersAndTheTargetAsBuilt) {
  FakeYouTrack server;
  server.on_json("GET", "/api/**", Json::object({{"ok", true}}));
  server.on_json("POST", "/api/**", Json::object({{"id", "1"}}));
  server.on("DELETE", "/api/**", Response::text("", "text/plain"));
  // The trailing "///" is trimmed, so base_url() equals the server's own base and each path is
  // appended to it without doubled slashes.
  Client client(server.base_url() + "///", "secret-token");
  EXPECT_EQ(client.base_url(), server.base_url());

  // "%2F" must arrive still encoded; decoding it would turn the one segment "A%2FB" into two.
  EXPECT_EQ(client.get_json_value("/api/issues/A%2FB?fields=id,summary")["ok"], true);
  EXPECT_EQ(client.post_json_value("/api/issues?fields=id", Json::object({{"summary", "x"}}))["id"], "1");
  client.delete_ignore("/api/issues/X-1");
  // A dot segment is sent as written, never collapsed into a parent path.
  client.get_body("/api/issues/../admin?fields=id");

  // requests() holds what the server received, in arrival order; four means no call was retried or
  // sent twice.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/api/issues/A%2FB?fields=id,summary");
  EXPECT_EQ(requests[3].target, "/api/issues/../admin?fields=id");
  // header() returns an optional, so EXPECT_FALSE checks that the header is absent, not just
  // empty.
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("Authorization"), "Bearer secret-token") << r.method;
    EXPECT_EQ(r.header("Accept"), "application/json") << r.method;
    EXPECT_FALSE(r.header("Expect")) << r.method;
    EXPECT_FALSE(r.header("User-Agent")) << r.method;
  }
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  // The body is compact JSON with no spaces, exactly as the Json value serialises.
  EXPECT_EQ(requests[1].body, R"({"summary":"x"})");
  EXPECT_EQ(requests[2].method, "DELETE");
  // DELETE sends no body, so it must send no Content-Type either.
  EXPECT_FALSE(requests[2].header("Content-Type"));
}

TEST(ClientHttp, RetriesAReadAfter503And502) {
  FakeYouTrack server;
  // The first two answers are server errors that a GET retries; the third is the success that ends
  // the sequence.
  server.on_sequence("GET", "/api/config",
                     {Response::text("busy", "text/plain", 503), Response::text("gateway", "text/plain", 502),
                      Response::json(Json::object({{"version", "2024.3"}}))});
  Client client(server.base_url(), "t");
  // The retry events go to standard error; catch them in a file.
  std::string log_path = "/tmp/tallow-retry-" + std::to_string(::getpid()) + ".log";
  // Standard error is saved, pointed at the log file and restored right after the call, so only
  // this call's retry events land in the file.
  int saved = ::dup(2);
  int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  // Debug level for the client's target makes the retry events visible, and the JSON format writes
  // one parseable object per line.
  ASSERT_TRUE(platform::log::install({*platform::log::Filter::parse("tallow::client=debug"), platform::log::Format::json, false}));
  auto start = std::chrono::steady_clock::now();
  auto answer = client.get_json_value("/api/config?fields=version,build");
  auto waited = std::chrono::steady_clock::now() - start;
  ::dup2(saved, 2);
  ::close(fd);
  EXPECT_EQ(answer["version"], "2024.3");
  // The two retries together must wait at least one second before the third request is sent.
  EXPECT_GE(waited, std::chrono::milliseconds(1000));
  EXPECT_EQ(server.requests().size(), 3u);
  std::ifstream in(log_path);
  std::vector<Json> events;
  // Each line of the captured log is parsed as one JSON event.
  for (std::string line; std::getline(in, line);) events.push_back(Json::parse(line));
  ::unlink(log_path.c_str());
  // One event per retry: two retries, and the first request is not counted.
  ASSERT_EQ(events.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(events[i]["target"], "tallow::client");
    EXPECT_EQ(events[i]["fields"]["message"], "retrying GET");
    // attempt counts from 1, so the two events carry 1 and 2.
    EXPECT_EQ(events[i]["fields"]["attempt"], i + 1);
    EXPECT_EQ(events[i]["fields"]["url"], server.base_url() + "/api/config?fields=version,build");
  }
}

// After three 500 answers the client gives up; the error carries the reason phrase and the body of
// the last answer, "three", not the first.
TEST(ClientHttp, ThreeServerErrorsGiveTheLastOne) {
  FakeYouTrack server;
  server.on_sequence("GET", "/api/config",
                     {Response::text("one", "text/plain", 500), Response::text("two", "text/plain", 500),
                      Response::text("three", "text/plain", 500)});
  Client client(server.base_url(), "t");
  auto e = expect_client_error([&] { client.get_body("/api/config"); });
  EXPECT_EQ(e.kind(), ClientError::Kind::Status);
  EXPECT_EQ(std::string(e.what()), "HTTP 500 Internal Server Error from " + server.base_url() + "/api/config: three");
  EXPECT_EQ(server.requests().size(), 3u);
}

// A 404 is not retried: one request only, and the message holds the full URL with its query and
// the body "{}".
TEST(ClientHttp, NotFoundFailsAtOnceWithTheFullUrlAndBody) {
  FakeYouTrack server;
  server.on("GET", "/api/issues/*", Response::text("{}", "application/json", 404));
  Client client(server.base_url(), "t");
  auto e = expect_client_error([&] { client.get_body("/api/issues/X-9?fields=id"); });
  EXPECT_EQ(std::string(e.what()), "HTTP 404 Not Found from " + server.base_url() + "/api/issues/X-9?fields=id: {}");
  EXPECT_EQ(e.status_code(), 404);
  EXPECT_EQ(server.requests().size(), 1u);
}

// POST and DELETE are not repeated even on 503 and 502, so two calls make exactly two requests.
TEST(ClientHttp, WritesAreSentOnce) {
  FakeYouTrack server;
  server.on("POST", "/api/commands", Response::text("down", "text/plain", 503));
  server.on("DELETE", "/api/issues/*", Response::text("", "text/plain", 502));
  Client client(server.base_url(), "t");
  auto post = expect_client_error([&] { client.post_ignore("/api/commands", Json::object()); });
  EXPECT_EQ(post.status_code(), 503);
  auto del = expect_client_error([&] { client.delete_ignore("/api/issues/A-1"); });
  // An empty body still leaves the ": " separator at the end of the message.
  EXPECT_EQ(std::string(del.what()), "HTTP 502 Bad Gateway from " + server.base_url() + "/api/issues/A-1: ");
  EXPECT_EQ(server.requests().size(), 2u);
}

// A 200 whose body is HTML is a Decode error, not a success; the chain holds the outer message,
// starting with the full URL, and the parser's cause, which equals source().
TEST(ClientHttp, UndecodableSuccessIsADecodeErrorWithACause) {
  FakeYouTrack server;
  server.on("GET", "/api/config", Response::text("<html>sign in</html>", "text/html"));
  Client client(server.base_url(), "t");
  try {
    client.get_json_value("/api/config?fields=version");
    FAIL();
  } catch (const ClientError& e) {
    EXPECT_EQ(e.kind(), ClientError::Kind::Decode);
    auto chain = platform::error_chain(e);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_TRUE(chain[0].starts_with("decode response from " + server.base_url() + "/api/config?fields=version: "));
    EXPECT_EQ(chain[1], e.source());
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ClientHttp, AnswerNestedDeeperThanTheReadersLimitIsADecodeError) {
  // nested(3) is "[[[]]]": depth opening brackets, then as many closing ones.
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  FakeYouTrack server;
  // 127 levels are within the reader's limit; 200000 are far past it and must be refused as a
  // decode error.
  server.on("GET", "/api/ok", Response::text(nested(127), "application/json"));
  server.on("GET", "/api/deep", Response::text(nested(200000), "application/json"));
  Client client(server.base_url(), "t");
  EXPECT_TRUE(client.get_json_value("/api/ok").is_array());
  try {
    client.get_json_value("/api/deep");
    FAIL();
  } catch (const ClientError& e) {
    EXPECT_EQ(e.kind(), ClientError::Kind::Decode);
    EXPECT_EQ(e.source(), "recursion limit exceeded");
  }
}

// A tree costs some fifty bytes a value, so an answer of many short values
// is refused before it is parsed; answers as YouTrack writes them pass.
TEST(ClientHttp, AnswerOfMoreValuesThanItsSizeAllowsIsADecodeError) {
  // Builds a JSON array of at least 2 MiB (2u << 20 = 2097152 bytes) by appending item and a comma
  // until that size is reached, then turns the last comma into the closing bracket.
  const auto repeated = [](std::string_view item) {
    std::string out = "[";
    while (out.size() < (2u << 20)) out.append(item).append(",");
    out.back() = ']';
    return out;
  };
  FakeYouTrack server;
  // Each object here is 44 bytes plus a comma and holds three values, about 15 bytes a value;
  // "{}," below is one value every three bytes, about 700000 values in the same size.
  server.on("GET", "/api/ok", Response::text(repeated(R"({"name":"Open","$type":"StateBundleElement"})"), "application/json"));
  server.on("GET", "/api/many", Response::text(repeated("{}"), "application/json"));
  Client client(server.base_url(), "t");
  EXPECT_TRUE(client.get_json_value("/api/ok").is_array());
  try {
    client.get_json_value("/api/many");
    FAIL();
  } catch (const ClientError& e) {
    EXPECT_EQ(e.kind(), ClientError::Kind::Decode);
    EXPECT_EQ(e.source(), "memory limit exceeded");
  }
}

// The server is destroyed at the end of this block, so its port is closed and each connection to
// base is refused.
TEST(ClientHttp, RefusedConnectionIsATransportErrorAfterThreeAttempts) {
  std::string base;
  {
    FakeYouTrack closed;
    base = closed.base_url();
  }
  Client client(base, "t");
  auto e = expect_client_error([&] { client.get_body("/api/config"); });
  EXPECT_EQ(e.kind(), ClientError::Kind::Transport);
  // Only the kind and the message prefix are checked; the rest of the text comes from the
  // transport.
  EXPECT_TRUE(std::string(e.what()).starts_with("transport error to " + base + "/api/config: "));
}

// A file URL as the base gives a transport error instead of a read of local files.
TEST(ClientHttp, OnlyHttpAndHttpsAreSpoken) {
  Client client("file:///etc", "t");
  auto e = expect_client_error([&] { client.get_body("/passwd"); });
  EXPECT_EQ(e.kind(), ClientError::Kind::Transport);
}

TEST(ClientHttp, DownloadsSendTheTokenOnlyToTheBaseOrigin) {
  FakeYouTrack home;
  FakeYouTrack foreign;
  home.on("GET", "/api/files/**", Response::text("bytes", "application/octet-stream"));
  foreign.on("GET", "/files/**", Response::text("other", "image/png"));
  // A redirect from the base origin to the foreign one drops the token too.
  home.on("GET", "/api/moved", Response{302, "", "text/plain", {{"Location", foreign.base_url() + "/files/2"}}});
  Client client(home.base_url(), "t0ken");

  // A link without a leading slash is joined to the base as if it had one.
  auto local = client.download("api/files/7?sign=a");
  EXPECT_EQ(local.url, home.base_url() + "/api/files/7?sign=a");
  EXPECT_EQ(local.bytes, "bytes");
  EXPECT_EQ(local.content_type, "application/octet-stream");
  // A full URL on another origin is fetched as given, without the token.
  auto away = client.download(foreign.base_url() + "/files/1");
  EXPECT_EQ(away.bytes, "other");
  auto redirected = client.download("/api/moved");
  EXPECT_EQ(redirected.bytes, "other");

  // home sees /api/files/7 and /api/moved; foreign sees /files/1 and the redirect target /files/2,
  // and none of those two may carry Authorization.
  ASSERT_EQ(home.requests().size(), 2u);
  for (const auto& r : home.requests()) {
    EXPECT_EQ(r.header("Authorization"), "Bearer t0ken");
    // Downloads ask for any type, unlike the JSON calls.
    EXPECT_EQ(r.header("Accept"), "*/*");
  }
  ASSERT_EQ(foreign.requests().size(), 2u);
  for (const auto& r : foreign.requests()) EXPECT_FALSE(r.header("Authorization")) << r.target;
}

// Each origin of a redirect chain would otherwise keep a connection (and the
// server's end of it, here in the same process) for as long as the client lives.
TEST(ClientHttp, OnlyConnectionsToTheBaseOriginAreKeptAfterRedirects) {
  // Eleven servers: servers 0 to 9 each redirect to the next, and server 10 answers "end".
  constexpr int kHops = 10;
  std::vector<std::unique_ptr<FakeYouTrack>> chain;
  for (int i = 0; i <= kHops; ++i) chain.push_back(std::make_unique<FakeYouTrack>());
  for (int i = 0; i < kHops; ++i)
    chain[i]->on("GET", "/**", Response{302, "", "text/plain", {{"Location", chain[i + 1]->base_url() + "/next"}}});
  chain[kHops]->on("GET", "/**", Response::text("end", "text/plain"));
  // Descriptors are counted before the client exists, so the later count measures only what the
  // client keeps open.
  const std::size_t before = open_descriptors(getpid());
  Client client(chain[0]->base_url(), "t");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(client.download("/api/start").bytes, "end");

  // The kept transfer handle's socket pair, and both ends of the one
  // connection to the base.
  const std::size_t kept = before + 4;
  std::size_t now = open_descriptors(getpid());
  // Server ends close asynchronously, so the count is polled up to 100 times every 20 ms, two
  // seconds in all, before it is compared.
  for (int i = 0; i < 100 && now > kept; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now = open_descriptors(getpid());
  }
  EXPECT_LE(now, kept);
  // Every hop was asked four times, once per download, so no redirect was cached or skipped.
  for (int i = 1; i <= kHops; ++i) EXPECT_EQ(chain[i]->requests().size(), 4u);
}

TEST(ClientHttp, AnHttpsBaseNeverSendsTheTokenOverPlainHttp) {
  FakeYouTrack server;
  server.on("GET", "/f", Response::text("x", "text/plain"));
  // The base is https on the same host and port as the plain HTTP server, so the two origins
  // differ only by scheme.
  Client client("https://127.0.0.1:" + std::to_string(server.port()), "t0ken");
  EXPECT_EQ(client.download(server.base_url() + "/f").bytes, "x");
  ASSERT_EQ(server.requests().size(), 1u);
  // The download over http must go without the token, since http does not match the https base
  // origin.
  EXPECT_FALSE(server.requests()[0].header("Authorization"));
}

TEST(ClientHttp, MultipartBodyHasTheExactPartHeaders) {
  FakeYouTrack server;
  server.on_json("POST", "/api/issues/*/attachments", Json::array({Json::object({{"id", "8-1"}})}));
  Client client(server.base_url(), "t");
  // One part named "file", with a filename holding a double quote, no third member and the body
  // "hello".
  tallow::MultipartForm form{{{"file", "a\"b.txt", std::nullopt, "hello"}}};
  auto answer = client.post_multipart_json_value("/api/issues/A-1/attachments?fields=id", form);
  EXPECT_EQ(answer[0]["id"], "8-1");
  auto r = server.requests().at(0);
  auto type = r.header("Content-Type").value_or("");
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary="));
  // The boundary is whatever follows "boundary=" in the header, and the body must use that same
  // value.
  std::string boundary = type.substr(std::string("multipart/form-data; boundary=").size());
  // The quote in the filename is sent as %22 so it cannot end the quoted filename early; with the
  // third member empty, no Content-Type line appears in the part.
  EXPECT_EQ(r.body, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a%22b.txt\"\r\n\r\nhello\r\n--" +
                        boundary + "--\r\n");
}

TEST(ClientHttp, ConcurrentCallsOnOneClient) {
  FakeYouTrack server;
  // The handler echoes the request path, so each answer can be matched to the call that asked for
  // it.
  server.on_handler("GET", "/api/n/*", [](const vorn::testing::RecordedRequest& r) {
    return Response::json(Json::object({{"path", r.path}}));
  });
  Client client(server.base_url(), "t");
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Paths t*100+i are distinct for t below 8 and i below 10, so an answer handed to the
        // wrong thread would fail the comparison.
        std::string path = "/api/n/" + std::to_string(t * 100 + i);
        if (client.get_json_value(path)["path"] == path) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  // 8 threads times 10 calls gives 80 answers, and each must match.
  EXPECT_EQ(ok.load(), 80);
}

}  // namespace
