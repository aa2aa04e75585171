/*
 * Reads and changes a project's team and its role assignments. A team change reads the current
 * list of direct users or groups, posts the whole list back with one entry added or removed, then
 * reads the team again. That second read checks both that the change took effect and that every
 * other entry survived. Role grants and revokes read the project's assignments first, to refuse a
 * duplicate grant or a missing role. needing wraps the calls that need a project permission, so a
 * 403 is reported by the name of the missing permission.
 */
#include "tallow/api/teams.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tallow/api/paging.hpp"
#include "tallow/api/projects.hpp"
#include "tallow/api/users.hpp"

namespace tallow::api {
namespace {

// The parser's own message when the text is not JSON, found without
// building the value the answer is not needed for.
std::optional<std::string> json_fault(const std::string& text) {
  // Every callback accepts and discards its value. Only parse_error stores the parser's message
  // and stops, so fault stays empty for valid JSON.
  struct Check : nlohmann::json_sax<Json> {
    std::optional<std::string> fault;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) override {
      fault = e.what();
      return false;
    }
  } check;
  Json::sax_parse(text, &check);
  return check.fault;
}

constexpr std::string_view kReadProject = "Read Project";
constexpr std::string_view kUpdateProject = "Update Project";

// Looks only at an HTTP 403 status. Transport errors never count.
bool forbidden(const ClientError& error) {
  return error.kind() == ClientError::Kind::Status && error.status_code() == 403;
}

ApiError permission_denied(std::string_view action, std::string_view permission) {
  return ApiError::invalid(
      fmt::format("permission denied: {} requires the '{}' permission for your YouTrack account", action, permission));
}

// Runs fn; a 403 it meets becomes the permission message, anything else
// travels on as thrown.
template <class Fn>
decltype(auto) needing(std::string_view permission, const std::string& action, Fn&& fn) {
  // A 403 is caught both as a raw ClientError and as an ApiError wrapping one, so it is translated
  // whichever way it arrives. Every other error is rethrown untouched.
  try {
    return std::forward<Fn>(fn)();
  } catch (const ClientError& error) {
    if (forbidden(error)) raise(permission_denied(action, permission));
    throw;
  } catch (const ApiError& error) {
    if (const ClientError* client = error.client_error(); client && forbidden(*client))
      raise(permission_denied(action, permission));
    throw;
  }
}

std::string user_label(const model::User& user) {
  // Uses the id when the user has no login.
  return fmt::format("user '{}'", user.login.empty() ? user.id : user.login);
}

// One entry of the list a team change posts back.
struct Entry {
  // Compared against the holder's id for duplicate and membership checks.
  std::string id;
  // The JSON posted back for this entry.
  Json ref;
  // Names the entry in the lost-change message.
  std::string label;
};

std::vector<Entry> current_entries(const Client& client, std::string_view project_id, const TeamMember& member) {
  std::vector<Entry> out;
  // Groups come from team/groups, users from team/ownUsers, never from team/users. This matches
  // the "direct member" wording used in the errors.
  if (member.is_group()) {
    for (const auto& g : team_groups(client, project_id))
      out.push_back({g.id, group_ref(g), fmt::format("group '{}'", g.name)});
  } else {
    for (const auto& u : team_own_users(client, project_id)) out.push_back({u.id, Json{{"id", u.id}}, user_label(u)});
  }
  return out;
}

// The key is "groups" or "ownUsers", following the member's kind. When added is non-null, it goes
// last in the list.
Json change_body(const TeamMember& member, const std::vector<Entry>& entries, const Json* added) {
  Json list = Json::array();
  for (const auto& e : entries) list.push_back(e.ref);
  if (added) list.push_back(*added);
  Json body = Json::object();
  body[member.is_group() ? "groups" : "ownUsers"] = std::move(list);
  return body;
}

// The change posted the whole list; every other entry posted must still be
// there, else another change ran at the same time and one of them was lost.
void require_kept(const model::ProjectTeam& team, const TeamMember& member, const std::vector<Entry>& kept,
                  std::string_view done, std::string_view short_name) {
  // Example: if [a, b] was posted alongside a new c and the team reads back [b, c], the error
  // names a's label.
  std::vector<std::string> missing;
  for (const auto& e : kept)
    if (!team_contains(team, member, e.id)) missing.push_back(e.label);
  if (missing.empty()) return;
  raise(ApiError::invalid(
      fmt::format("{} the '{}' team, but the team read back no longer lists {}; another change to the team ran at "
                  "the same time, so check the team before changing it again",
                  done, short_name, fmt::join(missing, ", "))));
}

std::string project_path(std::string_view project_id, std::string_view rest) {
  // rest is appended right after the escaped id. Every caller here starts it with "/".
  return fmt::format("/api/admin/projects/{}{}", path_segment(project_id), rest);
}

}  // namespace

