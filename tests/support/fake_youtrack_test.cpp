/*
 * In-process tests of FakeYouTrack over real HTTP through RawClient. They cover list paging by
 * $top and $skip, scripted sequences, the request log, route patterns and precedence, the bearer
 * token check, and custom handlers. The last test runs the fake as its own process on a fixture
 * file.
 */
#include "fake_youtrack.hpp"

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "process.hpp"
#include "raw_client.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::FakeYouTrack;
using vorn::testing::Json;
using vorn::testing::RawClient;
using vorn::testing::Response;

TEST(FakeYouTrack, PagesListsByTopAndSkip) {
  FakeYouTrack server;
  std::vector<Json> items;
  // Ids run from "0" to "249", so each page's first id equals its skip.
  for (int i = 0; i < 250; ++i) items.push_back(Json{{"id", std::to_string(i)}});
  server.on_list("GET", "/api/issues", items);
  RawClient client(server.port());

  struct Case {
    std::string query;
    std::size_t count;
    std::string first;
  };
  // Traced: skip 200 with top 100 leaves 250 − 200 = 50 items, and skip 240 without top gives the
  // remaining 10. Skip 300 is past the end and gives an empty array, and an empty query returns
  // all 250.
  for (const auto& c : {Case{"$top=100&$skip=0", 100, "0"}, Case{"$top=100&$skip=200", 50, "200"},
                        Case{"$skip=240", 10, "240"}, Case{"$top=100&$skip=300", 0, ""}, Case{"", 250, "0"}}) {
    auto reply = client.get("/api/issues?" + c.query);
    ASSERT_EQ(reply.status, 200);
    auto page = Json::parse(reply.body);
    ASSERT_EQ(page.size(), c.count) << c.query;
    if (c.count) {
      EXPECT_EQ(page[0]["id"], c.first) << c.query;
    }
  }
}

TEST(FakeYouTrack, ScriptedSequenceEndsOnItsLastAnswer) {
  FakeYouTrack server;
  // Each call takes the next answer in order.
  server.on_sequence("GET", "/api/users/me",
                     {Response::error(503, "Service Unavailable"), Response::error(502, "Bad Gateway"),
                      Response::json(Json{{"login", "ada"}})});
  RawClient client(server.port());
  EXPECT_EQ(client.get("/api/users/me").status, 503);
  EXPECT_EQ(client.get("/api/users/me").status, 502);
  auto third = client.get("/api/users/me");
  EXPECT_EQ(third.status, 200);
  EXPECT_EQ(Json::parse(third.body)["login"], "ada");
  EXPECT_EQ(third.content_type, "application/json");
  // Past the end the last answer repeats instead of failing, and the log counts all four calls.
  EXPECT_EQ(client.get("/api/users/me").status, 200);
  EXPECT_EQ(server.requests_to("GET", "/api/users/me").size(), 4u);
}

TEST(FakeYouTrack, LogsRequestsExactlyAsSent) {
  FakeYouTrack server;
  server.on_json("POST", "/api/issues", Json{{"id", "2-1"}});
  RawClient client(server.port());
  // The target mixes percent escapes with a literal '+', to check that the logged target and query
  // stay byte for byte as sent.
  const std::string target = "/api/issues?fields=id,idReadable&query=%23Unresolved%20for:me+x";
  client.send("POST", target, R"({"summary":"a"})",
              {{"Authorization", "Bearer perm:abc"}, {"X-Custom", "v"}});

  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  const auto& r = log[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, target);
  EXPECT_EQ(r.path, "/api/issues");
  EXPECT_EQ(r.query, "fields=id,idReadable&query=%23Unresolved%20for:me+x");
  // query_param decodes %23 to '#' and %20 to a space, but leaves '+' as it is.
  EXPECT_EQ(r.query_param("query"), "#Unresolved for:me+x");
  EXPECT_EQ(r.query_param("fields"), "id,idReadable");
  EXPECT_EQ(r.query_param("absent"), std::nullopt);
  // Header lookup ignores the case of the name.
  EXPECT_EQ(r.header("authorization"), "Bearer perm:abc");
  EXPECT_EQ(r.header("x-custom"), "v");
  EXPECT_EQ(r.body, R"({"summary":"a"})");
  server.clear_requests();
  EXPECT_TRUE(server.requests().empty());
}

