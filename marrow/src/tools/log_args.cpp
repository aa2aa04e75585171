/*
 * Builds one-line log summaries of tool arguments. A Summary collects "key=value" pieces in a
 * vector; `add`, `opt` and `flag` each append at most one piece and return the same object, so
 * calls chain, and `finish` joins the pieces with single spaces. Each `log_summary` overload picks
 * fields from one argument struct. Free text such as descriptions, comment text and attachment
 * content appears only as a presence flag, and an id list only as a count. Argument structs with
 * nothing to report give an empty string.
 */
#include "marrow/tools/log_args.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace marrow::tools {

// The value is written as given, with no quoting or escaping, so a value that contains spaces
// reads as several words in the joined summary.
Summary& Summary::add(std::string_view key, std::string_view value) {
  pieces_.push_back(fmt::format("{}={}", key, value));
  return *this;
}

// The integer overload. Narrower types are widened to `std::uint64_t` at the call site so that
// this overload is the one chosen, as for `minutes` in the work-item summary.
Summary& Summary::add(std::string_view key, std::uint64_t value) {
  pieces_.push_back(fmt::format("{}={}", key, value));
  return *this;
}

// An empty optional adds nothing, so the key is missing from the summary rather than shown blank.
// The `std::string_view` conversion routes the value to the string overload of `add`.
Summary& Summary::opt(std::string_view key, const std::optional<std::string>& value) {
  if (value) add(key, std::string_view(*value));
  return *this;
}

// Widens to 64 bits so the call resolves to the integer `add` and not to the string one.
Summary& Summary::opt(std::string_view key, std::optional<std::uint32_t> value) {
  if (value) add(key, std::uint64_t{*value});
  return *this;
}

Summary& Summary::opt(std::string_view key, std::optional<std::uint64_t> value) {
  if (value) add(key, *value);
  return *this;
}

// fmt renders a bool as `true` or `false`, giving for example `has_description=false`.
Summary& Summary::flag(std::string_view key, bool value) {
  pieces_.push_back(fmt::format("{}={}", key, value));
  return *this;
}

// Example: the pieces `issue_id=PROJ-1` and `has_text=true` join to "issue_id=PROJ-1
// has_text=true". No pieces give an empty string.
std::string Summary::finish() const { return fmt::format("{}", fmt::join(pieces_, " ")); }

namespace issues {

// Absent `top` and `skip` drop out, so a query-only search logs just `query=...`.
std::string log_summary(const SearchIssuesArgs& a) {
  return Summary().opt("query", a.query).opt("top", a.top).opt("skip", a.skip).finish();
}
std::string log_summary(const GetIssueArgs& a) { return Summary().add("issue_id", a.issue_id).finish(); }
std::string log_summary(const IssueIdArgs& a) { return Summary().add("issue_id", a.issue_id).finish(); }
std::string log_summary(const ActivitiesArgs& a) {
  return Summary().add("issue_id", a.issue_id).opt("limit", a.limit).finish();
}
std::string log_summary(const TimelineArgs& a) {
  // Only the number of ids is logged, never the ids. An absent list omits the key, while a present
  // but empty list logs `issue_ids=0`.
  std::optional<std::uint64_t> count;
  if (a.issue_ids) count = a.issue_ids->size();
  return Summary().opt("query", a.query).opt("issue_ids", count).finish();
}
std::string log_summary(const AttachmentIdArgs& a) {
  return Summary().add("issue_id", a.issue_id).add("attachment_id", a.attachment_id).finish();
}
std::string log_summary(const NoArgs&) { return {}; }
// The description body is never logged, only whether one was given.
std::string log_summary(const CreateIssueArgs& a) {
  return Summary()
      .add("project", a.project_short_name)
      .opt("issue_type", a.issue_type)
      .opt("assignee", a.assignee)
      .flag("has_description", a.description.has_value())
      .finish();
}
std::string log_summary(const UpdateIssueArgs& a) {
  return Summary()
      .add("issue_id", a.issue_id)
      .flag("has_summary", a.summary.has_value())
      .flag("has_description", a.description.has_value())
      .finish();
}
std::string log_summary(const DeleteIssueArgs& a) { return Summary().add("issue_id", a.issue_id).finish(); }
std::string log_summary(const ApplyCommandArgs& a) {
  return Summary().add("issue_id", a.issue_id).add("command", a.command).finish();
}
std::string log_summary(const ClearIssueFieldArgs& a) {
  return Summary().add("issue_id", a.issue_id).add("field_name", a.field_name).finish();
}
std::string log_summary(const SetScheduleArgs& a) {
  return Summary()
      .add("issue_id", a.issue_id)
      .opt("start_date", a.start_date)
      .opt("due_date", a.due_date)
      .opt("estimation_minutes", a.estimation_minutes)
      .finish();
}
// Records which source of attachment data was given, without logging the path or the content.
std::string log_summary(const AddAttachmentArgs& a) {
  return Summary()
      .add("issue_id", a.issue_id)
      .opt("filename", a.filename)
      .flag("from_path", a.file_path.has_value())
      .flag("from_content", a.content.has_value())
      .finish();
}
std::string log_summary(const DeleteAttachmentArgs& a) {
  return Summary().add("issue_id", a.issue_id).add("attachment_id", a.attachment_id).finish();
}
std::string log_summary(const LinkArgs& a) {
  return Summary()
      .add("issue_id", a.issue_id)
      .add("link_type", a.link_type)
      .add("target_issue_id", a.target_issue_id)
      .finish();
}

}  // namespace issues

