/*
 * Builds the rows of a project's access listing. member_rows lists the team's own users, then its
 * groups, then the team itself if it holds roles; other_rows adds every other holder named in the
 * role assignments. Both index the assignments by holder id once through RolesByHolder.
 */
#include "tallow/project_access.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tallow::project_access {
namespace {

// The role names of each holder, in assignment order: one pass, so a listing
// of thousands of holders does not walk every assignment per holder.
class RolesByHolder {
 public:
  // Keys are views into the holder ids of assignments, so that vector must outlive this object;
  // both callers build it locally from an argument. Repeated role names are kept.
  explicit RolesByHolder(const std::vector<model::AssignedRole>& assignments) {
    for (const auto& a : assignments) roles_[a.holder.id].push_back(a.role.name);
  }
  std::vector<std::string> of(std::string_view holder_id) const {
    const auto it = roles_.find(holder_id);
    // A holder with no assignments gets an empty list.
    return it == roles_.end() ? std::vector<std::string>{} : it->second;
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string_view, std::vector<std::string>, Hash, std::equal_to<>> roles_;
};

}  // namespace

std::string holder_kind(std::string_view type) {
  if (type == "ProjectTeam") return "team";
  if (type == "User") return "user";
  // Any type other than ProjectTeam or User is reported as a group.
  return "group";
}

std::vector<AccessRow> member_rows(const model::ProjectTeam& team, const std::vector<model::AssignedRole>& assignments) {
  const RolesByHolder roles(assignments);
  std::vector<AccessRow> rows;
  rows.reserve(team.own_users.size() + team.groups.size() + 1);
  for (const auto& u : team.own_users)
    rows.push_back({"user", u.id, u.full_name.empty() ? u.login : u.full_name, u.login, roles.of(u.id)});
  for (const auto& g : team.groups) rows.push_back({"group", g.id, g.name, "", roles.of(g.id)});
  // The team row appears only when the team itself holds a role; the reserve above leaves room for
  // it.
  if (auto own = roles.of(team.id); !own.empty()) rows.push_back({"team", team.id, team.name, "", std::move(own)});
  return rows;
}

std::vector<AccessRow> other_rows(const std::vector<AccessRow>& listed,
                                  const std::vector<model::AssignedRole>& assignments) {
  const RolesByHolder roles(assignments);
  std::unordered_set<std::string_view> known;
  for (const auto& r : listed) known.insert(r.id);
  std::vector<AccessRow> rows;
  for (const auto& a : assignments) {
    const auto& h = a.holder;
    // Holders already listed, and repeat assignments of one holder, are skipped. So the first
    // assignment of a holder decides its kind and display name.
    if (!known.insert(h.id).second) continue;
    rows.push_back({holder_kind(h.type), h.id, h.full_name.empty() ? h.name : h.full_name, h.login, roles.of(h.id)});
  }
  return rows;
}

}  // namespace tallow::project_access
