// The project tools: projects and their states and VCS processors, the
// team and the project-scoped roles.
#include <expected>
#include <optional>
#include <string>

#include "catalogue.hpp"
#include "common_args.hpp"
#include "marrow/error.hpp"
#include "tallow/api/projects.hpp"
#include "tallow/api/teams.hpp"
#include "tallow/api/vcs.hpp"
#include "tallow/json/record.hpp"
#include "tallow/project_access.hpp"

namespace marrow::tools::projects {
namespace {

// Arguments for tools that name a single project by its short name. `dry_run` is declared through
// `DRY_HIDDEN` in the registration below.
struct ProjectRefArgs {
  std::string short_name;
  std::optional<bool> dry_run;
};

// `user` and `group` are both optional in the schema. `member` enforces that exactly one of them
// is set.
struct TeamMemberArgs {
  std::string short_name;
  std::optional<std::string> user;
  std::optional<std::string> group;
  std::optional<bool> dry_run;
};

// An absent `all` is treated as false by `list_project_team` and by the log summary.
struct ProjectTeamArgs {
  std::string short_name;
  std::optional<bool> all;
  std::optional<bool> dry_run;
};

// `role` is passed to the server by name. The holder is chosen from `user` or `group` through
// `member`.
struct ProjectRoleArgs {
  std::string short_name;
  std::string role;
  std::optional<std::string> user;
  std::optional<std::string> group;
  std::optional<bool> dry_run;
};

}  // namespace
}  // namespace marrow::tools::projects

// A member's login is checked by the body, after the choice of user or group.
MARROW_ARGS(projects, ProjectRefArgs, ARG(short_name, TXT(short_name)), DRY_HIDDEN);
MARROW_ARGS(projects, TeamMemberArgs, ARG(short_name, TXT(short_name)), ARG(user, TXT(member_user)),
            ARG(group, TXT(member_group)), ARG(dry_run, {}).hidden());
// Only this tool exposes `all`, which decides whether `list_project_team` adds the `others` rows.
MARROW_ARGS(projects, ProjectTeamArgs, ARG(short_name, TXT(short_name)),
            ARG(all,
                "Also return the non-member holders of a project-scoped role (\"Other\n"
                "People with Access\"), matching the CLI's `--all`."),
            DRY_HIDDEN);
MARROW_ARGS(projects, ProjectRoleArgs, ARG(short_name, TXT(short_name)),
            ARG(role, "Role name as the instance defines it (e.g. `Developer`)."), ARG(user, TXT(member_user)),
            ARG(group, TXT(member_group)), ARG(dry_run, {}).hidden());

