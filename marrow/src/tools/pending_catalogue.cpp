// Bodies of this group still to be built.
#include "pending.hpp"

namespace marrow::tools {

MARROW_PENDING(server, get_server_version, ServerVersionArgs)
MARROW_PENDING(agile, list_boards, NoArgs)
MARROW_PENDING(agile, list_sprints, ListSprintsArgs)
MARROW_PENDING(agile, set_issue_sprint, SetSprintArgs)
MARROW_PENDING(users, get_current_user, NoArgs)
MARROW_PENDING(users, list_users, ListUsersArgs)
MARROW_PENDING(users, get_user, GetUserArgs)

}  // namespace marrow::tools
