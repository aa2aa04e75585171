// The client's edges: the response body limit, with and without a length,
// and the single GET of the token check.
#include <chrono>
#include <stop_token>
#include <string>

#include <gtest/gtest.h>

#include "fake_youtrack.hpp"
#include "tallow/api/single_get.hpp"
#include "tallow/client.hpp"

namespace VORN_UNITY_ID {

using tallow::Client;
using tallow::ClientError;
using tallow::ClientOptions;
using vorn::testing::FakeYouTrack;
using vorn::testing::Response;

// A small limit keeps the bodies small; every case below is sized relative to it.
constexpr std::uint64_t kLimit = 1024;

// Builds a body of size 'x' bytes; with chunked set the server sends it in chunks, so the client
// learns the size only while reading.
Response body_of(std::size_t size, bool chunked) {
  Response r = Response::text(std::string(size, 'x'), "text/plain");
  r.chunked = chunked;
  return r;
}

TEST(ClientLimits, ABodyOverTheLimitIsRefusedAndOneAtTheLimitAccepted) {
  struct Case {
    std::size_t size;
    bool chunked;
    bool accepted;
  };
  // Exactly at the limit passes with either framing, one byte over fails with either, and eight
  // times over in chunks must fail too.
  const Case cases[] = {
      {kLimit, false, true}, {kLimit, true, true}, {kLimit + 1, false, false}, {kLimit + 1, true, false},
      {8 * kLimit, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << (c.chunked ? " chunked" : " with length"));
    FakeYouTrack server;
    server.on("GET", "/api/big", body_of(c.size, c.chunked));
    server.on("POST", "/api/big", body_of(c.size, c.chunked));
    // Each case gets a fresh server and client, so request counts start at zero.
    Client client(server.base_url(), "t", ClientOptions{.max_body_bytes = kLimit});
    if (c.accepted) {
      EXPECT_EQ(client.get_body("/api/big").size(), c.size);
      EXPECT_EQ(client.post_body("/api/big", tallow::Json::object()).size(), c.size);
      // get_once takes a full URL and an Accept value, and it is held to the same limit.
      EXPECT_EQ(client.get_once(server.base_url() + "/api/big", "*/*").body.size(), c.size);
      continue;
    }
    for (auto* method : {"GET", "POST"}) {
      try {
        if (std::string(method) == "GET") client.get_body("/api/big");
        else client.post_body("/api/big", tallow::Json::object());
        ADD_FAILURE() << method << " accepted";
      } catch (const ClientError& e) {
        EXPECT_EQ(e.kind(), ClientError::Kind::Transport) << method;
        // The refusal is a Transport error whose source names the limit in bytes, 1024 here.
        EXPECT_EQ(e.source(), "response body exceeds the limit of 1024 bytes") << method;
        EXPECT_EQ(std::string(e.what()), "transport error to " + server.base_url() +
                                             "/api/big: response body exceeds the limit of 1024 bytes");
      }
    }
    try {
      client.get_once(server.base_url() + "/api/big", "*/*");
      ADD_FAILURE() << "get_once accepted";
    } catch (const tallow::SourceError& e) {
      EXPECT_STREQ(e.what(), "response body exceeds the limit of 1024 bytes");
    }
    // A refused body is not a reason to ask again.
    EXPECT_EQ(server.requests().size(), 3u);
  }
}

// 256ull << 20 is 268435456 bytes.
TEST(ClientLimits, TheDefaultLimitIs256MiB) { EXPECT_EQ(ClientOptions{}.max_body_bytes, 256ull << 20); }

// A call given a time in all stops waiting once it is over, however many
// requests it makes and however each is answered just within its own time-out;
// the requests it would make afterwards are not sent.
TEST(ClientLimits, ACallPastItsTimeStopsWaitingAndSendsNoMore) {
  FakeYouTrack server;
  // Each answer takes 400 ms, below a single request's time-out, so only the call's deadline can
  // stop the loop.
  Response slow = Response::json({{"id", "1"}});
  slow.delay = std::chrono::milliseconds(400);
  server.on("GET", "/api/slow", slow);
  Client client(server.base_url(), "t");
  // never is never asked to stop, so the deadline 1500 ms after start is the only way out.
  std::stop_source never;
  const auto start = std::chrono::steady_clock::now();
  // stop is not passed to get_body; the test expects the client to heed it while it is in scope.
  const tallow::CallStop stop(never.get_token(), start + std::chrono::milliseconds(1500));
  std::size_t answered = 0;
  std::string last_error;
  // Without the deadline, twenty calls would take about 8 seconds; with it, about three answers
  // fit into 1500 ms.
  for (int i = 0; i < 20; ++i) {
    try {
      (void)client.get_body("/api/slow");
      ++answered;
    } catch (const ClientError& e) {
      last_error = e.what();
    }
  }
  // A bound of 10 leaves room for slow machines while still showing that the loop was cut short.
  EXPECT_LT(answered, 10u);
  EXPECT_NE(last_error.find(std::string(tallow::kOverdueMessage)), std::string::npos) << last_error;
  // overdue() reports true once the deadline has passed.
  EXPECT_TRUE(tallow::CallStop::overdue());
  // One request at most was under way when the time ran out, and none after.
  EXPECT_LE(server.requests().size(), answered + 1);
}

// The single GET sends one request per call: a 503 comes back as it is, with no retry.
TEST(SingleGet, SendsOnceWithTheTokenAndReturnsAnyStatus) {
  FakeYouTrack server;
  server.on_sequence("GET", "/api/users/me",
                     {Response::text("down", "text/plain", 503), Response::text("{}", "application/json")});
  // A 302 pointing back to the same server is handed back, not followed; two requests in total
  // prove it.
  server.on("GET", "/api/moved", Response{302, "", "text/plain", {{"Location", server.base_url() + "/api/users/me"}}});
  // The secret goes out as a Bearer token, and the Accept value is sent as given.
  auto answer = tallow::api::get_once(server.base_url() + "/api/users/me?fields=login", platform::Secret("s3cret"),
                                      "application/json");
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body, "down");
  // A redirect is returned, not followed.
  EXPECT_EQ(tallow::api::get_once(server.base_url() + "/api/moved", platform::Secret("s3cret"), "*/*").status, 302);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/users/me?fields=login");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer s3cret");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST(SingleGet, AFailedSendIsTheLibrarysMessage) {
  std::string base;
  {
    // Destroying the server closes its port, so the single GET fails to connect.
    FakeYouTrack closed;
    base = closed.base_url();
  }
  try {
    tallow::api::get_once(base + "/api/users/me", platform::Secret("t"), "application/json");
    ADD_FAILURE() << "no error";
  } catch (const tallow::SourceError& e) {
    // The library's message names the address it failed to reach.
    EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
  }
}

}  // namespace
