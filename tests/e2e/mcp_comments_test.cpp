// The comment tools through the real `vorn mcp stdio` against the fake
// YouTrack: comment pages, an unreadable comment list, the comment POST.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_youtrack.hpp"
#include "mcp_driver.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::FakeYouTrack;
using vorn::testing::Json;
using vorn::testing::McpDriver;
using vorn::testing::Response;

// Prefix of every comment request; the paging parameters follow it.
constexpr std::string_view kCommentsPath =
    "/api/issues/A-1/comments?fields=id,created,updated,text,author(login,fullName)";

// Comment i has id "c<i>", text "t<i>" and created i, so order across pages can be checked by
// index.
std::vector<Json> comments(int count) {
  std::vector<Json> out;
  for (int i = 0; i < count; ++i) {
    out.push_back({{"id", "c" + std::to_string(i)}, {"text", "t" + std::to_string(i)}, {"created", i}});
  }
  return out;
}

// Registers the issue and the side reads beside it; the comments are paged out of the given count.
void serve_issue(FakeYouTrack& yt, int comment_count) {
  yt.on_json("GET", "/api/issues/A-1", {{"idReadable", "A-1"}, {"summary", "S"}});
  yt.on_list("GET", "/api/issues/A-1/comments", comments(comment_count));
  yt.on_list("GET", "/api/issues/A-1/timeTracking/workItems", {});
  yt.on_json("GET", "/api/issues/A-1/sprints", Json::array());
  yt.on_json("GET", "/api/issues/A-1/links", Json::array());
}

// Each comments request must use the prefix and ask for 100 per page; collects the $skip values in
// order, with "-" where none was sent.
std::vector<std::string> comment_skips(const FakeYouTrack& yt) {
  std::vector<std::string> out;
  for (const auto& request : yt.requests_to("GET", "/api/issues/A-1/comments")) {
    EXPECT_TRUE(request.target.starts_with(kCommentsPath)) << request.target;
    EXPECT_EQ(request.query_param("$top"), "100");
    out.push_back(request.query_param("$skip").value_or("-"));
  }
  return out;
}

TEST(McpListComments, ReadsEveryPageInOrder) {
  // Paging stops after a short page: 0 needs one request, exactly 100 needs a second (empty) one,
  // and 250 needs three, the last holding 50.
  const struct {
    int count;
    std::vector<std::string> skips;
  } cases[] = {
      {0, {"0"}},
      {100, {"0", "100"}},
      {250, {"0", "100", "200"}},
  };
  for (const auto& c : cases) {
    FakeYouTrack yt;
    serve_issue(yt, c.count);
    McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});
    const auto answer = mcp.call("list_comments", {{"issue_id", "A-1"}, {"dry_run", false}});
    ASSERT_TRUE(answer.ok()) << answer.message.dump();
    const Json list = answer.json();
    ASSERT_EQ(list.size(), static_cast<std::size_t>(c.count));
    // Pages are concatenated in request order.
    for (int i = 0; i < c.count; ++i) ASSERT_EQ(list[i]["id"], "c" + std::to_string(i));
    EXPECT_EQ(comment_skips(yt), c.skips) << c.count;
    if (c.count == 0) {
      // An empty list is returned as the compact text "[]".
      EXPECT_EQ(answer.text(), "[]");
    }
  }
}

TEST(McpListComments, WritesEachCommentWithAllFiveKeys) {
  FakeYouTrack yt;
  serve_issue(yt, 0);
  // This registration supersedes the empty list from serve_issue. The record carries $type, which
  // the output drops; the other five keys keep a fixed order, and a null updated is kept.
  yt.on_list("GET", "/api/issues/A-1/comments",
             {Json::parse(R"({"$type":"IssueComment","id":"4-1","created":1700000000000,"updated":null,
                              "text":"looks good","author":{"login":"jo","fullName":"Jo Doe"}})")});
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});
  const auto answer = mcp.call("list_comments", {{"issue_id", "A-1"}});
  ASSERT_TRUE(answer.ok()) << answer.message.dump();
  EXPECT_EQ(answer.text(), R"([
  {
    "id": "4-1",
    "created": 1700000000000,
    "updated": null,
    "text": "looks good",
    "author": {
      "login": "jo",
      "fullName": "Jo Doe"
    }
  }
])");
}

