// Tool bodies not built yet: each answers that its tool is not available.
#include <string>

#include "marrow/error.hpp"
#include "marrow/tools/bodies.hpp"

namespace marrow::tools {

// Defines `family::name` with unnamed parameters, so nothing from the call is read. It returns an
// internal error whose text is the stringized tool name joined with the literal. For example,
// `MARROW_PENDING(issues, get_issue, GetIssueArgs)` gives a body that reports "get_issue is not
// available in this build". The error comes back as a `std::unexpected` value, so callers handle
// it like any other failed tool result. A body takes a `ClientHandle`, so these definitions match
// declarations of that shape.
#define MARROW_PENDING(family, name, Args)                                              \
  ToolResult family::name(ClientHandle, Args) {                                         \
    return std::unexpected(error::internal_error_text(#name " is not available in this build")); \
  }

// Each line defines one body for the named family, across issues, comments, work items, projects,
// server, articles, agile and users. The `#undef` after the list keeps the macro name from leaking
// into code that follows in this translation unit.
MARROW_PENDING(issues, search_issues, SearchIssuesArgs)
MARROW_PENDING(issues, get_issue, GetIssueArgs)
MARROW_PENDING(issues, create_issue, CreateIssueArgs)
MARROW_PENDING(issues, update_issue, UpdateIssueArgs)
MARROW_PENDING(issues, delete_issue, DeleteIssueArgs)
MARROW_PENDING(issues, apply_command, ApplyCommandArgs)
MARROW_PENDING(issues, clear_issue_field, ClearIssueFieldArgs)
MARROW_PENDING(issues, get_issue_activities, ActivitiesArgs)
MARROW_PENDING(issues, list_issue_custom_fields, IssueIdArgs)
MARROW_PENDING(issues, list_issue_attachments, IssueIdArgs)
MARROW_PENDING(issues, add_issue_attachment, AddAttachmentArgs)
MARROW_PENDING(issues, get_issue_attachment, AttachmentIdArgs)
MARROW_PENDING(issues, delete_issue_attachment, DeleteAttachmentArgs)
MARROW_PENDING(issues, list_link_types, NoArgs)
MARROW_PENDING(issues, get_issue_timeline, TimelineArgs)
MARROW_PENDING(issues, link_issues, LinkArgs)
MARROW_PENDING(issues, remove_issue_link, LinkArgs)
MARROW_PENDING(issues, list_issue_links, IssueIdArgs)
MARROW_PENDING(issues, set_issue_schedule, SetScheduleArgs)
MARROW_PENDING(comments, list_comments, ListCommentsArgs)
MARROW_PENDING(comments, add_comment, AddCommentArgs)
MARROW_PENDING(work_items, list_work_items, ListWorkItemsArgs)
MARROW_PENDING(work_items, add_work_item, AddWorkItemArgs)
MARROW_PENDING(work_items, delete_work_item, DeleteWorkItemArgs)
MARROW_PENDING(projects, list_projects, NoArgs)
MARROW_PENDING(projects, get_project, ProjectRefArgs)
MARROW_PENDING(projects, list_project_states, ProjectRefArgs)
MARROW_PENDING(projects, list_project_vcs_processors, ProjectRefArgs)
MARROW_PENDING(projects, list_project_team, ProjectTeamArgs)
MARROW_PENDING(projects, add_project_team_member, TeamMemberArgs)
MARROW_PENDING(projects, remove_project_team_member, TeamMemberArgs)
MARROW_PENDING(projects, grant_project_role, ProjectRoleArgs)
MARROW_PENDING(projects, revoke_project_role, ProjectRoleArgs)
MARROW_PENDING(server, get_server_version, ServerVersionArgs)
MARROW_PENDING(articles, list_articles, ListArticlesArgs)
MARROW_PENDING(articles, get_article, ArticleIdArgs)
MARROW_PENDING(articles, create_article, CreateArticleArgs)
MARROW_PENDING(articles, update_article, UpdateArticleArgs)
MARROW_PENDING(articles, delete_article, DeleteArticleArgs)
MARROW_PENDING(agile, list_boards, NoArgs)
MARROW_PENDING(agile, list_sprints, ListSprintsArgs)
MARROW_PENDING(agile, set_issue_sprint, SetSprintArgs)
MARROW_PENDING(users, get_current_user, NoArgs)
MARROW_PENDING(users, list_users, ListUsersArgs)
MARROW_PENDING(users, get_user, GetUserArgs)

#undef MARROW_PENDING

}  // namespace marrow::tools