std::string TeamMember::describe() const { return fmt::format("{} '{}'", is_group() ? "group" : "user", name); }

// Same translation as needing, for callers that already hold an ApiError. Any other error is
// returned as it is.
ApiError require_permission(const ApiError& error, std::string_view action, std::string_view permission) {
  if (const ClientError* client = error.client_error(); client && forbidden(*client))
    return permission_denied(action, permission);
  return error;
}

Json group_ref(const model::UserGroup& group) {
  Json ref{{"id", group.id}};
  // $type is added only when known, so a group without a type is sent by id alone.
  if (!group.type.empty()) ref["$type"] = group.type;
  return ref;
}

bool team_contains(const model::ProjectTeam& team, const TeamMember& member, std::string_view id) {
  if (member.is_group()) return std::ranges::any_of(team.groups, [&](const model::UserGroup& g) { return g.id == id; });
  return std::ranges::any_of(team.own_users, [&](const model::User& u) { return u.id == id; });
}

model::UserGroup resolve_group(const Client& client, std::string_view name) {
  // Exact, case-sensitive name match across all groups. The first match wins.
  for (auto& group : fetch_all_pages<model::UserGroup>(client, fmt::format("/api/groups?fields={}", group_fields)))
    if (group.name == name) return std::move(group);
  raise(ApiError::invalid(fmt::format("group '{}' not found", name)));
}

model::RoleHolder resolve_holder(const Client& client, const TeamMember& member) {
  // A group holder keeps the group's own type. A user holder gets type "User", and both name and
  // full_name come from the user's full name.
  if (member.is_group()) {
    auto group = resolve_group(client, member.name);
    return {.id = std::move(group.id), .type = std::move(group.type), .name = std::move(group.name)};
  }
  model::User user;
  try {
    user = get_user(client, member.name);
  } catch (const std::exception&) {
    // Any lookup failure is reported as "not found", unless call_must_end() reports true.
    if (call_must_end()) throw;
    // Whatever went wrong, the caller only learns that the login led nowhere.
    raise(ApiError::invalid(fmt::format("user '{}' not found", member.name)));
  }
  return {.id = user.id, .type = "User", .name = user.full_name, .login = user.login, .full_name = user.full_name};
}

model::Role resolve_role(const Client& client, std::string_view name) {
  auto roles = fetch_all_pages<model::Role>(client, fmt::format("/api/roles?fields={}", role_fields));
  for (auto& role : roles)
    if (role.name == name) return std::move(role);
  // The failure message lists every role name in the order they were fetched.
  std::vector<std::string_view> names;
  for (const auto& role : roles) names.push_back(role.name);
  raise(ApiError::invalid(fmt::format("role '{}' not found; available roles: {}", name, fmt::join(names, ", "))));
}

std::vector<model::User> team_own_users(const Client& client, std::string_view project_id) {
  return fetch_all_pages<model::User>(client,
                                      project_path(project_id, fmt::format("/team/ownUsers?fields={}", user_fields)));
}

