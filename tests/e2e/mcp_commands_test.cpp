// apply_command (applied and previewed), clear_issue_field with its $type
// retry, and set_issue_schedule, through `vorn mcp stdio`.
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

// Two-space indentation matches the text the tools return, so expected JSON can be compared as
// text.
std::string pretty(const Json& value) { return value.dump(2); }

// One line per recorded request, in order: method, target and, when non-empty, the body after a
// space. Comparing whole vectors checks both the count of requests and their order.
std::vector<std::string> trail(const FakeYouTrack& yt) {
  std::vector<std::string> out;
  for (const auto& r : yt.requests()) out.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
  return out;
}

TEST(McpCommands, ApplyCommandSendsTheCommandOnce) {
  FakeYouTrack yt;
  // The reply body is never read back; the tool answers with its own summary.
  yt.on("POST", "/api/commands", Response::text("ignored", "text/plain"));
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  const auto done = mcp.call("apply_command", {{"issue_id", "A-1"}, {"command", "State Fixed"}});
  ASSERT_TRUE(done.ok()) << done.message.dump();
  EXPECT_EQ(done.text(), pretty(Json{{"ok", true}, {"issue_id", "A-1"}, {"command", "State Fixed"}}));
  // A single POST: the command text as "query" and the issue named by idReadable.
  EXPECT_EQ(trail(yt), (std::vector<std::string>{
                           R"(POST /api/commands {"query":"State Fixed","issues":[{"idReadable":"A-1"}]})"}));

  // This later registration is the one the next call meets, as the expected 400 shows.
  yt.on("POST", "/api/commands", Response::error(400, "bad", "Unknown command"));
  const auto refused = mcp.call("apply_command", {{"issue_id", "A-1"}, {"command", "Sate Fixed"}});
  // YouTrack's 400 is reported as an internal error with status, URL and the JSON error body.
  EXPECT_EQ(refused.error_code(), -32603);
  EXPECT_EQ(refused.error_message(), "HTTP 400 Bad Request from " + yt.base_url() +
                                         R"(/api/commands: {"error":"bad","error_description":"Unknown command"})");
}

TEST(McpCommands, DryRunShowsYouTrackParseAndWritesNothing) {
  FakeYouTrack yt;
  // The first assist call gets the first reply and the second call gets the second.
  yt.on_sequence("POST", "/api/commands/assist",
                 {Response::json({{"commands",
                                   {{{"description", "Set <b>State</b> to Fixed"}, {"error", false}, {"delete", false}},
                                    {{"description", "Unknown <i>Sate</i>"}, {"error", true}, {"delete", true}}}},
                                  {"comment", "ignored"}}),
                  Response::json({{"comment", "nothing recognised"}})});
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  // With dry_run set, the command goes to the assist endpoint instead of /api/commands.
  const auto partly = mcp.call("apply_command", {{"issue_id", "A-1"}, {"command", "State Fixed Sate"}, {"dry_run", true}});
  ASSERT_TRUE(partly.ok()) << partly.message.dump();
  // Descriptions lose their HTML tags, has_errors is true because one command has error true, and
  // the assist reply's comment is dropped.
  Json preview = {{"endpoint", "/api/commands/assist"},
                  {"has_errors", true},
                  {"commands", Json::array({Json{{"description", "Set State to Fixed"}, {"error", false}, {"delete", false}},
                                            Json{{"description", "Unknown Sate"}, {"error", true}, {"delete", true}}})}};
  EXPECT_EQ(partly.text(), pretty(Json{{"dry_run", true},
                                       {"applied", false},
                                       {"tool", "apply_command"},
                                       {"args", "issue_id=A-1 command=State Fixed Sate"},
                                       {"preview", preview}}));

  // A reply with no commands key yields an empty array and has_errors false.
  const auto nothing = mcp.call("apply_command", {{"issue_id", "A-1"}, {"command", "zzz"}, {"dry_run", true}});
  ASSERT_TRUE(nothing.ok()) << nothing.message.dump();
  EXPECT_EQ(nothing.json()["preview"],
            (Json{{"endpoint", "/api/commands/assist"}, {"has_errors", false}, {"commands", Json::array()}}));

  // Both previews asked for the three command fields plus comment, and nothing was posted to
  // /api/commands.
  EXPECT_EQ(trail(yt),
            (std::vector<std::string>{
                R"(POST /api/commands/assist?fields=commands(description,error,delete),comment {"query":"State Fixed Sate","issues":[{"idReadable":"A-1"}]})",
                R"(POST /api/commands/assist?fields=commands(description,error,delete),comment {"query":"zzz","issues":[{"idReadable":"A-1"}]})"}));
}

