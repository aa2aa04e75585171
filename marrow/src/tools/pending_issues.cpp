// Bodies of this group still to be built.
#include "pending.hpp"

namespace marrow::tools {

// The comment and issue bodies listed here are defined through the shared macro, so each one only
// reports that its tool is not available.
MARROW_PENDING(comments, list_comments, ListCommentsArgs)
MARROW_PENDING(comments, add_comment, AddCommentArgs)
MARROW_PENDING(issues, search_issues, SearchIssuesArgs)
MARROW_PENDING(issues, get_issue, GetIssueArgs)
MARROW_PENDING(issues, create_issue, CreateIssueArgs)
MARROW_PENDING(issues, update_issue, UpdateIssueArgs)
MARROW_PENDING(issues, delete_issue, DeleteIssueArgs)
MARROW_PENDING(issues, get_issue_activities, ActivitiesArgs)
MARROW_PENDING(issues, list_issue_custom_fields, IssueIdArgs)

}  // namespace marrow::tools
