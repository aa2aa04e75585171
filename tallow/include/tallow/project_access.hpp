// Who can access a project: the project team's members and the other
// holders of roles in it, one row per holder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tallow/json/record.hpp"
#include "tallow/model/project.hpp"
#include "tallow/model/user.hpp"

namespace tallow::project_access {

struct AccessRow {
  std::string kind;  // "user", "group" or "team"
  std::string id;
  std::string name;
  std::string login;  // empty for groups and teams
  std::vector<std::string> roles;
};

// "team" for "ProjectTeam", "user" for "User", "group" for anything else.
std::string holder_kind(std::string_view type);

std::vector<AccessRow> member_rows(const model::ProjectTeam& team, const std::vector<model::AssignedRole>& assignments);
std::vector<AccessRow> other_rows(const std::vector<AccessRow>& listed,
                                  const std::vector<model::AssignedRole>& assignments);

}  // namespace tallow::project_access

template <>
struct tallow::json::Descriptor<tallow::project_access::AccessRow> {
  using R = tallow::project_access::AccessRow;
  static constexpr std::string_view expecting = "struct AccessRow";
  static constexpr auto fields = std::tuple{
      field<&R::kind>("kind", defaulted, always),   field<&R::id>("id", defaulted, always),
      field<&R::name>("name", defaulted, always),   field<&R::login>("login", defaulted, always),
      field<&R::roles>("roles", defaulted, always),
  };
};