std::vector<model::User> team_users(const Client& client, std::string_view project_id) {
  return fetch_all_pages<model::User>(client,
                                      project_path(project_id, fmt::format("/team/users?fields={}", user_fields)));
}

std::vector<model::UserGroup> team_groups(const Client& client, std::string_view project_id) {
  return fetch_all_pages<model::UserGroup>(
      client, project_path(project_id, fmt::format("/team/groups?fields={}", group_fields)));
}

model::ProjectTeam project_team_by_id(const Client& client, std::string_view project_id, std::string_view short_name) {
  const std::string path = project_path(project_id, fmt::format("/team?fields={}", team_fields));
  auto team = needing(kReadProject, fmt::format("reading the team of project '{}'", short_name),
                      [&] { return client.get_json<model::ProjectTeam>(path); });
  // Only the base team read goes through needing. The three member lists read next replace what
  // the base read held, without the permission translation.
  team.own_users = team_own_users(client, project_id);
  team.groups = team_groups(client, project_id);
  team.users = team_users(client, project_id);
  return team;
}

model::ProjectTeam get_project_team(const Client& client, std::string_view short_name) {
  const auto project = get_project(client, short_name);
  return project_team_by_id(client, project.id, short_name);
}

void post_project_team(const Client& client, std::string_view project_id, std::string_view short_name,
                       const Json& body) {
  const std::string path = project_path(project_id, fmt::format("/team?fields={}", team_fields));
  needing(kUpdateProject, fmt::format("changing the team of project '{}'", short_name), [&] {
    const std::string answer = client.post_body(path, body);
    // An empty answer counts as success. A non-empty one must parse as JSON, or it is raised as a
    // decode error carrying the full URL.
    if (answer.empty()) return;
    if (auto fault = json_fault(answer)) raise(ClientError::decode(client.url_of(path), *fault));
  });
}

model::ProjectTeam add_project_team_member(const Client& client, std::string_view short_name,
                                           const TeamMember& member) {
  const auto project = get_project(client, short_name);
  const auto holder = resolve_holder(client, member);
  // Entries are read before the post, so both the duplicate check and require_kept compare against
  // the exact list that is posted.
  const auto entries = current_entries(client, project.id, member);
  if (std::ranges::any_of(entries, [&](const Entry& e) { return e.id == holder.id; })) {
    raise(ApiError::invalid(
        fmt::format(fmt::runtime(member.is_group() ? "{} is already a member group of the '{}' team"
                                                   : "{} is already a direct member of the '{}' team"),
                    member.describe(), short_name)));
  }
  // Groups are posted with their $type, users by id only.
  const Json added = member.is_group() ? Json{{"id", holder.id}, {"$type", holder.type}} : Json{{"id", holder.id}};
  post_project_team(client, project.id, short_name, change_body(member, entries, &added));

  // The post's answer is only checked for valid JSON, so the team is read back to confirm the
  // change.
  auto team = project_team_by_id(client, project.id, short_name);
  if (!team_contains(team, member, holder.id)) {
    raise(ApiError::invalid(
        fmt::format("{} was not added to the '{}' team; the API accepted the request but the team is unchanged",
                    member.describe(), short_name)));
  }
  require_kept(team, member, entries, fmt::format("{} was added to", member.describe()), short_name);
  return team;
}

