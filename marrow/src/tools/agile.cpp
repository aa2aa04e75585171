// The agile tools: boards, a board's sprints, an issue put into a sprint.
#include <optional>
#include <string>

#include "catalogue.hpp"
#include "common_args.hpp"
#include "tallow/api/agile.hpp"
#include "tallow/api/commands.hpp"
#include "tallow/json/record.hpp"

namespace marrow::tools::agile {
namespace {

struct ListSprintsArgs {
  std::string board_name;
  std::optional<bool> dry_run;
};

struct SetSprintArgs {
  std::string issue_id;
  std::string board_name;
  std::string sprint_name;
  std::optional<bool> dry_run;
};

}  // namespace
}  // namespace marrow::tools::agile

MARROW_ARGS(agile, ListSprintsArgs, ARG(board_name, "Name of the agile board whose sprints to list.").as("board"),
            DRY_HIDDEN);
// The issue id travels in the command's body, not in a path; YouTrack judges it.
MARROW_ARGS(agile, SetSprintArgs, ARG(issue_id, TXT(issue_id)),
            ARG(board_name, "Name of the agile board the sprint belongs to.").as("board"),
            ARG(sprint_name, "Name of the sprint to assign the issue to.").as("sprint"), DRY_SHOWN);

namespace marrow::tools::agile {
namespace {

ToolResult list_boards(const ToolCall& call, NoArgs) {
  return json_of(tallow::api::list_boards(call.yt()));
}

ToolResult list_sprints(const ToolCall& call, ListSprintsArgs args) {
  return json_of(tallow::api::list_sprints(call.yt(), args.board_name));
}

ToolResult set_issue_sprint(const ToolCall& call, SetSprintArgs args) {
  // Blank names and braces are refused before anything is sent.
  tallow::api::set_issues_sprint(call.yt(), {args.issue_id}, args.board_name, args.sprint_name);
  Json result = Json::object();
  result["ok"] = true;
  result["issue_id"] = std::move(args.issue_id);
  result["board"] = std::move(args.board_name);
  result["sprint"] = std::move(args.sprint_name);
  return json(result);
}

}  // namespace

void define_agile_tools(Tools& out) {
  out.push_back(define<NoArgs, &list_boards>({"list_boards", WriteMode::ReadOnly,
      "List agile boards (id and name)."}));
  out.push_back(define<ListSprintsArgs, &list_sprints>({"list_sprints", WriteMode::ReadOnly,
      "List the sprints on an agile board by board name."}));
  out.push_back(define<SetSprintArgs, &set_issue_sprint>({"set_issue_sprint", WriteMode::Mutation,
      "Assign an issue to a sprint on an agile board (both identified by name)."}));
}

}  // namespace marrow::tools::agile
