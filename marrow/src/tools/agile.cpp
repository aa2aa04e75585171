#include "tallow/api/agile.hpp"
#include "tallow/api/commands.hpp"
#include "tallow/json/record.hpp"
#include "marrow/tools/bodies.hpp"

namespace marrow::tools::agile {

ToolResult list_boards(const ToolCall& call, NoArgs) {
  return json(tallow::json::to_value(tallow::api::list_boards(call.yt())));
}

ToolResult list_sprints(const ToolCall& call, ListSprintsArgs args) {
  return json(tallow::json::to_value(tallow::api::list_sprints(call.yt(), args.board_name)));
}

ToolResult set_issue_sprint(const ToolCall& call, SetSprintArgs args) {
  // The issue id travels in the command's body, not in a path; YouTrack
  // judges it. Blank names and braces are refused before anything is sent.
  tallow::api::set_issues_sprint(call.yt(), {args.issue_id}, args.board_name, args.sprint_name);
  Json result = Json::object();
  result["ok"] = true;
  result["issue_id"] = std::move(args.issue_id);
  result["board"] = std::move(args.board_name);
  result["sprint"] = std::move(args.sprint_name);
  return json(result);
}

}  // namespace marrow::tools::agile
