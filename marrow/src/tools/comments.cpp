// The comment tools: read an issue's comments, add one.
#include <optional>
#include <string>

#include "catalogue.hpp"
#include "common_args.hpp"
#include "marrow/error.hpp"
#include "tallow/api/inspect.hpp"
#include "tallow/api/issues.hpp"
#include "tallow/json/record.hpp"

namespace marrow::tools::comments {
namespace {

// Arguments of list_comments; only issue_id is read.
struct ListCommentsArgs {
  std::string issue_id;
  std::optional<bool> dry_run;
};

struct AddCommentArgs {
  std::string issue_id;
  std::string text;
  std::optional<bool> dry_run;
};

}  // namespace
}  // namespace marrow::tools::comments

MARROW_ARGS(comments, ListCommentsArgs, ARG(issue_id, TXT(issue_id)).in_path(), DRY_HIDDEN);
MARROW_ARGS(comments, AddCommentArgs, ARG(issue_id, TXT(issue_id)).in_path(),
            ARG(text, "Comment text (Markdown).").flag(), DRY_SHOWN);

namespace marrow::tools::comments {
namespace {

// Reads the comments through the full issue inspection rather than a comments-only request, and
// returns only the comments section.
ToolResult list_comments(const ToolCall& call, ListCommentsArgs args) {
  const auto inspect = tallow::api::inspect_issue(call.yt(), args.issue_id);
  // An unreadable comment list must not pass for an issue without comments.
  if (const auto* failure = tallow::api::section_failure(inspect, tallow::model::InspectSection::comments)) {
    return std::unexpected(error::internal_error_text(failure->error));
  }
  return json_of(inspect.comments);
}

// The reply holds only ok and the issue id, not the created comment.
ToolResult add_comment(const ToolCall& call, AddCommentArgs args) {
  tallow::api::add_comment(call.yt(), args.issue_id, args.text);
  return json(Json{{"ok", true}, {"issue_id", args.issue_id}});
}

}  // namespace

// Registers list_comments as read-only and add_comment as a mutation; Catalogue sorts them with
// the other tools.
void define_comment_tools(Tools& out) {
  out.push_back(define<ListCommentsArgs, &list_comments>({"list_comments", WriteMode::ReadOnly,
      "List comments on an issue, including author and timestamps."}));
  out.push_back(define<AddCommentArgs, &add_comment>({"add_comment", WriteMode::Mutation,
      "Add a comment to an issue."}));
}

}  // namespace marrow::tools::comments
