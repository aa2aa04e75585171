// The issue tools: search, read, history, custom fields, create, update and
// delete.
#include "marrow/tools/bodies.hpp"
#include "tallow/api/inspect.hpp"
#include "tallow/api/issues.hpp"
#include "tallow/api/paging.hpp"
#include "tallow/json/record.hpp"

namespace marrow::tools::issues {

namespace {
constexpr std::uint32_t default_activity_limit = 100;
}

ToolResult search_issues(const ToolCall& call, SearchIssuesArgs args) {
  return json(tallow::json::to_value(
      tallow::api::fetch_issues_page(call.yt(), args.query.value_or(std::string()), args.top, args.skip)));
}

ToolResult get_issue(const ToolCall& call, GetIssueArgs args) {
  if (auto refused = refuse_bad_id("issue_id", args.issue_id)) return std::unexpected(std::move(*refused));
  return json(tallow::json::to_value(tallow::api::inspect_issue(call.yt(), args.issue_id)));
}

ToolResult get_issue_activities(const ToolCall& call, ActivitiesArgs args) {
  if (auto refused = refuse_bad_id("issue_id", args.issue_id)) return std::unexpected(std::move(*refused));
  return json(tallow::json::to_value(tallow::api::list_issue_activities(
      call.yt(), args.issue_id, {}, std::nullopt, std::nullopt, args.limit.value_or(default_activity_limit))));
}

ToolResult list_issue_custom_fields(const ToolCall& call, IssueIdArgs args) {
  if (auto refused = refuse_bad_id("issue_id", args.issue_id)) return std::unexpected(std::move(*refused));
  return json(tallow::json::to_value(tallow::api::list_issue_custom_fields(call.yt(), args.issue_id)));
}

ToolResult create_issue(const ToolCall& call, CreateIssueArgs args) {
  tallow::api::CreateIssueRequest request{
      .project_short_name = std::move(args.project_short_name),
      .summary = std::move(args.summary),
      .description = std::move(args.description).value_or(std::string()),
      .issue_type = std::move(args.issue_type),
      .assignee = std::move(args.assignee),
  };
  return json(tallow::json::to_value(tallow::api::create_issue(call.yt(), request)));
}

ToolResult update_issue(const ToolCall& call, UpdateIssueArgs args) {
  if (auto refused = refuse_bad_id("issue_id", args.issue_id)) return std::unexpected(std::move(*refused));
  return json(
      tallow::json::to_value(tallow::api::update_issue(call.yt(), args.issue_id, args.summary, args.description)));
}

ToolResult delete_issue(const ToolCall& call, DeleteIssueArgs args) {
  if (auto refused = refuse_bad_id("issue_id", args.issue_id)) return std::unexpected(std::move(*refused));
  tallow::api::delete_issue(call.yt(), args.issue_id);
  return json(Json{{"ok", true}, {"deleted_issue_id", args.issue_id}});
}

}  // namespace marrow::tools::issues