namespace comments {

std::string log_summary(const ListCommentsArgs& a) { return Summary().add("issue_id", a.issue_id).finish(); }
std::string log_summary(const AddCommentArgs& a) {
  // `has_text` is false for an empty string. The comment text itself is not logged.
  return Summary().add("issue_id", a.issue_id).flag("has_text", !a.text.empty()).finish();
}

}  // namespace comments

namespace users {

std::string log_summary(const NoArgs&) { return {}; }
std::string log_summary(const GetUserArgs& a) { return Summary().add("login", a.login).finish(); }
std::string log_summary(const ListUsersArgs& a) { return Summary().opt("query", a.query).opt("top", a.top).finish(); }

}  // namespace users

namespace server {

std::string log_summary(const ServerVersionArgs&) { return {}; }

}  // namespace server

namespace projects {

std::string log_summary(const NoArgs&) { return {}; }
std::string log_summary(const ProjectRefArgs& a) { return Summary().add("short_name", a.short_name).finish(); }
std::string log_summary(const TeamMemberArgs& a) {
  return Summary().add("short_name", a.short_name).opt("user", a.user).opt("group", a.group).finish();
}
std::string log_summary(const ProjectTeamArgs& a) {
  // An absent `all` logs as `all=false`, the same as an explicit false.
  return Summary().add("short_name", a.short_name).flag("all", a.all.value_or(false)).finish();
}
std::string log_summary(const ProjectRoleArgs& a) {
  return Summary()
      .add("short_name", a.short_name)
      .add("role", a.role)
      .opt("user", a.user)
      .opt("group", a.group)
      .finish();
}

}  // namespace projects

namespace articles {

std::string log_summary(const ListArticlesArgs& a) {
  return Summary().opt("project", a.project_short_name).opt("query", a.query).opt("top", a.top).finish();
}
// The struct field is `id`, but it is logged under the key `article_id`.
std::string log_summary(const ArticleIdArgs& a) { return Summary().add("article_id", a.id).finish(); }
std::string log_summary(const DeleteArticleArgs& a) { return Summary().add("article_id", a.id).finish(); }
std::string log_summary(const CreateArticleArgs& a) {
  return Summary()
      .add("project", a.project_short_name)
      .opt("parent_id", a.parent_id)
      .flag("has_content", a.content.has_value())
      .finish();
}
std::string log_summary(const UpdateArticleArgs& a) {
  return Summary()
      .add("article_id", a.id)
      .flag("has_summary", a.summary.has_value())
      .flag("has_content", a.content.has_value())
      .finish();
}

}  // namespace articles

namespace agile {

std::string log_summary(const NoArgs&) { return {}; }
std::string log_summary(const ListSprintsArgs& a) { return Summary().add("board", a.board_name).finish(); }
std::string log_summary(const SetSprintArgs& a) {
  return Summary().add("issue_id", a.issue_id).add("board", a.board_name).add("sprint", a.sprint_name).finish();
}

}  // namespace agile

namespace work_items {

std::string log_summary(const ListWorkItemsArgs& a) { return Summary().add("issue_id", a.issue_id).finish(); }
std::string log_summary(const AddWorkItemArgs& a) {
  // `minutes` is widened so that the integer `add` is chosen.
  return Summary()
      .add("issue_id", a.issue_id)
      .add("minutes", std::uint64_t{a.minutes})
      .flag("has_description", !a.description.empty())
      .finish();
}
std::string log_summary(const DeleteWorkItemArgs& a) {
  return Summary().add("issue_id", a.issue_id).add("work_item_id", a.work_item_id).finish();
}

}  // namespace work_items

}  // namespace marrow::tools
