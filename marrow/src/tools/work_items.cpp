// The time-tracking tools: an issue's work items listed, one logged or
// removed.
#include <cstdint>
#include <optional>
#include <string>

#include "catalogue.hpp"
#include "common_args.hpp"
#include "tallow/api/work_items.hpp"
#include "tallow/json/record.hpp"

namespace marrow::tools::work_items {
namespace {

// issue_id is the only path id. Because the tool is read-only, `dry_run: true` is refused instead
// of previewed.
struct ListWorkItemsArgs {
  std::string issue_id;
  std::optional<bool> dry_run;
};

// minutes defaults to 0 when not set. description is declared with .flag() and dry_run is shown,
// unlike on the read-only tools. Because the mode is Mutation, a dry run is answered with the
// envelope and this body never runs.
struct AddWorkItemArgs {
  std::string issue_id;
  std::uint32_t minutes = 0;
  std::string description;
  std::optional<bool> dry_run;
};

// Both ids are marked in_path, so both appear in the prepared call's path_ids.
struct DeleteWorkItemArgs {
  std::string issue_id;
  std::string work_item_id;
  std::optional<bool> dry_run;
};

}  // namespace
}  // namespace marrow::tools::work_items

MARROW_ARGS(work_items, ListWorkItemsArgs, ARG(issue_id, TXT(issue_id)).in_path(), DRY_HIDDEN);
MARROW_ARGS(work_items, AddWorkItemArgs, ARG(issue_id, TXT(issue_id)).in_path(),
            ARG(minutes, "Duration of the work in minutes (must be positive)."),
            ARG(description, "Description of the work performed (required by YouTrack).").flag(), DRY_SHOWN);
MARROW_ARGS(work_items, DeleteWorkItemArgs, ARG(issue_id, TXT(issue_id)).in_path(),
            ARG(work_item_id, "The work item's ID.").in_path(), DRY_SHOWN);

namespace marrow::tools::work_items {
namespace {

ToolResult list_work_items(const ToolCall& call, ListWorkItemsArgs args) {
  return json_of(tallow::api::list_work_items_full(call.yt(), args.issue_id));
}

// The answer is built only after add_work_item returns. It echoes the issue and the minutes back,
// not the created item. issue_id is moved into the result only after the API call has read it.
ToolResult add_work_item(const ToolCall& call, AddWorkItemArgs args) {
  tallow::api::add_work_item(call.yt(), args.issue_id, args.minutes, args.description);
  Json result = Json::object();
  result["ok"] = true;
  result["issue_id"] = std::move(args.issue_id);
  result["minutes"] = args.minutes;
  return json(result);
}

// The answer names only the deleted item's id. work_item_id is moved only after delete_work_item
// has used it.
ToolResult delete_work_item(const ToolCall& call, DeleteWorkItemArgs args) {
  tallow::api::delete_work_item(call.yt(), args.issue_id, args.work_item_id);
  Json result = Json::object();
  result["ok"] = true;
  result["deleted_work_item_id"] = std::move(args.work_item_id);
  return json(result);
}

}  // namespace

// Only list_work_items is read-only; the two Mutation tools are previewed by the pipeline instead
// of run when dry_run is true.
void define_work_item_tools(Tools& out) {
  out.push_back(define<ListWorkItemsArgs, &list_work_items>({"list_work_items", WriteMode::ReadOnly,
      "List time-tracking work items logged against an issue."}));
  out.push_back(define<AddWorkItemArgs, &add_work_item>({"add_work_item", WriteMode::Mutation,
      "Log a time-tracking work item against an issue. Requires the issue ID, a positive duration in minutes, and a description."}));
  out.push_back(define<DeleteWorkItemArgs, &delete_work_item>({"delete_work_item", WriteMode::Mutation,
      "Delete a work item from an issue by its ID."}));
}

}  // namespace marrow::tools::work_items
