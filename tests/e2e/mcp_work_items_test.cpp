// The work-item tools through the real `vorn mcp stdio` against the fake
// YouTrack: requests sent, record forms, echoed results, errors, dry runs.
#include <gtest/gtest.h>

#include "fake_youtrack.hpp"
#include "mcp_driver.hpp"
#include "mcp_expect.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::FakeYouTrack;
using vorn::testing::Json;
using vorn::testing::McpDriver;
using vorn::testing::Response;

const std::string kItems = "/api/issues/*/timeTracking/workItems";

TEST(McpWorkItems, ListReadsEveryPageAndWritesEveryKey) {
  FakeYouTrack yt;
  std::vector<Json> items;
  // This item has an extra $type and its keys in a different order; the expected output drops
  // $type and rewrites the keys in a fixed order.
  items.push_back(Json::parse(R"({"text": "Review", "id": "8-1", "date": 1700000000000, "$type": "IssueWorkItem",
      "duration": {"presentation": "1h 30m", "minutes": 90}, "author": {"fullName": "Ann Lee", "login": "ann"}})"));
  // Items 2 to 100 hold only an id and a null text; the expected output fills every missing or
  // null key with 0 or "".
  for (int i = 2; i <= 100; ++i) items.push_back(Json{{"id", "8-" + std::to_string(i)}, {"text", nullptr}});
  yt.on_list("GET", kItems, items);
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  // A null dry_run counts as absent. The issue id's space and slash come out encoded as %20 and
  // %2F.
  const auto all = mcp.call("list_work_items", {{"issue_id", "PRJ 1/2"}, {"dry_run", nullptr}});
  ASSERT_TRUE(all.ok()) << all.message.dump();
  ASSERT_EQ(all.json().size(), 100u);
  EXPECT_EQ(all.json()[0].dump(),
            R"({"id":"8-1","date":1700000000000,"duration":{"minutes":90,"presentation":"1h 30m"},)"
            R"("author":{"login":"ann","fullName":"Ann Lee"},"text":"Review"})");
  EXPECT_EQ(all.json()[99].dump(),
            R"({"id":"8-100","date":0,"duration":{"minutes":0,"presentation":""},"author":{"login":"","fullName":""},"text":""})");
  const auto r = yt.requests();
  ASSERT_EQ(r.size(), 2u);  // a full page is followed by one more request
  const std::string base = "/api/issues/PRJ%201%2F2/timeTracking/workItems?fields=id,date,duration(minutes,presentation),"
                           "author(login,fullName),text";
  EXPECT_EQ(r[0].target, base + "&$top=100&$skip=0");
  // The first page is full, with 100 of 100 items, so the tool asks again; $skip=100 selects
  // nothing and the empty page ends the loop.
  EXPECT_EQ(r[1].target, base + "&$top=100&$skip=100");
}

TEST(McpWorkItems, ListErrors) {
  FakeYouTrack yt;
  // A 200 answer holding an object, not an array, fails to decode.
  yt.on("GET", kItems, Response::text("{\"not\": \"a list\"}"));
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  const auto dry = mcp.call("list_work_items", {{"issue_id", "A-1"}, {"dry_run", true}});
  EXPECT_EQ(dry.error_code(), -32602);
  EXPECT_TRUE(dry.error_message().starts_with("`list_work_items` is a read-only tool")) << dry.error_message();
  // A missing field is answered with an isError tool result, while failed id checks are protocol
  // errors with code -32602.
  EXPECT_EQ(mcp.call("list_work_items").outcome(), "isError failed to deserialize parameters: missing field `issue_id`");
  for (const char* id : {"", ".", ".."}) {
    EXPECT_EQ(mcp.call("list_work_items", {{"issue_id", id}}).outcome(),
              R"(-32602 `issue_id` must not be empty, "." or "..")") << id;
  }
  // None of the refused calls above sent anything; only the next call reaches the server.
  EXPECT_TRUE(yt.requests().empty());

  const auto undecodable = mcp.call("list_work_items", {{"issue_id", "A-1"}});
  EXPECT_EQ(undecodable.error_code(), -32603);
  EXPECT_TRUE(undecodable.error_message().starts_with("decode response from " + yt.base_url() +
                                                       "/api/issues/A-1/timeTracking/workItems?fields="))
      << undecodable.error_message();
}

TEST(McpWorkItems, AddPostsTheDurationAndEchoesTheArguments) {
  FakeYouTrack yt;
  // The POST answer is not valid JSON, yet the call succeeds, so the tool never decodes it.
  yt.on("POST", kItems, Response::text("ignored, not even JSON"));
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  // date and author are passed, but the body holds only duration and text, and the result echoes
  // only issue_id and minutes.
  const auto added = mcp.call("add_work_item", {{"issue_id", "PRJ 7"}, {"minutes", 90}, {"description", "Review"},
                                                {"date", 1}, {"author", "bob"}});
  ASSERT_TRUE(added.ok()) << added.message.dump();
  EXPECT_EQ(added.text(), "{\n  \"ok\": true,\n  \"issue_id\": \"PRJ 7\",\n  \"minutes\": 90\n}");
  const auto r = yt.requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].target, "/api/issues/PRJ%207/timeTracking/workItems?fields=date,duration(minutes),author(login),text");
  // The minutes are sent as a presentation string: 90 becomes "90m".
  EXPECT_EQ(r[0].body, R"({"duration":{"presentation":"90m"},"text":"Review"})");

  yt.clear_requests();
  // The u32 maximum is accepted and sent unchanged, and a description of spaces passes the
  // required check.
  ASSERT_TRUE(mcp.call("add_work_item", {{"issue_id", "A-1"}, {"minutes", 4294967295u}, {"description", "   "}}).ok());
  ASSERT_EQ(yt.requests().size(), 1u);
  EXPECT_EQ(yt.requests()[0].body, R"({"duration":{"presentation":"4294967295m"},"text":"   "})");
}