model::ProjectTeam remove_project_team_member(const Client& client, std::string_view short_name,
                                              const TeamMember& member) {
  const auto project = get_project(client, short_name);
  const auto holder = resolve_holder(client, member);
  auto entries = current_entries(client, project.id, member);
  // erase_if both removes the member and counts it. A count of zero means it was not a direct
  // member, and nothing is posted.
  const auto removed = std::erase_if(entries, [&](const Entry& e) { return e.id == holder.id; });
  if (removed == 0) {
    raise(ApiError::invalid(fmt::format(fmt::runtime(member.is_group() ? "{} is not a member group of the '{}' team"
                                                                       : "{} is not a direct member of the '{}' team"),
                                        member.describe(), short_name)));
  }
  post_project_team(client, project.id, short_name, change_body(member, entries, nullptr));

  auto team = project_team_by_id(client, project.id, short_name);
  // An accepted post that leaves the member in place is reported as a failure, and the message
  // points to the web settings.
  if (team_contains(team, member, holder.id)) {
    raise(ApiError::invalid(fmt::format(
        "{} could not be removed from the '{}' team via the API; remove it from Administration > Projects > {} > "
        "Access in the web UI",
        member.describe(), short_name, short_name)));
  }
  require_kept(team, member, entries, fmt::format("{} was removed from", member.describe()), short_name);
  return team;
}

std::vector<model::AssignedRole> assigned_roles_for_project(const Client& client, std::string_view project_id,
                                                            std::string_view short_name) {
  // Every assignment is fetched, then filtered down to this project by id. Assignments without a
  // project scope are dropped.
  auto all = needing(kReadProject, fmt::format("reading the role assignments of project '{}'", short_name), [&] {
    return fetch_all_pages<model::AssignedRole>(client,
                                                fmt::format("/api/assignedRoles?fields={}", assigned_role_fields));
  });
  std::erase_if(all,
                [&](const model::AssignedRole& a) { return !a.scope.project || a.scope.project->id != project_id; });
  return all;
}

std::vector<model::AssignedRole> list_project_assigned_roles(const Client& client, std::string_view short_name) {
  const auto project = get_project(client, short_name);
  return assigned_roles_for_project(client, project.id, short_name);
}

model::AssignedRole grant_project_role(const Client& client, std::string_view short_name, const TeamMember& member,
                                       std::string_view role_name) {
  const auto project = get_project(client, short_name);
  const auto role = resolve_role(client, role_name);
  const auto holder = resolve_holder(client, member);
  const auto assignments = assigned_roles_for_project(client, project.id, short_name);
  // The duplicate check matches the role by id, while revoke matches it by name.
  if (std::ranges::any_of(assignments, [&](const model::AssignedRole& a) {
        return a.holder.id == holder.id && a.role.id == role.id;
      })) {
    raise(ApiError::invalid(
        fmt::format("{} already holds the '{}' role on '{}'", member.describe(), role_name, short_name)));
  }
  // The holder's $type, "User" or the group's type, tells the server what kind of id is sent.
  const Json body{{"role", {{"id", role.id}}},
                  {"holder", {{"id", holder.id}, {"$type", holder.type}}},
                  {"scope", {{"$type", "ProjectScope"}, {"project", {{"id", project.id}}}}}};
  return needing(kUpdateProject, fmt::format("granting a role on project '{}'", short_name), [&] {
    return client.post_json<model::AssignedRole>(fmt::format("/api/assignedRoles?fields={}", assigned_role_fields),
                                                 body);
  });
}

void revoke_project_role(const Client& client, std::string_view short_name, const TeamMember& member,
                         std::string_view role_name) {
  const auto project = get_project(client, short_name);
  const auto holder = resolve_holder(client, member);
  const auto assignments = assigned_roles_for_project(client, project.id, short_name);
  // The first assignment matching both holder and role name is revoked, and its own id forms the
  // delete path.
  const auto found = std::ranges::find_if(
      assignments, [&](const model::AssignedRole& a) { return a.holder.id == holder.id && a.role.name == role_name; });
  if (found == assignments.end()) {
    raise(ApiError::invalid(
        fmt::format("{} does not hold the '{}' role on '{}'", member.describe(), role_name, short_name)));
  }
  const std::string path = "/api/assignedRoles/" + path_segment(found->id);
  needing(kUpdateProject, fmt::format("revoking a role on project '{}'", short_name),
          [&] { client.delete_ignore(path); });
}

}  // namespace tallow::api
