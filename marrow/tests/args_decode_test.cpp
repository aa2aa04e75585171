#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "marrow/tools/records.hpp"
#include "tallow/json/record.hpp"

namespace {

using namespace marrow::tools;
using json = nlohmann::ordered_json;

json parse(std::string_view text) {
  if (text.empty()) return json(nullptr);  // `arguments` left out
  auto value = tallow::json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json();
}

// The call's outcome: "ok", or the whole error message.
template <class T>
std::string outcome(std::string_view arguments) {
  auto decoded = decode_args<T>(parse(arguments));
  if (decoded) return "ok";
  EXPECT_EQ(decoded.error().code, -32602);
  return decoded.error().message;
}

struct Case {
  const char* record;
  std::string (*decode)(std::string_view);
  const char* arguments;
  const char* expected;  // after "failed to deserialize parameters: ", or "ok"
};

#define R(ns, T) #T, &outcome<ns::T>

const Case cases[] = {
    // absent, null and empty arguments alike
    {R(issues, GetIssueArgs), "", "missing field `issue_id`"},
    {R(issues, GetIssueArgs), "null", "missing field `issue_id`"},
    {R(issues, GetIssueArgs), "{}", "missing field `issue_id`"},
    {R(issues, NoArgs), "", "ok"},
    {R(issues, NoArgs), R"({"anything": [1, 2]})", "ok"},
    {R(issues, SearchIssuesArgs), "", "ok"},
    {R(issues, TimelineArgs), "", "ok"},
    {R(agile, NoArgs), R"({"dry_run": true})", "ok"},
    // a non-object is refused as a whole, never read positionally
    {R(issues, GetIssueArgs), R"(["PROJ-1"])", "invalid type: sequence, expected struct GetIssueArgs"},
    {R(users, NoArgs), R"("x")", "invalid type: string \"x\", expected struct NoArgs"},
    // keys: unknown ignored, matching is case-sensitive
    {R(issues, GetIssueArgs), R"({"issue_id": "PROJ-1", "extra": 1})", "ok"},
    {R(issues, GetIssueArgs), R"({"ISSUE_ID": "PROJ-1"})", "missing field `issue_id`"},
    // text
    {R(issues, GetIssueArgs), R"({"issue_id": 123})", "invalid type: integer `123`, expected a string"},
    {R(issues, GetIssueArgs), R"({"issue_id": null})", "invalid type: null, expected a string"},
    {R(issues, GetIssueArgs), R"({"issue_id": ""})", "ok"},
    {R(users, GetUserArgs), R"({"login": 5})", "invalid type: integer `5`, expected a string"},
    {R(issues, CreateIssueArgs), R"({"project_short_name": "P", "summary": "s", "assignee": ["a"]})",
     "invalid type: sequence, expected a string"},
    {R(issues, UpdateIssueArgs), R"({"issue_id": "P-1", "summary": {"a": 1}})", "invalid type: map, expected a string"},
    // unsigned 32-bit
    {R(issues, SearchIssuesArgs), R"({"top": 4294967295})", "ok"},
    {R(issues, SearchIssuesArgs), R"({"top": -1})", "invalid value: integer `-1`, expected u32"},
    {R(issues, SearchIssuesArgs), R"({"top": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
    {R(issues, SearchIssuesArgs), R"({"top": 1.5})", "invalid type: floating point `1.5`, expected u32"},
    {R(issues, SearchIssuesArgs), R"({"top": 10.0})", "invalid type: floating point `10.0`, expected u32"},
    {R(issues, SearchIssuesArgs), R"({"top": "10"})", "invalid type: string \"10\", expected u32"},
    {R(issues, SearchIssuesArgs), R"({"top": true})", "invalid type: boolean `true`, expected u32"},
    {R(issues, SearchIssuesArgs), R"({"top": null, "query": null})", "ok"},
    {R(work_items, AddWorkItemArgs), R"({"issue_id": "P-1", "minutes": null, "description": ""})",
     "invalid type: null, expected u32"},
    // signed 64-bit
    {R(issues, TimelineArgs), R"({"minutes_per_day": -60})", "ok"},
    {R(issues, TimelineArgs), R"({"minutes_per_day": 9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {R(issues, TimelineArgs), R"({"minutes_per_day": 1e3})", "invalid type: floating point `1000.0`, expected i64"},
    // list of texts
    {R(issues, TimelineArgs), R"({"issue_ids": "PROJ-1"})", "invalid type: string \"PROJ-1\", expected a sequence"},
    {R(issues, TimelineArgs), R"({"issue_ids": ["PROJ-1", 7]})", "invalid type: integer `7`, expected a string"},
    {R(issues, TimelineArgs), R"({"issue_ids": []})", "ok"},
    // flag
    {R(issues, GetIssueArgs), R"({"issue_id": "P-1", "dry_run": "true"})",
     "invalid type: string \"true\", expected a boolean"},
    {R(issues, GetIssueArgs), R"({"issue_id": "P-1", "dry_run": null})", "ok"},
    {R(projects, ProjectTeamArgs), R"({"short_name": "P", "all": 1})", "invalid type: integer `1`, expected a boolean"},
    // order of checks: values in request order first, missing keys last in declaration order
    {R(issues, CreateIssueArgs), "{}", "missing field `project_short_name`"},
    {R(issues, CreateIssueArgs), R"({"project_short_name": "P"})", "missing field `summary`"},
    {R(issues, CreateIssueArgs), R"({"summary": 5})", "invalid type: integer `5`, expected a string"},
    {R(issues, SearchIssuesArgs), R"({"skip": -1, "top": "x"})", "invalid value: integer `-1`, expected u32"},
    {R(users, ListUsersArgs), R"({"top": "x", "query": 1})", "invalid type: string \"x\", expected u32"},
    {R(users, GetUserArgs), R"({"dry_run": 1})", "invalid type: integer `1`, expected a boolean"},
    {R(work_items, AddWorkItemArgs), "{}", "missing field `issue_id`"},
    {R(projects, ProjectRoleArgs), R"({"user": "u"})", "missing field `short_name`"},
    {R(agile, SetSprintArgs), R"({"issue_id": "P-1", "sprint_name": "S"})", "missing field `board_name`"},
};

TEST(DecodeArgs, TableOfKindsAndCheckOrder) {
  for (const auto& c : cases) {
    std::string expected = std::string_view(c.expected) == "ok"
                               ? "ok"
                               : std::string("failed to deserialize parameters: ") + c.expected;
    EXPECT_EQ(c.decode(c.arguments), expected) << c.record << " " << c.arguments;
  }
}

TEST(DecodeArgs, ValuesAreTakenAsSent) {
  auto timeline = decode_args<issues::TimelineArgs>(
      parse(R"({"issue_ids": [], "minutes_per_day": -60, "query": null, "dry_run": null})"));
  ASSERT_TRUE(timeline);
  ASSERT_TRUE(timeline->issue_ids);
  EXPECT_TRUE(timeline->issue_ids->empty());
  EXPECT_EQ(timeline->minutes_per_day, -60);
  EXPECT_FALSE(timeline->query);
  EXPECT_FALSE(timeline->dry_run);

  // A repeated key keeps its last value; texts are not trimmed.
  auto issue = decode_args<issues::GetIssueArgs>(parse(R"({"issue_id": "A-1", "issue_id": " B-2 ", "dry_run": true})"));
  ASSERT_TRUE(issue);
  EXPECT_EQ(issue->issue_id, " B-2 ");
  EXPECT_EQ(issue->dry_run, true);

  auto work = decode_args<work_items::AddWorkItemArgs>(
      parse(R"({"description": "", "minutes": 0, "issue_id": "P-1", "unknown": {"x": [1]}})"));
  ASSERT_TRUE(work);
  EXPECT_EQ(work->minutes, 0u);
  EXPECT_EQ(work->issue_id, "P-1");
}

}  // namespace
