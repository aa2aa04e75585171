#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "marrow/tools/log_args.hpp"

namespace {

using namespace marrow::tools;

template <class T>
std::string summary_of(std::string_view arguments) {
  auto value = tallow::json::parse(arguments);
  EXPECT_TRUE(value) << arguments;
  auto args = decode_args<T>(*value);
  EXPECT_TRUE(args) << arguments << ": " << (args ? "" : args.error().message);
  return args ? log_summary(*args) : "<not decoded>";
}

struct Case {
  const char* record;
  std::string (*summarize)(std::string_view);
  const char* arguments;
  const char* expected;
};

#define R(ns, T) #T, &summary_of<ns::T>

const Case cases[] = {
    {R(comments, AddCommentArgs), R"({"issue_id": "ABC-12", "text": "hi", "dry_run": true})",
     "issue_id=ABC-12 has_text=true"},
    {R(comments, AddCommentArgs), R"({"issue_id": "ABC-12", "text": ""})", "issue_id=ABC-12 has_text=false"},
    {R(issues, SearchIssuesArgs), "{}", ""},
    {R(issues, SearchIssuesArgs), R"({"top": 10})", "top=10"},
    {R(issues, SearchIssuesArgs), R"({"skip": 5, "query": "project: P #Unresolved", "top": 0})",
     "query=project: P #Unresolved top=0 skip=5"},
    {R(issues, TimelineArgs), R"({"issue_ids": ["A-1", "A-2", "A-3"], "minutes_per_day": 60})", "issue_ids=3"},
    {R(issues, TimelineArgs), R"({"issue_ids": []})", "issue_ids=0"},
    {R(issues, TimelineArgs), R"({"query": "q", "due_date_field": "D"})", "query=q"},
    {R(issues, UpdateIssueArgs), R"({"issue_id": "P-1", "summary": ""})",
     "issue_id=P-1 has_summary=true has_description=false"},
    {R(issues, CreateIssueArgs), R"({"project_short_name": "P", "summary": "secret", "assignee": "me"})",
     "project=P assignee=me has_description=false"},
    {R(issues, CreateIssueArgs), R"({"project_short_name": "P", "summary": "s", "description": "", "issue_type": "Bug"})",
     "project=P issue_type=Bug has_description=true"},
    {R(issues, ApplyCommandArgs), R"({"issue_id": "P-1", "command": "State Fixed"})",
     "issue_id=P-1 command=State Fixed"},
    {R(issues, SetScheduleArgs),
     R"({"issue_id": "P-1", "due_date": "2026-01-02", "estimation_minutes": 90, "due_date_field": "X"})",
     "issue_id=P-1 due_date=2026-01-02 estimation_minutes=90"},
    {R(issues, AddAttachmentArgs), R"({"issue_id": "P-1", "content": "AA==", "filename": "a.txt"})",
     "issue_id=P-1 filename=a.txt from_path=false from_content=true"},
    {R(issues, LinkArgs), R"({"issue_id": "P-1", "link_type": "depends on", "target_issue_id": "P-2"})",
     "issue_id=P-1 link_type=depends on target_issue_id=P-2"},
    {R(issues, IssueIdArgs), R"({"issue_id": "P-7"})", "issue_id=P-7"},
    {R(issues, DeleteAttachmentArgs), R"({"issue_id": "P-1", "attachment_id": "8-1"})",
     "issue_id=P-1 attachment_id=8-1"},
    {R(issues, NoArgs), R"({"dry_run": true})", ""},
    {R(agile, SetSprintArgs), R"({"issue_id": "P-1", "board_name": "B", "sprint_name": "S 1"})",
     "issue_id=P-1 board=B sprint=S 1"},
    {R(agile, ListSprintsArgs), R"({"board_name": "B"})", "board=B"},
    {R(work_items, AddWorkItemArgs), R"({"issue_id": "P-1", "minutes": 30, "description": ""})",
     "issue_id=P-1 minutes=30 has_description=false"},
    {R(work_items, DeleteWorkItemArgs), R"({"issue_id": "P-1", "work_item_id": "w"})", "issue_id=P-1 work_item_id=w"},
    {R(users, ListUsersArgs), "{}", ""},
    {R(users, ListUsersArgs), R"({"query": "", "top": 3})", "query= top=3"},
    {R(projects, ProjectTeamArgs), R"({"short_name": "P"})", "short_name=P all=false"},
    {R(projects, ProjectRoleArgs), R"({"short_name": "P", "role": "Dev", "group": "g"})",
     "short_name=P role=Dev group=g"},
    {R(articles, UpdateArticleArgs), R"({"id": "P-A-1", "summary": ""})",
     "article_id=P-A-1 has_summary=true has_content=false"},
    {R(articles, CreateArticleArgs), R"({"project_short_name": "P", "summary": "s", "content": "c"})",
     "project=P has_content=true"},
    {R(articles, ListArticlesArgs), R"({"top": 2, "project_short_name": "P"})", "project=P top=2"},
};

TEST(LogSummary, Table) {
  for (const auto& c : cases) EXPECT_EQ(c.summarize(c.arguments), c.expected) << c.record << " " << c.arguments;
}

static_assert(ToolArgs<issues::LinkArgs> && ToolArgs<server::ServerVersionArgs> && ToolArgs<agile::NoArgs>);

}  // namespace
