#include <expected>
#include <optional>
#include <string>

#include "marrow/error.hpp"
#include "marrow/tools/bodies.hpp"
#include "tallow/api/projects.hpp"
#include "tallow/api/teams.hpp"
#include "tallow/api/vcs.hpp"
#include "tallow/json/record.hpp"
#include "tallow/project_access.hpp"

namespace marrow::tools::projects {

namespace {

using tallow::api::TeamMember;
using tallow::json::to_value;

// The user-or-group choice of the team and role tools. A login goes into a
// path, so one that would name another resource is refused here too.
std::expected<TeamMember, platform::mcp::ErrorObject> member(const std::optional<std::string>& user,
                                                              const std::optional<std::string>& group) {
  if (user.has_value() == group.has_value())
    return std::unexpected(error::invalid_params("pass exactly one of `user` or `group`"));
  if (group) return TeamMember::group(*group);
  if (auto refused = refuse_bad_id("user", *user)) return std::unexpected(std::move(*refused));
  return TeamMember::user(*user);
}

}  // namespace

ToolResult list_projects(const ToolCall& call, NoArgs) { return json(to_value(tallow::api::list_projects(call.yt()))); }

ToolResult get_project(const ToolCall& call, ProjectRefArgs args) {
  return json(to_value(tallow::api::get_project(call.yt(), args.short_name)));
}

ToolResult list_project_states(const ToolCall& call, ProjectRefArgs args) {
  return json(to_value(tallow::api::list_project_states(call.yt(), args.short_name)));
}

ToolResult list_project_vcs_processors(const ToolCall& call, ProjectRefArgs args) {
  return json(to_value(tallow::api::list_project_vcs_processors(call.yt(), args.short_name)));
}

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
  auto who = member(args.user, args.group);
  if (!who) return std::unexpected(std::move(who.error()));
  return json(to_value(tallow::api::add_project_team_member(call.yt(), args.short_name, *who)));
}

ToolResult remove_project_team_member(const ToolCall& call, TeamMemberArgs args) {
  auto who = member(args.user, args.group);
  if (!who) return std::unexpected(std::move(who.error()));
  return json(to_value(tallow::api::remove_project_team_member(call.yt(), args.short_name, *who)));
}

ToolResult grant_project_role(const ToolCall& call, ProjectRoleArgs args) {
  auto who = member(args.user, args.group);
  if (!who) return std::unexpected(std::move(who.error()));
  return json(to_value(tallow::api::grant_project_role(call.yt(), args.short_name, *who, args.role)));
}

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

}  // namespace marrow::tools::projects
