// The user and server-version tools through `vorn mcp stdio` against the
// fake YouTrack: the requests they send, the record forms they answer with
// and the errors they end with.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_youtrack.hpp"
#include "mcp_driver.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::FakeYouTrack;
using vorn::testing::Json;
using vorn::testing::McpDriver;
using vorn::testing::Response;

// Every user request carries this projection; the tests compare whole targets against it, so a
// change to the field list fails each of them.
const std::string kUserFields = "fields=id,login,fullName,email,banned";

// YouTrack sends more than the record holds; the tools answer with its five keys.
const Json kAnn = Json::parse(R"({"$type":"User","banned":false,"email":"ann@x.io","fullName":"Ann Lee",
                                  "login":"ann","id":"1-1","ringId":"r-1"})");
// The same user as kAnn, reduced to the record's keys in the order the tools write them.
const Json kAnnRecord = Json::parse(R"({"id":"1-1","login":"ann","fullName":"Ann Lee","email":"ann@x.io","banned":false})");

// Each test gets a fresh fake server with an empty log. yt is declared before mcp, so it already
// exists when mcp's initializer reads base_url().
class McpUsers : public ::testing::Test {
 protected:
  FakeYouTrack yt;
  McpDriver mcp{VORN_BINARY, {.base_url = yt.base_url()}};
};

TEST_F(McpUsers, UserReadsSendTheirRequestsAndAnswerWithTheRecord) {
  // "*" matches one path segment, so this single route answers both /api/users/me and the encoded
  // login request.
  yt.on_json("GET", "/api/users/*", kAnn);
  yt.on_json("GET", "/api/users", Json::array({kAnn, kAnn}));

  // Arguments the tool does not know are accepted; the call must still succeed.
  const auto me = mcp.call("get_current_user", Json::parse(R"({"anything": [1, 2]})"));
  ASSERT_TRUE(me.ok()) << me.message.dump();
  // The text form is pretty-printed with a two-space indent and keeps the record's key order.
  EXPECT_EQ(me.text(),
            "{\n  \"id\": \"1-1\",\n  \"login\": \"ann\",\n  \"fullName\": \"Ann Lee\",\n"
            "  \"email\": \"ann@x.io\",\n  \"banned\": false\n}");

  // The space, slash and plus come out as %20, %2F and %2B in the expected target, so the slash
  // stays inside one path segment.
  const auto one = mcp.call("get_user", {{"login", "ann lee/x+y"}});
  ASSERT_TRUE(one.ok()) << one.message.dump();
  EXPECT_EQ(one.json(), kAnnRecord);

  const auto all = mcp.call("list_users");
  ASSERT_TRUE(all.ok()) << all.message.dump();
  EXPECT_EQ(all.json(), Json::array({kAnnRecord, kAnnRecord}));

  // Traced against the expected targets: top 0 and 5000 pass through unchanged, a null top falls
  // back to 100, an empty query is left out, and a query of spaces is still sent, encoded as
  // %20%20.
  for (const Json& args : {Json::parse(R"({"top": 0})"), Json::parse(R"({"top": 5000, "query": ""})"),
                           Json::parse(R"({"query": "john doe", "top": null})"), Json::parse(R"({"query": "  "})")}) {
    const auto listed = mcp.call("list_users", args);
    EXPECT_TRUE(listed.ok()) << args.dump() << listed.message.dump();
  }

  // Requests are logged in call order; list_users with no arguments sends $top=100 and no query.
  EXPECT_EQ(sent(yt), (std::vector<std::string>{
                             "GET /api/users/me?" + kUserFields,
                             "GET /api/users/ann%20lee%2Fx%2By?" + kUserFields,
                             "GET /api/users?" + kUserFields + "&$top=100",
                             "GET /api/users?" + kUserFields + "&$top=0",
                             "GET /api/users?" + kUserFields + "&$top=5000",
                             "GET /api/users?" + kUserFields + "&$top=100&query=john%20doe",
                             "GET /api/users?" + kUserFields + "&$top=100&query=%20%20",
                         }));
  for (const auto& r : yt.requests()) {
    EXPECT_EQ(r.header("Authorization"), "Bearer perm:test-token");
    EXPECT_EQ(r.header("Accept"), "application/json");
  }
}

TEST_F(McpUsers, EmptyListIsAnEmptyArray) {
  yt.on_json("GET", "/api/users", Json::array());
  const auto listed = mcp.call("list_users", {{"query", "nobody"}});
  ASSERT_TRUE(listed.ok()) << listed.message.dump();
  EXPECT_EQ(listed.text(), "[]");
}

