// Decoding a call's arguments into the tool's record: kinds, check order
// and the error texts, through the tool table and on a record of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../src/tools/catalogue.hpp"
#include "tallow/json/record.hpp"

namespace {

using namespace marrow::tools;
using json = nlohmann::ordered_json;

// Empty text stands for `arguments` left out and becomes JSON null, so the decoder sees the same
// value as a literal "null". Unparsable text is recorded as a test failure and yields a default
// json, which is also null.
json parse(std::string_view text) {
  if (text.empty()) return json(nullptr);  // `arguments` left out
  auto value = tallow::json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json();
}

// The call's outcome: "ok", or the whole error message.
std::string outcome(std::string_view tool, std::string_view arguments) {
  // An unknown tool name gives "<no tool>" instead of failing, so the table row shows the name in
  // its mismatch.
  const auto* entry = Catalogue::get().find(tool);
  if (entry == nullptr) return "<no tool>";
  auto prepared = entry->prepare(parse(arguments));
  if (prepared) return "ok";
  // Every refusal must carry this one error code, whichever check failed.
  EXPECT_EQ(prepared.error().code, -32602);
  return prepared.error().message;
}

// One row per call. Each row is prepared on its own, so no row depends on another's outcome.
struct Case {
  const char* tool;
  const char* arguments;
  const char* expected;  // after "failed to deserialize parameters: ", or "ok"
};

// Limits follow from the kind. For example, top 4294967295 is the largest u32 and passes, while
// 4294967296 is one past it and is refused with the integer echoed. Rows with several faults show
// which one is reported first.
const Case cases[] = {
    // absent, null and empty arguments alike
    {"get_issue", "", "missing field `issue_id`"},
    {"get_issue", "null", "missing field `issue_id`"},
    {"get_issue", "{}", "missing field `issue_id`"},
    {"list_link_types", "", "ok"},
    {"list_link_types", R"({"anything": [1, 2]})", "ok"},
    {"search_issues", "", "ok"},
    {"get_issue_timeline", "", "ok"},
    {"list_boards", R"({"dry_run": true})", "ok"},
    // a non-object is refused as a whole, never read positionally
    {"get_issue", R"(["PROJ-1"])", "invalid type: sequence, expected struct GetIssueArgs"},
    {"get_current_user", R"("x")", "invalid type: string \"x\", expected struct NoArgs"},
    // keys: unknown ignored, matching is case-sensitive
    {"get_issue", R"({"issue_id": "PROJ-1", "extra": 1})", "ok"},
    {"get_issue", R"({"ISSUE_ID": "PROJ-1"})", "missing field `issue_id`"},
    // text
    {"get_issue", R"({"issue_id": 123})", "invalid type: integer `123`, expected a string"},
    {"get_issue", R"({"issue_id": null})", "invalid type: null, expected a string"},
    {"get_issue", R"({"issue_id": ""})", "ok"},
    {"get_user", R"({"login": 5})", "invalid type: integer `5`, expected a string"},
    {"create_issue", R"({"project_short_name": "P", "summary": "s", "assignee": ["a"]})",
     "invalid type: sequence, expected a string"},
    {"update_issue", R"({"issue_id": "P-1", "summary": {"a": 1}})", "invalid type: map, expected a string"},
    // unsigned 32-bit
    {"search_issues", R"({"top": 4294967295})", "ok"},
    {"search_issues", R"({"top": -1})", "invalid value: integer `-1`, expected u32"},
    {"search_issues", R"({"top": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
    {"search_issues", R"({"top": 1.5})", "invalid type: floating point `1.5`, expected u32"},
    {"search_issues", R"({"top": 10.0})", "invalid type: floating point `10.0`, expected u32"},
    {"search_issues", R"({"top": "10"})", "invalid type: string \"10\", expected u32"},
    {"search_issues", R"({"top": true})", "invalid type: boolean `true`, expected u32"},
    {"search_issues", R"({"top": null, "query": null})", "ok"},
    {"add_work_item", R"({"issue_id": "P-1", "minutes": null, "description": ""})",
     "invalid type: null, expected u32"},
    // signed 64-bit
    {"get_issue_timeline", R"({"minutes_per_day": -60})", "ok"},
    {"get_issue_timeline", R"({"minutes_per_day": 9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {"get_issue_timeline", R"({"minutes_per_day": 1e3})", "invalid type: floating point `1000.0`, expected i64"},
    // list of texts
    {"get_issue_timeline", R"({"issue_ids": "PROJ-1"})", "invalid type: string \"PROJ-1\", expected a sequence"},
    {"get_issue_timeline", R"({"issue_ids": ["PROJ-1", 7]})", "invalid type: integer `7`, expected a string"},
    {"get_issue_timeline", R"({"issue_ids": []})", "ok"},
    // flag
    {"get_issue", R"({"issue_id": "P-1", "dry_run": "true"})",
     "invalid type: string \"true\", expected a boolean"},
    {"get_issue", R"({"issue_id": "P-1", "dry_run": null})", "ok"},
    {"list_project_team", R"({"short_name": "P", "all": 1})", "invalid type: integer `1`, expected a boolean"},
    // order of checks: values in request order first, missing keys last in declaration order
    {"create_issue", "{}", "missing field `project_short_name`"},
    {"create_issue", R"({"project_short_name": "P"})", "missing field `summary`"},
    {"create_issue", R"({"summary": 5})", "invalid type: integer `5`, expected a string"},
    {"search_issues", R"({"skip": -1, "top": "x"})", "invalid value: integer `-1`, expected u32"},
    {"list_users", R"({"top": "x", "query": 1})", "invalid type: string \"x\", expected u32"},
    {"get_user", R"({"dry_run": 1})", "invalid type: integer `1`, expected a boolean"},
    {"add_work_item", "{}", "missing field `issue_id`"},
    {"grant_project_role", R"({"user": "u"})", "missing field `short_name`"},
    {"set_issue_sprint", R"({"issue_id": "P-1", "sprint_name": "S"})", "missing field `board_name`"},
};

TEST(DecodeArgs, TableOfKindsAndCheckOrder) {
  // EXPECT rather than ASSERT, so every row is checked even after a mismatch. The streamed tool
  // and arguments identify the failing row.
  for (const auto& c : cases) {
    // Only "ok" stays bare. For example, "missing field `issue_id`" is compared as "failed to
    // deserialize parameters: missing field `issue_id`".
    std::string expected = std::string_view(c.expected) == "ok"
                               ? "ok"
                               : std::string("failed to deserialize parameters: ") + c.expected;
    EXPECT_EQ(outcome(c.tool, c.arguments), expected) << c.tool << " " << c.arguments;
  }
}

// A record of the same field kinds as the tools' own, to see the values.
struct Probe {
  // One field of each kind the table exercises (list of texts, signed 64-bit, text, unsigned
  // 32-bit, flag), mixing optional and plain members so decoded values can be read back directly.
  std::optional<std::vector<std::string>> issue_ids;
  std::optional<std::int64_t> minutes_per_day;
  std::optional<std::string> query;
  std::string issue_id;
  std::uint32_t minutes = 0;
  std::optional<bool> dry_run;
};

}  // namespace

// Tells the decoder each field's key and member. `expecting` is the text used in "expected struct
// ..." messages. The tuple's order is the declaration order in which missing keys are reported.
template <>
struct tallow::json::Descriptor<Probe> {
  using T = Probe;
  static constexpr std::string_view expecting = "struct Probe";
  // dry_run is declared through hidden_arg like the tools' own flag, while the other fields use
  // arg.
  static constexpr auto fields = std::tuple{
      marrow::tools::arg<&T::issue_ids>("issue_ids", {}),
      marrow::tools::arg<&T::minutes_per_day>("minutes_per_day", {}),
      marrow::tools::arg<&T::query>("query", {}),
      marrow::tools::arg<&T::issue_id>("issue_id", {}),
      marrow::tools::arg<&T::minutes>("minutes", {}),
      marrow::tools::hidden_arg<&T::dry_run>("dry_run")};
};

namespace {

TEST(DecodeArgs, ValuesAreTakenAsSent) {
  // Keys are sent in an order different from the declaration, and the decode still succeeds:
  // values are matched by key, not position.
  auto probe = decode_args<Probe>(parse(
      R"({"issue_ids": [], "minutes_per_day": -60, "query": null, "dry_run": null, "issue_id": "A-1", "minutes": 0})"));
  ASSERT_TRUE(probe) << probe.error().message;
  ASSERT_TRUE(probe->issue_ids);
  // An empty list is kept as present-but-empty, not folded into absent.
  EXPECT_TRUE(probe->issue_ids->empty());
  EXPECT_EQ(probe->minutes_per_day, -60);
  // A null for an optional member leaves it empty, the same as leaving the key out.
  EXPECT_FALSE(probe->query);
  EXPECT_FALSE(probe->dry_run);
  EXPECT_EQ(probe->minutes, 0u);

  // A repeated key keeps its last value; texts are not trimmed.
  auto issue = Catalogue::get().find("get_issue")->prepare(
      parse(R"({"issue_id": "A-1", "issue_id": " B-2 ", "dry_run": true})"));
  // The second issue_id replaced the first. Its spaces survive into both the summary, written as
  // key=value, and the path id.
  ASSERT_TRUE(issue);
  EXPECT_EQ(issue->summary, "issue_id= B-2 ");
  EXPECT_TRUE(issue->dry_run);
  ASSERT_EQ(issue->path_ids.size(), 1u);
  EXPECT_EQ(issue->path_ids[0].key, "issue_id");
  EXPECT_EQ(issue->path_ids[0].value, " B-2 ");

  // The unknown key with a nested value is skipped, not refused.
  auto work = Catalogue::get().find("add_work_item")->prepare(
      parse(R"({"description": "", "minutes": 0, "issue_id": "P-1", "unknown": {"x": [1]}})"));
  ASSERT_TRUE(work);
  // The description's text does not appear in the summary; only whether it is non-empty does, here
  // false for "".
  EXPECT_EQ(work->summary, "issue_id=P-1 minutes=0 has_description=false");
  // dry_run was left out, so it reads false.
  EXPECT_FALSE(work->dry_run);
}

// Which ids the pipeline checks: those a tool puts into a path; ids that
// travel in a body or are only compared are left to YouTrack or the body.
TEST(DecodeArgs, PathIdsAreTheMarkedFields) {
  // Each row lists the keys expected in path_ids, in the order prepare records them.
  struct Case {
    const char* tool;
    const char* arguments;
    std::vector<std::string> keys;
  };
  // get_issue_attachment and link_issues carry two ids but mark only issue_id. The last six tools
  // take ids yet mark none.
  const Case cases[] = {
      {"get_issue", R"({"issue_id": "A-1"})", {"issue_id"}},
      {"delete_issue_attachment", R"({"issue_id": "A-1", "attachment_id": "1"})", {"issue_id", "attachment_id"}},
      {"get_issue_attachment", R"({"issue_id": "A-1", "attachment_id": "1"})", {"issue_id"}},
      {"delete_work_item", R"({"issue_id": "A-1", "work_item_id": "w"})", {"issue_id", "work_item_id"}},
      {"link_issues", R"({"issue_id": "A-1", "link_type": "l", "target_issue_id": "A-2"})", {"issue_id"}},
      {"remove_issue_link", R"({"issue_id": "A-1", "link_type": "l", "target_issue_id": "A-2"})", {"issue_id"}},
      {"update_article", R"({"id": "A-A-1"})", {"id"}},
      {"get_user", R"({"login": "u"})", {"login"}},
      {"apply_command", R"({"issue_id": "A-1", "command": "c"})", {}},
      {"set_issue_sprint", R"({"issue_id": "A-1", "board_name": "b", "sprint_name": "s"})", {}},
      {"set_issue_schedule", R"({"issue_id": "A-1"})", {}},
      {"create_article", R"({"project_short_name": "P", "summary": "s", "parent_id": ".."})", {}},
      {"add_project_team_member", R"({"short_name": "P", "user": "u"})", {}},
      {"get_issue_timeline", R"({"issue_ids": ["A-1"]})", {}},
  };
  for (const auto& c : cases) {
    // The result of find is dereferenced directly, so every tool named here must exist in the
    // catalogue.
    auto prepared = Catalogue::get().find(c.tool)->prepare(parse(c.arguments));
    // ASSERT stops the test at the first tool whose arguments are refused, since its path_ids
    // cannot be read.
    ASSERT_TRUE(prepared) << c.tool;
    std::vector<std::string> keys;
    // Only the keys are compared, in order; the values were checked for get_issue above.
    for (const auto& id : prepared->path_ids) keys.emplace_back(id.key);
    EXPECT_EQ(keys, c.keys) << c.tool;
  }
}

}  // namespace