TEST(McpCommands, ClearFieldRetriesOnceWithTheProjectsType) {
  FakeYouTrack yt;
  yt.on_list("GET", "/api/admin/projects", {Json{{"id", "0-1"}, {"shortName", "PROJ"}}});
  yt.on_json("GET", "/api/admin/projects/0-1/customFields",
             Json::array({Json{{"$type", "DateProjectCustomField"}, {"field", {{"name", "Due Date"}}}}}));
  // The first update is refused with 400; the retry gets an empty object.
  yt.on_sequence("POST", "/api/issues/PROJ-7",
                 {Response::error(400, "bad", "incompatible type"), Response::json(Json::object())});
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  const auto cleared = mcp.call("clear_issue_field", {{"issue_id", "PROJ-7"}, {"field_name", "Due Date"}});
  ASSERT_TRUE(cleared.ok()) << cleared.message.dump();
  EXPECT_EQ(cleared.text(),
            pretty(Json{{"ok", true}, {"issue_id", "PROJ-7"}, {"field_name", "Due Date"}, {"value", nullptr}}));
  const std::string post = "POST /api/issues/PROJ-7?fields=idReadable,customFields(name,value(name)) ";
  // Order of recovery: the first try sends a SingleEnumIssueCustomField, then on 400 the project
  // with shortName PROJ is found through the paged project listing, its field list gives
  // DateProjectCustomField, and the retry sends DateIssueCustomField.
  EXPECT_EQ(trail(yt),
            (std::vector<std::string>{
                post + R"({"customFields":[{"name":"Due Date","$type":"SingleEnumIssueCustomField","value":null}]})",
                "GET /api/admin/projects?fields=id,shortName,name,description,archived,"
                "leader(id,login,fullName,email,banned)&$top=100&$skip=0",
                "GET /api/admin/projects/0-1/customFields?fields=$type,field(name)",
                post + R"({"customFields":[{"name":"Due Date","$type":"DateIssueCustomField","value":null}]})"}));

  // No project part in the id: the first 400 is the answer, nothing is looked up.
  yt.clear_requests();
  // "7" has no project part before a dash, so the tool cannot find a project type to retry with.
  yt.on("POST", "/api/issues/7", Response::error(400, "bad", "required field"));
  const auto refused = mcp.call("clear_issue_field", {{"issue_id", "7"}, {"field_name", "Due Date"}});
  EXPECT_EQ(refused.error_code(), -32603);
  EXPECT_EQ(refused.error_message(),
            "HTTP 400 Bad Request from " + yt.base_url() +
                R"(/api/issues/7?fields=idReadable,customFields(name,value(name)): {"error":"bad","error_description":"required field"})");
  // A single request: the 400 is returned without a lookup or a retry.
  EXPECT_EQ(yt.requests().size(), 1u);

  const auto bad_id = mcp.call("clear_issue_field", {{"issue_id", ".."}, {"field_name", "Due Date"}});
  EXPECT_EQ(bad_id.error_code(), -32602);
  EXPECT_EQ(bad_id.error_message(), "`issue_id` must not be empty, \".\" or \"..\"");
  // ".." is refused before any request, so the count stays at one.
  EXPECT_EQ(yt.requests().size(), 1u);
}

