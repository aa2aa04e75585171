// The comment tools: read an issue's comments, add one.
#include "marrow/error.hpp"
#include "marrow/tools/bodies.hpp"
#include "tallow/api/inspect.hpp"
#include "tallow/api/issues.hpp"
#include "tallow/json/record.hpp"

namespace marrow::tools::comments {

ToolResult list_comments(const ToolCall& call, ListCommentsArgs args) {
  if (auto refused = refuse_bad_id("issue_id", args.issue_id)) return std::unexpected(std::move(*refused));
  const auto inspect = tallow::api::inspect_issue(call.yt(), args.issue_id);
  // An unreadable comment list must not pass for an issue without comments.
  if (auto failure = tallow::api::comments_failure(inspect)) {
    return std::unexpected(error::internal_error_text(std::move(*failure)));
  }
  return json(tallow::json::to_value(inspect.comments));
}

ToolResult add_comment(const ToolCall& call, AddCommentArgs args) {
  if (auto refused = refuse_bad_id("issue_id", args.issue_id)) return std::unexpected(std::move(*refused));
  tallow::api::add_comment(call.yt(), args.issue_id, args.text);
  return json(Json{{"ok", true}, {"issue_id", args.issue_id}});
}

}  // namespace marrow::tools::comments