TEST(McpListComments, UnreadableCommentsOrIssueFailTheCall) {
  FakeYouTrack yt;
  serve_issue(yt, 3);
  // The second page fails: what the first page brought must not pass for
  // the whole list, and no failure may pass for "no comments".
  yt.on_handler("GET", "/api/issues/A-1/comments", [](const vorn::testing::RecordedRequest& request) {
    // The first page is full, so a second page is requested, and it fails.
    if (request.query_param("$skip") == "0") return Response::json(Json(comments(100)));
    return Response::error(403, "Forbidden", "comments hidden");
  });
  yt.on("GET", "/api/issues/NOPE-1", Response::error(404, "Not Found"));
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  const auto hidden = mcp.call("list_comments", {{"issue_id", "A-1"}});
  EXPECT_EQ(hidden.error_code(), -32603);
  // The error names the failing page, with $skip=100, rather than returning the first 100
  // comments.
  EXPECT_EQ(hidden.error_message(), "HTTP 403 Forbidden from " + yt.base_url() + std::string(kCommentsPath) +
                                        "&$top=100&$skip=100: " +
                                        R"({"error":"Forbidden","error_description":"comments hidden"})");

  yt.clear_requests();
  const auto missing = mcp.call("list_comments", {{"issue_id", "NOPE-1"}});
  EXPECT_EQ(missing.error_code(), -32603);
  // The issue read happens first and fails; the prefix check ignores its query string.
  EXPECT_TRUE(missing.error_message().starts_with("HTTP 404 Not Found from " + yt.base_url() + "/api/issues/NOPE-1?"))
      << missing.error_message();
  EXPECT_EQ(yt.requests().size(), 1u);  // its comments are not asked for

  // The other side reads do not matter to the comment list.
  FakeYouTrack other;
  // A separate fake in which sprints and links are forbidden.
  serve_issue(other, 2);
  other.on("GET", "/api/issues/A-1/sprints", Response::error(403, "Forbidden"));
  other.on("GET", "/api/issues/A-1/links", Response::error(403, "Forbidden"));
  McpDriver mcp2(VORN_BINARY, {.base_url = other.base_url()});
  const auto answer = mcp2.call("list_comments", {{"issue_id", "A-1"}});
  ASSERT_TRUE(answer.ok()) << answer.message.dump();
  // Those failures do not affect the comment list.
  EXPECT_EQ(answer.json().size(), 2u);
}

TEST(McpAddComment, PostsTheTextOnceAndAnswersWithTheIdAsSent) {
  FakeYouTrack yt;
  // "*" matches any issue segment; LOCKED-1 is registered on its own route.
  yt.on_json("POST", "/api/issues/*/comments", {{"id", "4-2"}, {"text", "x"}});
  yt.on("POST", "/api/issues/LOCKED-1/comments", Response::error(403, "Forbidden"));
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  // A space and a slash in the id are both percent-encoded so that the id stays one path segment;
  // empty text is posted as is.
  const auto answer = mcp.call("add_comment", {{"issue_id", "A 1/x"}, {"text", ""}});
  ASSERT_TRUE(answer.ok()) << answer.message.dump();
  EXPECT_EQ(answer.text(), "{\n  \"ok\": true,\n  \"issue_id\": \"A 1/x\"\n}");
  ASSERT_EQ(yt.requests().size(), 1u);
  EXPECT_EQ(yt.requests()[0].method, "POST");
  EXPECT_EQ(yt.requests()[0].target, "/api/issues/A%201%2Fx/comments?fields=id,text");
  EXPECT_EQ(yt.requests()[0].body, R"({"text":""})");

  yt.clear_requests();
  const auto refused = mcp.call("add_comment", {{"issue_id", "LOCKED-1"}, {"text", "hello"}});
  EXPECT_EQ(refused.error_code(), -32603);
  EXPECT_EQ(refused.error_message(), "HTTP 403 Forbidden from " + yt.base_url() +
                                         "/api/issues/LOCKED-1/comments?fields=id,text: " +
                                         R"({"error":"Forbidden","error_description":""})");
  EXPECT_EQ(yt.requests().size(), 1u);  // a write is sent once
}

TEST(McpCommentTools, RefuseBadIdsAndFollowTheDryRunRule) {
  FakeYouTrack yt;
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});
  // Both tools reject these ids as invalid params.
  for (const std::string id : {"", ".", ".."}) {
    EXPECT_EQ(mcp.call("list_comments", {{"issue_id", id}}).error_code(), -32602) << id;
    const auto add = mcp.call("add_comment", {{"issue_id", id}, {"text", "t"}});
    EXPECT_EQ(add.error_code(), -32602) << id;
    EXPECT_EQ(add.error_message(), "`issue_id` must not be empty, \".\" or \"..\"");
  }
  // list_comments refuses dry_run true as invalid params.
  EXPECT_EQ(mcp.call("list_comments", {{"issue_id", "A-1"}, {"dry_run", true}}).error_code(), -32602);

  const auto preview = mcp.call("add_comment", {{"issue_id", "A-1"}, {"text", ""}, {"dry_run", true}});
  ASSERT_TRUE(preview.ok()) << preview.message.dump();
  // The add_comment preview reports only whether text was non-empty, here false, and sends
  // nothing.
  EXPECT_EQ(preview.json().dump(), R"({"dry_run":true,"applied":false,"tool":"add_comment","args":"issue_id=A-1 has_text=false"})");
  EXPECT_TRUE(yt.requests().empty());
}

}  // namespace
