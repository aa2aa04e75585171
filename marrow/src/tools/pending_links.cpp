// Bodies of this group still to be built.
#include "pending.hpp"

namespace marrow::tools {

MARROW_PENDING(issues, list_link_types, NoArgs)
MARROW_PENDING(issues, get_issue_timeline, TimelineArgs)
MARROW_PENDING(issues, link_issues, LinkArgs)
MARROW_PENDING(issues, remove_issue_link, LinkArgs)
MARROW_PENDING(issues, list_issue_links, IssueIdArgs)

}  // namespace marrow::tools
