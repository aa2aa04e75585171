// Bodies of this group still to be built.
#include "pending.hpp"

namespace marrow::tools {

MARROW_PENDING(issues, list_issue_attachments, IssueIdArgs)
MARROW_PENDING(issues, add_issue_attachment, AddAttachmentArgs)
MARROW_PENDING(issues, get_issue_attachment, AttachmentIdArgs)
MARROW_PENDING(issues, delete_issue_attachment, DeleteAttachmentArgs)
MARROW_PENDING(issues, apply_command, ApplyCommandArgs)
MARROW_PENDING(issues, clear_issue_field, ClearIssueFieldArgs)
MARROW_PENDING(issues, set_issue_schedule, SetScheduleArgs)

}  // namespace marrow::tools
