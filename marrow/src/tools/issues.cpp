// The issue tools: search, read, history, custom fields, create, update and
// delete.
#include <cstdint>
#include <optional>
#include <string>

#include "catalogue.hpp"
#include "common_args.hpp"
#include "tallow/api/inspect.hpp"
#include "tallow/api/issues.hpp"
#include "tallow/api/paging.hpp"
#include "tallow/json/record.hpp"

namespace marrow::tools::issues {
namespace {

// Arguments of search_issues; every field is optional, so an empty call searches with an empty
// query string.
struct SearchIssuesArgs {
  std::optional<std::string> query;
  std::optional<std::uint32_t> top;
  std::optional<std::uint32_t> skip;
  std::optional<bool> dry_run;
};

struct GetIssueArgs {
  std::string issue_id;
  std::optional<bool> dry_run;
};

// Arguments of get_issue_activities; limit falls back to default_activity_limit.
struct ActivitiesArgs {
  std::string issue_id;
  std::optional<std::uint32_t> limit;
  std::optional<bool> dry_run;
};

// Arguments of create_issue; only the project short name and the summary are required.
struct CreateIssueArgs {
  std::string project_short_name;
  std::string summary;
  std::optional<std::string> description;
  std::optional<std::string> issue_type;
  std::optional<std::string> assignee;
  std::optional<bool> dry_run;
};

// Arguments of update_issue; both summary and description are forwarded as optionals, whether
// present or absent.
struct UpdateIssueArgs {
  std::string issue_id;
  std::optional<std::string> summary;
  std::optional<std::string> description;
  std::optional<bool> dry_run;
};

struct DeleteIssueArgs {
  std::string issue_id;
  std::optional<bool> dry_run;
};

}  // namespace
}  // namespace marrow::tools::issues

MARROW_ARGS(issues, SearchIssuesArgs,
            ARG(query,
                "YouTrack search query, e.g. `project: PROJ State: Open #Unresolved`.\n"
                "Defaults to all visible issues when empty."),
            ARG(top, "Maximum number of issues to return."), ARG(skip, "Number of issues to skip (for paging)."),
            DRY_HIDDEN);
MARROW_ARGS(issues, GetIssueArgs, ARG(issue_id, TXT(issue_id)).in_path(), DRY_HIDDEN);
MARROW_ARGS(issues, ActivitiesArgs, ARG(issue_id, TXT(issue_id)).in_path(),
            ARG(limit, "Maximum number of activity entries to return."), DRY_HIDDEN);
MARROW_ARGS(issues, CreateIssueArgs,
            ARG(project_short_name, "Project short name the issue belongs to (e.g. `PROJ`).").as("project"),
            ARG(summary, "Issue summary (title).").hidden(), ARG(description, "Issue description (Markdown).").flag(),
            ARG(issue_type, "Optional issue Type (e.g. `Bug`, `Task`)."), ARG(assignee, "Optional assignee login."),
            DRY_SHOWN);
MARROW_ARGS(issues, UpdateIssueArgs, ARG(issue_id, TXT(issue_id)).in_path(),
            ARG(summary, "New summary (title).").flag(), ARG(description, "New description (Markdown).").flag(),
            DRY_SHOWN);
MARROW_ARGS(issues, DeleteIssueArgs,
            ARG(issue_id,
                "Issue ID to delete: a readable ID (e.g. `PROJ-123`), a database ID, or a\n"
                "draft ID (e.g. `3-22`). Deletion is IRREVERSIBLE.")
                .in_path(),
            DRY_SHOWN);