TEST_F(McpUsers, LoginsThatNameNoUserAreRefusedBeforeAnyRequest) {
  // Each of these logins is refused with -32602 and the same message, and nothing reaches the
  // server.
  for (const std::string login : {"", ".", ".."}) {
    const auto answer = mcp.call("get_user", {{"login", login}});
    EXPECT_EQ(answer.error_code(), -32602) << login;
    EXPECT_EQ(answer.error_message(), "`login` must not be empty, \".\" or \"..\"");
  }
  EXPECT_TRUE(yt.requests().empty());
}

TEST_F(McpUsers, FailuresAreInternalErrorsWithTheClientText) {
  yt.on("GET", "/api/users/*", Response::text("user not found", "text/plain", 404));
  const auto unknown = mcp.call("get_user", {{"login", "ghost"}});
  EXPECT_EQ(unknown.error_code(), -32603);
  // The message carries the status with its reason phrase, the full URL including the query, and
  // the body.
  EXPECT_EQ(unknown.error_message(),
            "HTTP 404 Not Found from " + yt.base_url() + "/api/users/ghost?" + kUserFields + ": user not found");
  EXPECT_FALSE(unknown.message["error"].contains("data"));
  EXPECT_EQ(yt.requests().size(), 1u);  // a 4xx is not retried

  // A 200 answer that is HTML fails to decode. Only the prefix is checked, because the decoder's
  // own text follows it.
  yt.on("GET", "/api/users", Response::text("<html>sign in</html>", "text/html"));
  const auto page = mcp.call("list_users");
  EXPECT_EQ(page.error_code(), -32603);
  EXPECT_TRUE(page.error_message().starts_with("decode response from " + yt.base_url() + "/api/users?" + kUserFields +
                                               "&$top=100: "))
      << page.error_message();
}

TEST_F(McpUsers, ServerVersionKeepsAMissingBuildAsNull) {
  // The first call gets the first answer; the second call gets the second answer, which has no
  // build.
  yt.on_sequence("GET", "/api/config",
                 {Response::json({{"$type", "ApplicationConfig"}, {"build", "1234"}, {"version", "2026.1"}}),
                  Response::json({{"version", "2025.3"}})});
  const auto full = mcp.call("get_server_version");
  ASSERT_TRUE(full.ok()) << full.message.dump();
  EXPECT_EQ(full.text(), "{\n  \"version\": \"2026.1\",\n  \"build\": \"1234\"\n}");

  // Null arguments are accepted, the same as no arguments.
  const auto partial = mcp.call("get_server_version", Json(nullptr));
  ASSERT_TRUE(partial.ok()) << partial.message.dump();
  EXPECT_EQ(partial.text(), "{\n  \"version\": \"2025.3\",\n  \"build\": null\n}");
  EXPECT_EQ(sent(yt), (std::vector<std::string>(2, "GET /api/config?fields=version,build")));
}

// A single 503 followed by a success yields two requests and no error for the caller.
TEST_F(McpUsers, ServerErrorsAreRetriedThenReported) {
  yt.on_sequence("GET", "/api/config",
                 {Response::text("down", "text/plain", 503), Response::json({{"version", "1"}, {"build", "2"}})});
  const auto recovered = mcp.call("get_server_version");
  ASSERT_TRUE(recovered.ok()) << recovered.message.dump();
  EXPECT_EQ(yt.requests().size(), 2u);

  yt.clear_requests();
  // A 500 that never changes yields three requests after the clear: the tool tries up to three
  // times, then reports the last answer.
  yt.on("GET", "/api/config", Response::text("boom", "text/plain", 500));
  const auto failed = mcp.call("get_server_version");
  EXPECT_EQ(failed.error_code(), -32603);
  EXPECT_EQ(failed.error_message(),
            "HTTP 500 Internal Server Error from " + yt.base_url() + "/api/config?fields=version,build: boom");
  EXPECT_EQ(yt.requests().size(), 3u);
}

TEST_F(McpUsers, DryRunIsRefusedByEveryReadTool) {
  for (const auto& [tool, args] : std::vector<std::pair<std::string, Json>>{
           {"get_current_user", Json::object()},
           {"list_users", Json::object()},
           {"get_user", {{"login", "ann"}}},
           {"get_server_version", Json::object()},
       }) {
    Json with_dry = args;
    // dry_run is added to otherwise valid arguments, so the refusal can only come from the flag
    // itself.
    with_dry["dry_run"] = true;
    const auto refused = mcp.call(tool, with_dry);
    EXPECT_EQ(refused.error_code(), -32602) << tool;
    EXPECT_TRUE(refused.error_message().starts_with("`" + tool + "` is a read-only tool")) << refused.error_message();
  }
  EXPECT_TRUE(yt.requests().empty());
}

}  // namespace