TEST(McpCommands, ScheduleWritesStartDueAndEstimationInOrder) {
  FakeYouTrack yt;
  yt.on_json("POST", "/api/issues/A-1", Json::object());
  yt.on_json("POST", "/api/commands", Json::object());
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  const auto all = mcp.call("set_issue_schedule", {{"issue_id", "A-1"},
                                                   {"start_date", "2024-03-01"},
                                                   {"due_date", "2024-03-05"},
                                                   {"estimation_minutes", 90}});
  ASSERT_TRUE(all.ok()) << all.message.dump();
  // Keys are the default field names, in write order, with the minutes written as "90m".
  EXPECT_EQ(all.text(), pretty(Json{{"ok", true},
                                    {"issue_id", "A-1"},
                                    {"applied", {{"Start date", "2024-03-01"}, {"Due date", "2024-03-05"}, {"Estimation", "90m"}}}}));
  const std::string post = "POST /api/issues/A-1?fields=idReadable,customFields(name,value) ";
  // The dates are sent as day values in milliseconds, 345600000 (four days) apart. Estimation is
  // set through a command, not a field update, and it goes last.
  EXPECT_EQ(trail(yt),
            (std::vector<std::string>{
                post + R"({"customFields":[{"name":"Start date","$type":"DateIssueCustomField","value":1709251200000}]})",
                post + R"({"customFields":[{"name":"Due date","$type":"DateIssueCustomField","value":1709596800000}]})",
                R"(POST /api/commands {"query":"Estimation 90m","issues":[{"idReadable":"A-1"}]})"}));

  // One field named for both dates: one key, first place, the due date.
  const auto same = mcp.call("set_issue_schedule", {{"issue_id", "A-1"},
                                                    {"start_date", "2024-03-01"},
                                                    {"due_date", "2024-03-05"},
                                                    {"start_date_field", "When"},
                                                    {"due_date_field", "When"},
                                                    {"estimation_minutes", 0}});
  ASSERT_TRUE(same.ok()) << same.message.dump();
  // Both dates land on "When": the key keeps its first place but holds the later (due) value, and
  // an estimation of 0 is still applied as "0m".
  EXPECT_EQ(same.json()["applied"].dump(), R"({"When":"2024-03-05","Estimation":"0m"})");
}

TEST(McpCommands, ScheduleFailuresStopTheWrites) {
  FakeYouTrack yt;
  yt.on_json("POST", "/api/issues/A-1", Json::object());
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  const auto none = mcp.call("set_issue_schedule", {{"issue_id", "A-1"}});
  EXPECT_EQ(none.error_code(), -32602);
  // With no date and no estimation the call is invalid params and nothing is sent.
  EXPECT_EQ(none.error_message(), "provide at least one of start_date, due_date, or estimation_minutes");
  const auto dry = mcp.call("set_issue_schedule", {{"issue_id", "A-1"}, {"dry_run", true}});
  // A dry run skips that check and lists only the issue id.
  ASSERT_TRUE(dry.ok()) << dry.message.dump();
  EXPECT_EQ(dry.json()["args"], "issue_id=A-1");
  EXPECT_TRUE(yt.requests().empty());

  // The start date is written before the due date fails.
  const auto slashes =
      mcp.call("set_issue_schedule", {{"issue_id", "A-1"}, {"start_date", "2024-03-01"}, {"due_date", "2024/03/05"}});
  // Date parsing happens per write, so the malformed due date fails as an internal error after the
  // start date is already written; there is no rollback.
  EXPECT_EQ(slashes.error_code(), -32603);
  EXPECT_EQ(slashes.error_message(), "expected YYYY-MM-DD, got `2024/03/05`");
  ASSERT_EQ(yt.requests().size(), 1u);
  EXPECT_NE(yt.requests()[0].body.find("\"Start date\""), std::string::npos);
}

}  // namespace
