// The board and sprint tools through `vorn mcp stdio` against the fake
// YouTrack: board paging, lookups by exact name, the sprint command and its
// refusals, and the dry run of the one write.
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

// Board list target without its skip value; tests append "0", "100" and so on.
const std::string kBoards = "/api/agiles?fields=id,name&$top=100&$skip=";
// Sprint list suffix that follows /api/agiles/<board id>.
const std::string kSprintFields = "/sprints?fields=id,name,isCurrent,start,finish&$top=100&$skip=";

// Carries a $type so tests can see it dropped from the output; ids are "108-n" and names default
// to "Board n".
Json board(int n, std::string name = {}) {
  if (name.empty()) name = "Board " + std::to_string(n);
  return {{"$type", "Agile"}, {"id", "108-" + std::to_string(n)}, {"name", name}};
}

std::vector<Json> boards(int count) {
  std::vector<Json> out;
  for (int i = 0; i < count; ++i) out.push_back(board(i));
  return out;
}

// Each test gets a fresh fake and an MCP driver running the binary against the fake's base URL.
class McpAgile : public ::testing::Test {
 protected:
  FakeYouTrack yt;
  McpDriver mcp{VORN_BINARY, {.base_url = yt.base_url()}};
};

// An empty answer gives "[]"; a full page of 100 makes the tool read the next page at skip 100;
// the unknown argument is ignored.
TEST_F(McpAgile, ListBoardsReadsEveryPage) {
  yt.on_list("GET", "/api/agiles", {});
  const auto none = mcp.call("list_boards");
  ASSERT_TRUE(none.ok()) << none.message.dump();
  EXPECT_EQ(none.text(), "[]");

  yt.on_list("GET", "/api/agiles", boards(100));
  const auto hundred = mcp.call("list_boards", {{"unknown", {1}}});
  ASSERT_TRUE(hundred.ok()) << hundred.message.dump();
  ASSERT_EQ(hundred.json().size(), 100u);
  EXPECT_EQ(hundred.json()[99], Json({{"id", "108-99"}, {"name", "Board 99"}}));  // $type dropped
  EXPECT_TRUE(hundred.text().starts_with("[\n  {\n    \"id\": \"108-0\",\n    \"name\": \"Board 0\"\n  },"));

  // One request from the empty call, then two pages for the hundred.
  EXPECT_EQ(sent(yt), (std::vector<std::string>{"GET " + kBoards + "0", "GET " + kBoards + "0", "GET " + kBoards + "100"}));
}

TEST_F(McpAgile, ListSprintsFindsTheFirstExactBoardOnAnyPage) {
  // 150 boards span two pages; the first "Team A" sits on the second page with id "1 2/3", which
  // must be encoded as a single segment.
  auto all = boards(150);
  all[120] = board(120, "Team A");
  all[120]["id"] = "1 2/3";
  all[140] = board(140, "Team A");  // listed later: never used
  yt.on_list("GET", "/api/agiles", all);
  std::vector<Json> sprints;
  for (int i = 0; i < 100; ++i) sprints.push_back({{"id", "s" + std::to_string(i)}, {"name", "Sprint " + std::to_string(i)}});
  // Sprint 0 carries every field; the others lack isCurrent, start and finish. Output fills
  // missing start and finish with null, adds archived false and drops $type; 100 sprints cause a
  // second page read.
  sprints[0] = {{"$type", "Sprint"}, {"id", "s0"}, {"name", "Old"}, {"isCurrent", false}, {"start", 1700000000000},
                {"finish", 1701000000000}};
  sprints[1]["isCurrent"] = true;
  yt.on_list("GET", "/api/agiles/*/sprints", sprints);

  const auto listed = mcp.call("list_sprints", {{"board_name", "Team A"}});
  ASSERT_TRUE(listed.ok()) << listed.message.dump();
  const Json got = listed.json();
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got[0], Json::parse(R"({"id":"s0","name":"Old","isCurrent":false,"start":1700000000000,
                                     "finish":1701000000000,"archived":false})"));
  EXPECT_EQ(got[1].dump(), R"({"id":"s1","name":"Sprint 1","isCurrent":true,"start":null,"finish":null,"archived":false})");

  EXPECT_EQ(sent(yt), (std::vector<std::string>{
                             "GET " + kBoards + "0",
                             "GET " + kBoards + "100",
                             "GET /api/agiles/1%202%2F3" + kSprintFields + "0",
                             "GET /api/agiles/1%202%2F3" + kSprintFields + "100",
                         }));
}

// The name match is exact: case, surrounding spaces and prefixes all miss. Each failed lookup
// reads the single page of three boards, so four names give four requests, and the error has no
// data member.
TEST_F(McpAgile, ListSprintsOfAnUnknownBoardFailsAfterTheBoardList) {
  auto all = boards(3);
  all[1] = board(1, "Team");
  yt.on_list("GET", "/api/agiles", all);
  yt.on_list("GET", "/api/agiles/*/sprints", {});
  for (const std::string name : {"team", "Team ", " Team", "Tea"}) {
    const auto answer = mcp.call("list_sprints", {{"board_name", name}});
    EXPECT_EQ(answer.error_code(), -32603) << name;
    EXPECT_EQ(answer.error_message(), "board '" + name + "' not found");
    EXPECT_FALSE(answer.message["error"].contains("data"));
  }
  EXPECT_EQ(yt.requests_to("GET", "/api/agiles").size(), 4u);
  EXPECT_EQ(yt.requests().size(), 4u);  // no sprint list read

  // A found board with no sprints gives "[]".
  const auto empty = mcp.call("list_sprints", {{"board_name", "Team"}});
  ASSERT_TRUE(empty.ok()) << empty.message.dump();
  EXPECT_EQ(empty.text(), "[]");
}