TEST(McpWorkItems, AddRefusalsSendNothing) {
  FakeYouTrack yt;
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});
  const std::string decode = "isError failed to deserialize parameters: ";
  const std::string bad_id = "-32602 `issue_id` must not be empty, \".\" or \"..\"";
  // One call per case: the arguments and the expected outcome() text.
  struct Case {
    Json args;
    std::string outcome;
  } cases[] = {
      {Json::object(), decode + "missing field `issue_id`"},
      {{{"issue_id", "A-1"}, {"minutes", -5}, {"description", "x"}}, decode + "invalid value: integer `-5`, expected u32"},
      {{{"issue_id", "A-1"}, {"minutes", 30.5}, {"description", "x"}}, decode + "invalid type: floating point `30.5`, expected u32"},
      {{{"issue_id", "A-1"}, {"minutes", 30.0}, {"description", "x"}}, decode + "invalid type: floating point `30.0`, expected u32"},
      {{{"issue_id", "A-1"}, {"minutes", "30"}, {"description", "x"}}, decode + "invalid type: string \"30\", expected u32"},
      {{{"issue_id", "A-1"}, {"minutes", 4294967296u}, {"description", "x"}}, decode + "invalid value: integer `4294967296`, expected u32"},
      {{{"issue_id", "A-1"}, {"minutes", 0}, {"description", ""}}, "-32603 minutes must be positive"},
      {{{"issue_id", "A-1"}, {"minutes", 5}, {"description", ""}}, "-32603 description is required"},
      {{{"issue_id", ""}, {"minutes", 5}, {"description", "x"}}, bad_id},
      {{{"issue_id", ".."}, {"minutes", 5}, {"description", "x"}}, bad_id},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp.call("add_work_item", c.args).outcome(), c.outcome) << c.args.dump();
  EXPECT_TRUE(yt.requests().empty());
}

TEST(McpWorkItems, DeleteEncodesTheIdsAndReportsRefusals) {
  FakeYouTrack yt;
  // The "/404" route is added last, so it overrides the wildcard for that one id.
  yt.on("DELETE", kItems + "/*", Response::text("", "text/plain", 200));
  yt.on("DELETE", kItems + "/404", Response::text("no such work item", "text/plain", 404));
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  // The space, '#', slash and the two UTF-8 bytes of "é" all come out percent-encoded in the
  // target.
  const auto deleted = mcp.call("delete_work_item", {{"issue_id", "A-1"}, {"work_item_id", "8 #1/é"}});
  ASSERT_TRUE(deleted.ok()) << deleted.message.dump();
  EXPECT_EQ(deleted.text(), "{\n  \"ok\": true,\n  \"deleted_work_item_id\": \"8 #1/é\"\n}");
  ASSERT_EQ(yt.requests().size(), 1u);
  EXPECT_EQ(yt.requests()[0].method, "DELETE");
  EXPECT_EQ(yt.requests()[0].target, "/api/issues/A-1/timeTracking/workItems/8%20%231%2F%C3%A9");

  yt.clear_requests();
  const auto unknown = mcp.call("delete_work_item", {{"issue_id", "A-1"}, {"work_item_id", "404"}});
  EXPECT_EQ(unknown.error_code(), -32603);
  EXPECT_EQ(unknown.error_message(),
            "HTTP 404 Not Found from " + yt.base_url() + "/api/issues/A-1/timeTracking/workItems/404: no such work item");
  // The 404 is reported after one request, without a retry.
  EXPECT_EQ(yt.requests().size(), 1u);

  yt.clear_requests();
  // Both ids are checked, and the message names whichever field is bad.
  for (const auto& [issue, item, key] : {std::tuple{"", "1", "issue_id"}, std::tuple{".", "1", "issue_id"},
                                         std::tuple{"A-1", "", "work_item_id"}, std::tuple{"A-1", "..", "work_item_id"}}) {
    const auto bad = mcp.call("delete_work_item", {{"issue_id", issue}, {"work_item_id", item}});
    EXPECT_EQ(bad.error_code(), -32602) << issue << " " << item;
    EXPECT_EQ(bad.error_message(), std::string("`") + key + "` must not be empty, \".\" or \"..\"");
  }
  EXPECT_TRUE(yt.requests().empty());
}

TEST(McpWorkItems, DryRunsSendNothingAndRunNoCheck) {
  FakeYouTrack yt;
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});
  // The first entry uses minutes 0 and an empty description, which AddRefusalsSendNothing shows a
  // real call refusing; the dry run must still succeed.
  vorn::testing::expect_dry_runs(mcp, {
      {"add_work_item", {{"issue_id", "A-1"}, {"minutes", 0}, {"description", ""}}, "issue_id=A-1 minutes=0 has_description=false"},
      {"add_work_item", {{"issue_id", "A-1"}, {"minutes", 90}, {"description", "x"}}, "issue_id=A-1 minutes=90 has_description=true"},
      {"delete_work_item", {{"issue_id", "A-1"}, {"work_item_id", "8-1"}}, "issue_id=A-1 work_item_id=8-1"},
  });
  EXPECT_TRUE(yt.requests().empty());
}

}  // namespace
