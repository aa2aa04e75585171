#include "tallow/project_access.hpp"

#include <algorithm>

namespace tallow::project_access {
namespace {

std::vector<std::string> roles_of(std::string_view holder_id, const std::vector<model::AssignedRole>& assignments) {
  std::vector<std::string> out;
  for (const auto& a : assignments)
    if (a.holder.id == holder_id) out.push_back(a.role.name);
  return out;
}

}  // namespace

std::string holder_kind(std::string_view type) {
  if (type == "ProjectTeam") return "team";
  if (type == "User") return "user";
  return "group";
}

std::vector<AccessRow> member_rows(const model::ProjectTeam& team, const std::vector<model::AssignedRole>& assignments) {
  std::vector<AccessRow> rows;
  for (const auto& u : team.own_users)
    rows.push_back({"user", u.id, u.full_name.empty() ? u.login : u.full_name, u.login, roles_of(u.id, assignments)});
  for (const auto& g : team.groups) rows.push_back({"group", g.id, g.name, "", roles_of(g.id, assignments)});
  if (auto own = roles_of(team.id, assignments); !own.empty()) rows.push_back({"team", team.id, team.name, "", own});
  return rows;
}

std::vector<AccessRow> other_rows(const std::vector<AccessRow>& listed,
                                  const std::vector<model::AssignedRole>& assignments) {
  std::vector<AccessRow> rows;
  auto known = [&](const std::string& id) {
    auto same = [&](const AccessRow& r) { return r.id == id; };
    return std::any_of(listed.begin(), listed.end(), same) || std::any_of(rows.begin(), rows.end(), same);
  };
  for (const auto& a : assignments) {
    const auto& h = a.holder;
    if (known(h.id)) continue;
    rows.push_back({holder_kind(h.type), h.id, h.full_name.empty() ? h.name : h.full_name, h.login,
                    roles_of(h.id, assignments)});
  }
  return rows;
}

}  // namespace tallow::project_access
