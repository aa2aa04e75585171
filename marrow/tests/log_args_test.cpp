// The one-line summaries the catalogue's records generate for the log and
// the dry-run envelope, read through the tool table.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "../src/tools/catalogue.hpp"

namespace VORN_UNITY_ID {

using marrow::tools::Catalogue;

// The helper parses the argument text, looks the tool up and runs its prepare step, returning the
// summary that prepare built. The sentinel strings make a bad row show up as a readable mismatch
// in the table loop instead of stopping it.
std::string summary_of(std::string_view tool, std::string_view arguments) {
  auto value = tallow::json::parse(arguments);
  EXPECT_TRUE(value) << arguments;
  const auto* entry = Catalogue::get().find(tool);
  if (entry == nullptr) return "<no tool>";
  // If parsing failed, a default-constructed ordered_json (null) is still passed on, so prepare's
  // own refusal is reported as well.
  auto prepared = entry->prepare(value ? *value : nlohmann::ordered_json());
  // The error message is read only when prepare failed, because error() is valid only in that
  // case.
  EXPECT_TRUE(prepared) << arguments << ": " << (prepared ? "" : prepared.error().message);
  return prepared ? prepared->summary : "<not decoded>";
}

// One table row: the tool name, the raw JSON arguments, and the exact summary expected.
struct Case {
  const char* tool;
  const char* arguments;
  const char* expected;
};

// The rows fix the summary rules. Absent optional fields are left out and dry_run never appears.
// Fields come in the record's order, not the input's, so skip/query/top prints as top=0 skip=5
// after the query. Lists print as counts: issue_ids=3 or 0. Free text prints only as has_x. For
// add_comment an empty text gives has_text=false, while for update_issue and create_issue an empty
// summary or description still gives true. Some fields print under other names, such as project,
// board, sprint and article_id. Fields like minutes_per_day or due_date_field never show.
const Case cases[] = {
    {"add_comment", R"({"issue_id": "ABC-12", "text": "hi", "dry_run": true})", "issue_id=ABC-12 has_text=true"},
    {"add_comment", R"({"issue_id": "ABC-12", "text": ""})", "issue_id=ABC-12 has_text=false"},
    {"search_issues", "{}", ""},
    {"search_issues", R"({"top": 10})", "top=10"},
    {"search_issues", R"({"skip": 5, "query": "project: P #Unresolved", "top": 0})",
     "query=project: P #Unresolved top=0 skip=5"},
    {"get_issue_timeline", R"({"issue_ids": ["A-1", "A-2", "A-3"], "minutes_per_day": 60})", "issue_ids=3"},
    {"get_issue_timeline", R"({"issue_ids": []})", "issue_ids=0"},
    {"get_issue_timeline", R"({"query": "q", "due_date_field": "D"})", "query=q"},
    {"get_issue_timeline",
     R"({"start_date_field": "S", "estimation_field": "E", "assignee_field": "A", "dependency_link": "d",
         "aggregation_link": "a"})",
     ""},
    {"update_issue", R"({"issue_id": "P-1", "summary": ""})", "issue_id=P-1 has_summary=true has_description=false"},
    {"create_issue", R"({"project_short_name": "P", "summary": "secret", "assignee": "me"})",
     "project=P assignee=me has_description=false"},
    {"create_issue", R"({"project_short_name": "P", "summary": "s", "description": "", "issue_type": "Bug"})",
     "project=P issue_type=Bug has_description=true"},
    {"apply_command", R"({"issue_id": "P-1", "command": "State Fixed"})", "issue_id=P-1 command=State Fixed"},
    {"set_issue_schedule",
     R"({"issue_id": "P-1", "due_date": "2026-01-02", "estimation_minutes": 90, "due_date_field": "X"})",
     "issue_id=P-1 due_date=2026-01-02 estimation_minutes=90"},
    {"set_issue_schedule", R"({"issue_id": "P-1", "start_date": "2026-01-01", "start_date_field": "X"})",
     "issue_id=P-1 start_date=2026-01-01"},
    {"add_issue_attachment", R"({"issue_id": "P-1", "content": "AA==", "filename": "a.txt"})",
     "issue_id=P-1 filename=a.txt from_path=false from_content=true"},
    {"add_issue_attachment", R"({"issue_id": "P-1", "file_path": "/tmp/a"})",
     "issue_id=P-1 from_path=true from_content=false"},
    {"link_issues", R"({"issue_id": "P-1", "link_type": "depends on", "target_issue_id": "P-2"})",
     "issue_id=P-1 link_type=depends on target_issue_id=P-2"},
    {"list_issue_links", R"({"issue_id": "P-7"})", "issue_id=P-7"},
    {"get_issue_activities", R"({"issue_id": "P-7", "limit": 3})", "issue_id=P-7 limit=3"},
    {"clear_issue_field", R"({"issue_id": "P-7", "field_name": "Due Date"})", "issue_id=P-7 field_name=Due Date"},
    {"get_issue_attachment", R"({"issue_id": "P-1", "attachment_id": "8-1"})", "issue_id=P-1 attachment_id=8-1"},
    {"delete_issue_attachment", R"({"issue_id": "P-1", "attachment_id": "8-1"})", "issue_id=P-1 attachment_id=8-1"},
    {"list_link_types", R"({"dry_run": true})", ""},
    {"set_issue_sprint", R"({"issue_id": "P-1", "board_name": "B", "sprint_name": "S 1"})",
     "issue_id=P-1 board=B sprint=S 1"},
    {"list_sprints", R"({"board_name": "B"})", "board=B"},
    {"add_work_item", R"({"issue_id": "P-1", "minutes": 30, "description": ""})",
     "issue_id=P-1 minutes=30 has_description=false"},
    {"delete_work_item", R"({"issue_id": "P-1", "work_item_id": "w"})", "issue_id=P-1 work_item_id=w"},
    {"list_users", "{}", ""},
    {"list_users", R"({"query": "", "top": 3})", "query= top=3"},
    {"get_user", R"({"login": "jane"})", "login=jane"},
    {"list_project_team", R"({"short_name": "P"})", "short_name=P all=false"},
    {"list_project_team", R"({"short_name": "P", "all": true})", "short_name=P all=true"},
    {"grant_project_role", R"({"short_name": "P", "role": "Dev", "group": "g"})", "short_name=P role=Dev group=g"},
    {"add_project_team_member", R"({"short_name": "P", "user": "u", "dry_run": true})", "short_name=P user=u"},
    {"update_article", R"({"id": "P-A-1", "summary": ""})", "article_id=P-A-1 has_summary=true has_content=false"},
    {"delete_article", R"({"id": "P-A-1"})", "article_id=P-A-1"},
    {"create_article", R"({"project_short_name": "P", "summary": "s", "content": "c"})", "project=P has_content=true"},
    {"create_article", R"({"project_short_name": "P", "summary": "s", "parent_id": "P-A-1"})",
     "project=P parent_id=P-A-1 has_content=false"},
    {"list_articles", R"({"top": 2, "project_short_name": "P"})", "project=P top=2"},
    {"get_server_version", "{}", ""},
};

TEST(LogSummary, Table) {
  // Failures carry the tool and its arguments because one test covers every row and keeps going
  // after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(summary_of(c.tool, c.arguments), c.expected) << c.tool << " " << c.arguments;
}

}  // namespace