TEST(FakeYouTrack, RoutesMatchPatternsAndTheLastAddedWins) {
  FakeYouTrack server;
  // One "*" matches exactly one segment, so "/api/issues/DEMO-1/links" matches neither issue
  // pattern and gets 404.
  server.on_json("GET", "/api/issues/*", Json{{"which", "one"}});
  server.on_json("GET", "/api/issues/*/comments", Json{{"which", "comments"}});
  server.on_json("GET", "/api/articles/**", Json{{"which", "rest"}});
  RawClient client(server.port());
  // The query is not part of the path that patterns are matched against.
  EXPECT_EQ(Json::parse(client.get("/api/issues/DEMO-1?fields=id").body)["which"], "one");
  EXPECT_EQ(Json::parse(client.get("/api/issues/DEMO-1/comments").body)["which"], "comments");
  EXPECT_EQ(Json::parse(client.get("/api/articles/A-1/attachments/x").body)["which"], "rest");
  auto missing = client.get("/api/issues/DEMO-1/links");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(Json::parse(missing.body)["error"], "Not Found");
  // Same path with another method gives 404, since routes match on the method too.
  EXPECT_EQ(client.send("DELETE", "/api/issues/DEMO-1").status, 404);

  // Added last, this route now wins over the earlier route with the same pattern.
  server.on_json("GET", "/api/issues/*", Json{{"which", "override"}});
  EXPECT_EQ(Json::parse(client.get("/api/issues/DEMO-2").body)["which"], "override");
}

// A missing header and a wrong token both give 401; only "Bearer " followed by the configured
// token passes.
TEST(FakeYouTrack, ChecksTheBearerTokenWhenTold) {
  FakeYouTrack server;
  server.require_token("perm:good");
  server.on_json("GET", "/api/users/me", Json{{"login", "ada"}});
  RawClient client(server.port());
  EXPECT_EQ(client.get("/api/users/me").status, 401);
  EXPECT_EQ(client.get("/api/users/me", {{"Authorization", "Bearer perm:bad"}}).status, 401);
  EXPECT_EQ(client.get("/api/users/me", {{"Authorization", "Bearer perm:good"}}).status, 200);
}

TEST(FakeYouTrack, HandlersSeeTheRequestAndFailuresBecome500) {
  FakeYouTrack server;
  server.on_handler("POST", "/echo", [](const vorn::testing::RecordedRequest& r) {
    return Response::text(r.body + "|" + r.query_param("x").value_or("-"), "text/html", 201);
  });
  server.on_handler("GET", "/throws", [](const auto&) -> Response { throw std::runtime_error("broken fixture"); });
  RawClient client(server.port());
  // %41 decodes to "A", which the handler appends after the body and a '|'.
  auto echoed = client.send("POST", "/echo?x=%41", "body");
  EXPECT_EQ(echoed.status, 201);
  EXPECT_EQ(echoed.body, "body|A");
  EXPECT_EQ(echoed.content_type, "text/html");
  auto failed = client.get("/throws");
  EXPECT_EQ(failed.status, 500);
  // The handler's exception message becomes the error_description of the 500 body.
  EXPECT_EQ(Json::parse(failed.body)["error_description"], "broken fixture");
}

// Runs the same end-to-end check through the separate binary. Its list route pages by $top and
// $skip, so skipping 1 of 3 items and taking 2 yields 2.
TEST(FakeYouTrackProcess, ServesAFixtureFileUntilTerminated) {
  vorn::testing::TempDir dir;
  {
    std::ofstream fixture(dir.file("fixture.json"));
    fixture << R"({"token": "perm:t", "routes": [
      {"path": "/api/config", "json": {"version": "2026.2"}},
      {"path": "/api/issues", "list": [{"id": "1"}, {"id": "2"}, {"id": "3"}]},
      {"path": "/flaky", "sequence": [{"status": 503, "body": "down"}, {"json": {"ok": true}}]},
      {"method": "POST", "path": "/page", "status": 202, "body": "<html></html>", "content_type": "text/html"}
    ]})";
  }
  vorn::testing::Process process(FAKE_YOUTRACK_BINARY, {.args = {dir.file("fixture.json")}});
  auto url = process.read_line();
  ASSERT_TRUE(url) << process.err();
  ASSERT_TRUE(url->starts_with("http://127.0.0.1:"));
  auto port = static_cast<std::uint16_t>(std::stoi(url->substr(url->rfind(':') + 1)));

  RawClient client(port);
  std::vector<std::pair<std::string, std::string>> auth{{"Authorization", "Bearer perm:t"}};
  EXPECT_EQ(client.get("/api/config").status, 401);
  EXPECT_EQ(Json::parse(client.get("/api/config", auth).body)["version"], "2026.2");
  EXPECT_EQ(Json::parse(client.get("/api/issues?$top=2&$skip=1", auth).body).size(), 2u);
  EXPECT_EQ(client.get("/flaky", auth).status, 503);
  EXPECT_EQ(client.get("/flaky", auth).status, 200);
  auto page = client.send("POST", "/page", "x", auth);
  EXPECT_EQ(page.status, 202);
  EXPECT_EQ(page.content_type, "text/html");

  // SIGTERM is one of the two signals the binary waits on; exit code 0 without a timeout means it
  // returned without error.
  process.signal(SIGTERM);
  auto result = process.wait();
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.err;
}

}  // namespace
