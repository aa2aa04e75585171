// A project's team (direct users, member groups, all users) and its
// project-scoped role assignments: reads, checked changes, and a 403 turned
// into the missing permission's name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tallow/client.hpp"
#include "tallow/errors.hpp"
#include "tallow/model/project.hpp"
#include "tallow/model/user.hpp"

namespace tallow::api {

inline constexpr std::string_view team_fields = "id,name,ringId,usersCount";
inline constexpr std::string_view group_fields = "id,$type,name,ringId";
inline constexpr std::string_view role_fields = "id,name,description";
inline constexpr std::string_view assigned_role_fields =
    "id,role(id,name,description),holder(id,$type,name,login,fullName),scope(id,$type,project(id,shortName,name))";

// Who a team or role change acts on: a user by login or a group by name,
// the text as the caller gave it.
struct TeamMember {
  enum class Kind { User, Group };
  Kind kind = Kind::User;
  std::string name;

  static TeamMember user(std::string login) { return {Kind::User, std::move(login)}; }
  static TeamMember group(std::string name) { return {Kind::Group, std::move(name)}; }
  bool is_group() const { return kind == Kind::Group; }
  // "user '<login>'" or "group '<name>'".
  std::string describe() const;
};

// A 403 status becomes ApiError::Invalid "permission denied: <action>
// requires the '<permission>' permission for your YouTrack account"; any
// other error comes back unchanged.
ApiError require_permission(const ApiError& error, std::string_view action, std::string_view permission);

// {"id"} plus "$type" when the group has one.
Json group_ref(const model::UserGroup& group);
// A group among `groups`, a user among `ownUsers` (never `users`).
bool team_contains(const model::ProjectTeam& team, const TeamMember& member, std::string_view id);

// A user through get_user (any failure: "user '<login>' not found"), a group
// by exact name in the group list ("group '<name>' not found").
model::RoleHolder resolve_holder(const Client& client, const TeamMember& member);
model::UserGroup resolve_group(const Client& client, std::string_view name);
// "role '<name>' not found; available roles: <every name, ", ">".
model::Role resolve_role(const Client& client, std::string_view name);

std::vector<model::User> team_own_users(const Client& client, std::string_view project_id);
std::vector<model::User> team_users(const Client& client, std::string_view project_id);
std::vector<model::UserGroup> team_groups(const Client& client, std::string_view project_id);
// The team record with its three lists; the short name only labels the
// permission message.
model::ProjectTeam project_team_by_id(const Client& client, std::string_view project_id, std::string_view short_name);
model::ProjectTeam get_project_team(const Client& client, std::string_view short_name);

// One team change, sent once; a non-empty answer must be JSON.
void post_project_team(const Client& client, std::string_view project_id, std::string_view short_name,
                       const Json& body);
// The whole list with the member added or left out, then the team read back.
// The read-back must show the change and keep every other member that was
// posted; a team changed by someone else meanwhile fails with ApiError::Invalid.
model::ProjectTeam add_project_team_member(const Client& client, std::string_view short_name,
                                           const TeamMember& member);
model::ProjectTeam remove_project_team_member(const Client& client, std::string_view short_name,
                                              const TeamMember& member);

// The assignments of the instance whose scope is this project, in order.
std::vector<model::AssignedRole> assigned_roles_for_project(const Client& client, std::string_view project_id,
                                                            std::string_view short_name);
std::vector<model::AssignedRole> list_project_assigned_roles(const Client& client, std::string_view short_name);
// The created assignment as YouTrack answers it; refused when the holder
// already has that role on the project directly.
model::AssignedRole grant_project_role(const Client& client, std::string_view short_name, const TeamMember& member,
                                       std::string_view role_name);
// Deletes the first assignment of that holder whose role has that name.
void revoke_project_role(const Client& client, std::string_view short_name, const TeamMember& member,
                         std::string_view role_name);

}  // namespace tallow::api