TEST_F(McpAgile, FailedPageIsReportedWithItsUrl) {
  // The first page is full, so the tool asks for skip 100, which answers 403; the error carries
  // the status, the full URL of the failing page and the body text.
  yt.on_handler("GET", "/api/agiles", [](const vorn::testing::RecordedRequest& r) {
    if (r.query_param("$skip") == "0") return Response::json(Json(boards(100)));
    return Response::text("no access", "text/plain", 403);
  });
  const auto answer = mcp.call("list_boards");
  EXPECT_EQ(answer.error_code(), -32603);
  EXPECT_EQ(answer.error_message(), "HTTP 403 Forbidden from " + yt.base_url() + kBoards + "100: no access");
}

TEST_F(McpAgile, SetIssueSprintSendsOneCommandAndEchoesTheArguments) {
  yt.on_json("POST", "/api/commands", Json::object());
  const auto done = mcp.call("set_issue_sprint",
                             {{"issue_id", "A-1"}, {"board_name", " Team A "}, {"sprint_name", "Sprint 7"}, {"dry_run", false}});
  ASSERT_TRUE(done.ok()) << done.message.dump();
  EXPECT_EQ(done.text(), "{\n  \"ok\": true,\n  \"issue_id\": \"A-1\",\n  \"board\": \" Team A \",\n  \"sprint\": \"Sprint 7\"\n}");

  // An empty issue id is YouTrack's to judge: it travels in the body, not a path.
  const auto empty_id = mcp.call("set_issue_sprint", {{"issue_id", ""}, {"board_name", "B"}, {"sprint_name", "S"}});
  ASSERT_TRUE(empty_id.ok()) << empty_id.message.dump();

  // The target has no query string; the command text and the issue travel in the JSON body.
  const auto posts = yt.requests_to("POST", "/api/commands");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].target, "/api/commands");
  EXPECT_EQ(Json::parse(posts[0].body).dump(), R"({"query":"Board { Team A } {Sprint 7}","issues":[{"idReadable":"A-1"}]})");
  EXPECT_EQ(Json::parse(posts[1].body).dump(), R"({"query":"Board {B} {S}","issues":[{"idReadable":""}]})");
  EXPECT_EQ(yt.requests().size(), 2u);  // nothing looked up first
}

TEST_F(McpAgile, SetIssueSprintRefusesBadNamesBeforeSending) {
  yt.on_json("POST", "/api/commands", Json::object());
  struct Case {
    std::string board, sprint, message;
  };
  // Whitespace-only names count as missing; with both names empty the board is reported, so the
  // board is checked first.
  for (const auto& c : std::vector<Case>{
           {"  ", "Sprint 7", "board name is required"},
           {"", "", "board name is required"},
           {"Team", "\t ", "sprint name is required"},
           // Braces would end the name early and smuggle more command text in.
           {"Team} remove tag {x", "Sprint 7", "board name 'Team} remove tag {x' cannot contain '{' or '}'"},
           {"Team", "S7} {Other", "sprint name 'S7} {Other' cannot contain '{' or '}'"},
       }) {
    const auto answer = mcp.call("set_issue_sprint", {{"issue_id", "A-1"}, {"board_name", c.board}, {"sprint_name", c.sprint}});
    EXPECT_EQ(answer.error_code(), -32603) << c.board << "/" << c.sprint;
    EXPECT_EQ(answer.error_message(), c.message);
  }
  EXPECT_TRUE(yt.requests().empty());
}

TEST_F(McpAgile, SetIssueSprintReportsYouTrackRefusalOnce) {
  // A single 400 is reported once, with status, URL and body, and not retried.
  yt.on("POST", "/api/commands", Response::text("Unknown sprint", "text/plain", 400));
  const auto answer = mcp.call("set_issue_sprint", {{"issue_id", "A-1"}, {"board_name", "Team"}, {"sprint_name", "Nope"}});
  EXPECT_EQ(answer.error_code(), -32603);
  EXPECT_EQ(answer.error_message(), "HTTP 400 Bad Request from " + yt.base_url() + "/api/commands: Unknown sprint");
  EXPECT_EQ(yt.requests().size(), 1u);
}

TEST_F(McpAgile, DryRuns) {
  // A dry run skips the name checks: a blank board and braces in the sprint name still preview,
  // and args is a space-joined key=value string.
  const auto preview = mcp.call("set_issue_sprint",
                                {{"issue_id", "A-1"}, {"board_name", " "}, {"sprint_name", "{x}"}, {"dry_run", true}});
  ASSERT_TRUE(preview.ok()) << preview.message.dump();
  EXPECT_EQ(preview.json().dump(),
            R"({"dry_run":true,"applied":false,"tool":"set_issue_sprint","args":"issue_id=A-1 board=  sprint={x}"})");

  // Read-only tools refuse dry_run with -32602 and send nothing.
  for (const auto& [tool, args] : std::vector<std::pair<std::string, Json>>{
           {"list_boards", {{"dry_run", true}}},
           {"list_sprints", {{"board_name", "Team"}, {"dry_run", true}}},
       }) {
    const auto refused = mcp.call(tool, args);
    EXPECT_EQ(refused.error_code(), -32602) << tool;
    EXPECT_TRUE(refused.error_message().starts_with("`" + tool + "` is a read-only tool")) << refused.error_message();
  }
  EXPECT_TRUE(yt.requests().empty());
}

}  // namespace
