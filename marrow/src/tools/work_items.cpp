#include "tallow/api/work_items.hpp"
#include "tallow/json/record.hpp"
#include "marrow/tools/bodies.hpp"

namespace marrow::tools::work_items {

ToolResult list_work_items(const ToolCall& call, ListWorkItemsArgs args) {
  if (auto refused = refuse_bad_id("issue_id", args.issue_id)) return std::unexpected(std::move(*refused));
  return json(tallow::json::to_value(tallow::api::list_work_items_full(call.yt(), args.issue_id)));
}

// An empty, "." or ".." id is refused: in the path it would name the issue
// list, the work-item list or another resource.
ToolResult add_work_item(const ToolCall& call, AddWorkItemArgs args) {
  if (auto refused = refuse_bad_id("issue_id", args.issue_id)) return std::unexpected(std::move(*refused));
  tallow::api::add_work_item(call.yt(), args.issue_id, args.minutes, args.description);
  Json result = Json::object();
  result["ok"] = true;
  result["issue_id"] = std::move(args.issue_id);
  result["minutes"] = args.minutes;
  return json(result);
}

ToolResult delete_work_item(const ToolCall& call, DeleteWorkItemArgs args) {
  if (auto refused = refuse_bad_id("issue_id", args.issue_id)) return std::unexpected(std::move(*refused));
  if (auto refused = refuse_bad_id("work_item_id", args.work_item_id)) return std::unexpected(std::move(*refused));
  tallow::api::delete_work_item(call.yt(), args.issue_id, args.work_item_id);
  Json result = Json::object();
  result["ok"] = true;
  result["deleted_work_item_id"] = std::move(args.work_item_id);
  return json(result);
}

}  // namespace marrow::tools::work_items
