// One-line summaries of tool arguments for the call's log events and the
// dry-run envelope: identifiers, numbers, dates, queries and commands as
// given; other free text only as a presence flag.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "marrow/tools/records.hpp"

namespace marrow::tools {

// Pieces "key=value" joined by one space; values verbatim, unquoted.
class Summary {
 public:
  Summary& add(std::string_view key, std::string_view value);
  Summary& add(std::string_view key, std::uint64_t value);
  Summary& opt(std::string_view key, const std::optional<std::string>& value);
  Summary& opt(std::string_view key, std::optional<std::uint32_t> value);
  Summary& opt(std::string_view key, std::optional<std::uint64_t> value);
  Summary& flag(std::string_view key, bool value);
  std::string finish() const;

 private:
  std::vector<std::string> pieces_;
};

namespace issues {
std::string log_summary(const SearchIssuesArgs& args);
std::string log_summary(const GetIssueArgs& args);
std::string log_summary(const IssueIdArgs& args);
std::string log_summary(const ActivitiesArgs& args);
std::string log_summary(const TimelineArgs& args);
std::string log_summary(const AttachmentIdArgs& args);
std::string log_summary(const NoArgs& args);
std::string log_summary(const CreateIssueArgs& args);
std::string log_summary(const UpdateIssueArgs& args);
std::string log_summary(const DeleteIssueArgs& args);
std::string log_summary(const ApplyCommandArgs& args);
std::string log_summary(const ClearIssueFieldArgs& args);
std::string log_summary(const SetScheduleArgs& args);
std::string log_summary(const AddAttachmentArgs& args);
std::string log_summary(const DeleteAttachmentArgs& args);
std::string log_summary(const LinkArgs& args);
}  // namespace issues

namespace comments {
std::string log_summary(const ListCommentsArgs& args);
std::string log_summary(const AddCommentArgs& args);
}  // namespace comments

namespace users {
std::string log_summary(const NoArgs& args);
std::string log_summary(const GetUserArgs& args);
std::string log_summary(const ListUsersArgs& args);
}  // namespace users

namespace server {
std::string log_summary(const ServerVersionArgs& args);
}  // namespace server

namespace projects {
std::string log_summary(const NoArgs& args);
std::string log_summary(const ProjectRefArgs& args);
std::string log_summary(const TeamMemberArgs& args);
std::string log_summary(const ProjectTeamArgs& args);
std::string log_summary(const ProjectRoleArgs& args);
}  // namespace projects

namespace articles {
std::string log_summary(const ListArticlesArgs& args);
std::string log_summary(const ArticleIdArgs& args);
std::string log_summary(const DeleteArticleArgs& args);
std::string log_summary(const CreateArticleArgs& args);
std::string log_summary(const UpdateArticleArgs& args);
}  // namespace articles

namespace agile {
std::string log_summary(const NoArgs& args);
std::string log_summary(const ListSprintsArgs& args);
std::string log_summary(const SetSprintArgs& args);
}  // namespace agile

namespace work_items {
std::string log_summary(const ListWorkItemsArgs& args);
std::string log_summary(const AddWorkItemArgs& args);
std::string log_summary(const DeleteWorkItemArgs& args);
}  // namespace work_items

// What the pipeline needs of every record: its summary (found beside the
// record) and its `dry_run` flag.
template <class T>
concept LogArgs = requires(const T& args) {
  { log_summary(args) } -> std::convertible_to<std::string>;
};

template <class T>
concept ToolArgs = ArgsRecord<T> && LogArgs<T> && requires(const T& args) {
  { args.dry_run } -> std::convertible_to<const std::optional<bool>&>;
};

// An unset `dry_run` reads as false.
template <ToolArgs T>
bool wants_dry_run(const T& args) {
  return args.dry_run.value_or(false);
}

}  // namespace marrow::tools