namespace marrow::tools::projects {
namespace {

using tallow::api::TeamMember;
using tallow::json::to_value;

// The user-or-group choice of the team and role tools. A login goes into a
// path, so one that would name another resource is refused here too.
std::expected<TeamMember, platform::mcp::ErrorObject> member(const std::optional<std::string>& user,
                                                              const std::optional<std::string>& group) {
  // Comparing the two `has_value` results rejects both the case with neither argument and the case
  // with both. For example, `user` "ann" together with `group` "devs" gives invalid params.
  if (user.has_value() == group.has_value())
    return std::unexpected(error::invalid_params("pass exactly one of `user` or `group`"));
  // Group names go through without the `refuse_bad_id` check; only logins are checked.
  if (group) return TeamMember::group(*group);
  // `user` is known to be present here, because the check above rules out both being absent.
  if (auto refused = refuse_bad_id("user", *user)) return std::unexpected(std::move(*refused));
  return TeamMember::user(*user);
}

ToolResult list_projects(const ToolCall& call, NoArgs) { return json_of(tallow::api::list_projects(call.yt())); }

ToolResult get_project(const ToolCall& call, ProjectRefArgs args) {
  return json_of(tallow::api::get_project(call.yt(), args.short_name));
}

ToolResult list_project_states(const ToolCall& call, ProjectRefArgs args) {
  return json_of(tallow::api::list_project_states(call.yt(), args.short_name));
}

ToolResult list_project_vcs_processors(const ToolCall& call, ProjectRefArgs args) {
  return json_of(tallow::api::list_project_vcs_processors(call.yt(), args.short_name));
}

// Makes two reads, the team and then the project's role assignments, and `member_rows` combines
// them. `other_rows` is built from the computed members, so it runs only after them, and only when
// `all` is true.
ToolResult list_project_team(const ToolCall& call, ProjectTeamArgs args) {
  const auto team = tallow::api::get_project_team(call.yt(), args.short_name);
  const auto assignments = tallow::api::list_project_assigned_roles(call.yt(), args.short_name);
  const auto members = tallow::project_access::member_rows(team, assignments);

  Json out = Json::object();
  out["project"] = args.short_name;
  out["team"] = to_value(team);
  out["members"] = to_value(members);
  if (args.all.value_or(false)) out["others"] = to_value(tallow::project_access::other_rows(members, assignments));
  out["roles"] = to_value(assignments);
  return json(out);
}

ToolResult add_project_team_member(const ToolCall& call, TeamMemberArgs args) {
  // An invalid choice returns before any server call is made.
  auto who = member(args.user, args.group);
  if (!who) return std::unexpected(std::move(who.error()));
  return json_of(tallow::api::add_project_team_member(call.yt(), args.short_name, *who));
}

ToolResult remove_project_team_member(const ToolCall& call, TeamMemberArgs args) {
  auto who = member(args.user, args.group);
  if (!who) return std::unexpected(std::move(who.error()));
  return json_of(tallow::api::remove_project_team_member(call.yt(), args.short_name, *who));
}

// Returns the server's own response for the grant.
ToolResult grant_project_role(const ToolCall& call, ProjectRoleArgs args) {
  auto who = member(args.user, args.group);
  if (!who) return std::unexpected(std::move(who.error()));
  return json_of(tallow::api::grant_project_role(call.yt(), args.short_name, *who, args.role));
}

// The revoke call's return value is not used. The result echoes the project, the role, the
// holder's description and `revoked: true`.
ToolResult revoke_project_role(const ToolCall& call, ProjectRoleArgs args) {
  auto who = member(args.user, args.group);
  if (!who) return std::unexpected(std::move(who.error()));
  tallow::api::revoke_project_role(call.yt(), args.short_name, *who, args.role);
  Json out = Json::object();
  out["project"] = args.short_name;
  out["role"] = args.role;
  out["holder"] = who->describe();
  out["revoked"] = true;
  return json(out);
}

}  // namespace

// Registers the nine project tools. The listing tools are `ReadOnly`; the team and role changes
// are `Mutation`.
void define_project_tools(Tools& out) {
  out.push_back(define<NoArgs, &list_projects>({"list_projects", WriteMode::ReadOnly,
      "List all projects, including short name, name, description, archived status, and leader."}));
  out.push_back(define<ProjectRefArgs, &get_project>({"get_project", WriteMode::ReadOnly,
      "Get a single project by its short name."}));
  out.push_back(define<ProjectRefArgs, &list_project_states>({"list_project_states", WriteMode::ReadOnly,
      "List the valid State values for a project's State custom field."}));
  out.push_back(define<ProjectRefArgs, &list_project_vcs_processors>({"list_project_vcs_processors", WriteMode::ReadOnly,
      "List the VCS integration processors configured on a project."}));
  out.push_back(define<ProjectTeamArgs, &list_project_team>({"list_project_team", WriteMode::ReadOnly,
      "List who has access to a project: the team's member users and member groups, the team group itself, and every project-scoped role assignment. Set `all: true` to also return non-member role holders (\"Other People with Access\"). Requires a YouTrack 2026.1 or newer server; older servers return 404."}));
  out.push_back(define<TeamMemberArgs, &add_project_team_member>({"add_project_team_member", WriteMode::Mutation,
      "Add a user (by login) or a group (by name) to a project's team. Pass exactly one of `user` or `group`. Requires a YouTrack 2026.1 or newer server; older servers return 404."}));
  out.push_back(define<TeamMemberArgs, &remove_project_team_member>({"remove_project_team_member", WriteMode::Mutation,
      "Remove a user (by login) or a group (by name) from a project's team. Pass exactly one of `user` or `group`. Requires a YouTrack 2026.1 or newer server; older servers return 404."}));
  out.push_back(define<ProjectRoleArgs, &grant_project_role>({"grant_project_role", WriteMode::Mutation,
      "Grant a project-scoped role to a user (by login) or a group (by name). Pass exactly one of `user` or `group`. Requires a YouTrack 2026.1 or newer server; older servers return 404."}));
  out.push_back(define<ProjectRoleArgs, &revoke_project_role>({"revoke_project_role", WriteMode::Mutation,
      "Revoke a project-scoped role from a user (by login) or a group (by name). Pass exactly one of `user` or `group`. Requires a YouTrack 2026.1 or newer server; older servers return 404."}));
}

}  // namespace marrow::tools::projects
