// Bodies of this group still to be built.
#include "pending.hpp"

namespace marrow::tools {

// Each project body here, for listing, team and role tools alike, expands to a function that
// returns the not-available internal error without contacting the server.
MARROW_PENDING(projects, list_projects, NoArgs)
MARROW_PENDING(projects, get_project, ProjectRefArgs)
MARROW_PENDING(projects, list_project_states, ProjectRefArgs)
MARROW_PENDING(projects, list_project_vcs_processors, ProjectRefArgs)
MARROW_PENDING(projects, list_project_team, ProjectTeamArgs)
MARROW_PENDING(projects, add_project_team_member, TeamMemberArgs)
MARROW_PENDING(projects, remove_project_team_member, TeamMemberArgs)
MARROW_PENDING(projects, grant_project_role, ProjectRoleArgs)
MARROW_PENDING(projects, revoke_project_role, ProjectRoleArgs)

}  // namespace marrow::tools