namespace marrow::tools::issues {
namespace {

// The number of activity entries returned when the caller gives no limit.
constexpr std::uint32_t default_activity_limit = 100;

ToolResult search_issues(const ToolCall& call, SearchIssuesArgs args) {
  // An absent query becomes the empty string, which the parameter text describes as all visible
  // issues; top and skip are forwarded still optional.
  return json_of(
      tallow::api::fetch_issues_page(call.yt(), args.query.value_or(std::string()), args.top, args.skip));
}

ToolResult get_issue(const ToolCall& call, GetIssueArgs args) {
  // Returns the whole inspection as JSON, unlike list_comments, which turns a failed comments
  // section into an error.
  return json_of(tallow::api::inspect_issue(call.yt(), args.issue_id));
}

ToolResult get_issue_activities(const ToolCall& call, ActivitiesArgs args) {
  // The three middle arguments are passed empty and absent; only the limit comes from the caller,
  // and it is 100 when absent.
  return json_of(tallow::api::list_issue_activities(
      call.yt(), args.issue_id, {}, std::nullopt, std::nullopt, args.limit.value_or(default_activity_limit)));
}

ToolResult list_issue_custom_fields(const ToolCall& call, IssueIdArgs args) {
  return json_of(tallow::api::list_issue_custom_fields(call.yt(), args.issue_id));
}

ToolResult create_issue(const ToolCall& call, CreateIssueArgs args) {
  // An absent description is sent as an empty string, while issue_type and assignee stay absent.
  tallow::api::CreateIssueRequest request{
      .project_short_name = std::move(args.project_short_name),
      .summary = std::move(args.summary),
      .description = std::move(args.description).value_or(std::string()),
      .issue_type = std::move(args.issue_type),
      .assignee = std::move(args.assignee),
  };
  return json_of(tallow::api::create_issue(call.yt(), request));
}

ToolResult update_issue(const ToolCall& call, UpdateIssueArgs args) {
  return json_of(tallow::api::update_issue(call.yt(), args.issue_id, args.summary, args.description));
}

ToolResult delete_issue(const ToolCall& call, DeleteIssueArgs args) {
  // There is no fetch before the delete; the reply echoes the id under deleted_issue_id.
  tallow::api::delete_issue(call.yt(), args.issue_id);
  return json(Json{{"ok", true}, {"deleted_issue_id", args.issue_id}});
}

}  // namespace

// Registers seven tools, and the push order has no effect because Catalogue sorts by name;
// list_issue_custom_fields takes the shared IssueIdArgs.
void define_issue_tools(Tools& out) {
  out.push_back(define<SearchIssuesArgs, &search_issues>({"search_issues", WriteMode::ReadOnly,
      "Search issues with a YouTrack query (e.g. `project: PROJ State: Open #Unresolved`). `top` limits the count, `skip` offsets for paging. Returns id, summary, custom fields, assignee, and sprints."}));
  out.push_back(define<GetIssueArgs, &get_issue>({"get_issue", WriteMode::ReadOnly,
      "Get a single issue by its readable ID (e.g. `PROJ-123`) or database ID, including description, custom fields, comments, work items, sprints, and links."}));
  out.push_back(define<CreateIssueArgs, &create_issue>({"create_issue", WriteMode::Mutation,
      "Create a new issue. Requires the project short name and a summary; description, issue type, and assignee are optional."}));
  out.push_back(define<UpdateIssueArgs, &update_issue>({"update_issue", WriteMode::Mutation,
      "Update an existing issue's summary and/or description."}));
  out.push_back(define<DeleteIssueArgs, &delete_issue>({"delete_issue", WriteMode::Mutation,
      "Delete an issue by its ID (a readable id like `PROJ-123`, a database id, or a draft id like `3-22`). WARNING: deletion is IRREVERSIBLE; the caller is responsible for confirming intent before calling. Inverse of `create_issue` / `create_draft_issue`."}));
  out.push_back(define<ActivitiesArgs, &get_issue_activities>({"get_issue_activities", WriteMode::ReadOnly,
      "Get the change history (activity stream) of an issue."}));
  out.push_back(define<IssueIdArgs, &list_issue_custom_fields>({"list_issue_custom_fields", WriteMode::ReadOnly,
      "List the custom fields and their current values on an issue."}));
}

}  // namespace marrow::tools::issues
