// Projects, the values of a project's State field, roles and role
// assignments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tallow/json/record.hpp"
#include "tallow/model/user.hpp"

namespace tallow::model {

// leader is an optional User record, written as null when absent. id and shortName are the
// required keys, and the rest are read defaulted.
struct Project {
  std::string id;
  std::string short_name;
  std::string name;
  std::string description;
  bool archived = false;
  std::optional<User> leader;
};

// One value of a project's State field; read from a parsed value only.
struct BundleValue {
  std::string name;
  std::string description;
  bool is_resolved = false;
};

// Every field is read defaulted | null_tolerant, so none is required.
struct Role {
  std::string id;
  std::string name;
  std::string description;
};

// A user or a group, told apart by the "$type" key. is_group compares type with "User" exactly, so
// an empty type, or "User" spelled in another case, also counts as a group.
struct RoleHolder {
  std::string id;
  std::string type;  // "$type"; "User" for a user
  std::string name;
  std::string login;
  std::string full_name;

  // Anything but exactly "User" counts as a group.
  bool is_group() const { return type != "User"; }
};

// type holds the "$type" key. project is optional and is dropped from the output when absent,
// rather than written as null.
struct RoleScope {
  std::string id;
  std::string type;  // "$type"
  std::optional<Project> project;

  // Returns an empty view when there is no project, so an empty result can mean either no project
  // or a project whose short name is empty. Otherwise the view points into this scope's own
  // project and stays valid only while the scope lives and the project is not changed or reset.
  std::string_view project_short_name() const {
    return project ? std::string_view(project->short_name) : std::string_view();
  }
};

// One role given to one holder within one scope. All three are embedded records read defaulted, so
// only their own fields' rules decide what an assignment needs.
struct AssignedRole {
  std::string id;
  Role role;
  RoleHolder holder;
  RoleScope scope;
};

}  // namespace tallow::model

// schema_title strips "struct " from expecting here, giving the title "Project".
template <>
struct tallow::json::Descriptor<tallow::model::Project> {
  using R = tallow::model::Project;
  static constexpr std::string_view expecting = "struct Project";
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", required, always),
      field<&R::short_name>("shortName", required, always),
      field<&R::name>("name", defaulted | null_tolerant, always),
      field<&R::description>("description", defaulted | null_tolerant, always),
      field<&R::archived>("archived", defaulted, always),
      field<&R::leader>("leader", optional, null_when_absent),
  };
};

// Its descriptor still maps isResolved to is_resolved for decoding a parsed value.
template <>
struct tallow::json::Descriptor<tallow::model::BundleValue> {
  using R = tallow::model::BundleValue;
  static constexpr std::string_view expecting = "struct BundleValue";
  static constexpr auto fields = std::tuple{
      field<&R::name>("name", defaulted | null_tolerant, always),
      field<&R::description>("description", defaulted | null_tolerant, always),
      field<&R::is_resolved>("isResolved", defaulted, always),
  };
};

template <>
struct tallow::json::Descriptor<tallow::model::Role> {
  using R = tallow::model::Role;
  static constexpr std::string_view expecting = "struct Role";
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", defaulted | null_tolerant, always),
      field<&R::name>("name", defaulted | null_tolerant, always),
      field<&R::description>("description", defaulted | null_tolerant, always),
  };
};

// "$type" is written only when non-empty, so a holder with no type is encoded without that key.
template <>
struct tallow::json::Descriptor<tallow::model::RoleHolder> {
  using R = tallow::model::RoleHolder;
  static constexpr std::string_view expecting = "struct RoleHolder";
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", defaulted | null_tolerant, always),
      field<&R::type>("$type", defaulted, omit_when_empty),
      field<&R::name>("name", defaulted | null_tolerant, always),
      field<&R::login>("login", defaulted | null_tolerant, always),
      field<&R::full_name>("fullName", defaulted | null_tolerant, always),
  };
};

// Like RoleHolder, "$type" is omitted while empty, and project is omitted while absent.
template <>
struct tallow::json::Descriptor<tallow::model::RoleScope> {
  using R = tallow::model::RoleScope;
  static constexpr std::string_view expecting = "struct RoleScope";
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", defaulted | null_tolerant, always),
      field<&R::type>("$type", defaulted, omit_when_empty),
      field<&R::project>("project", optional, omit_when_absent),
  };
};

// Only id tolerates null; role, holder and scope are read defaulted.
template <>
struct tallow::json::Descriptor<tallow::model::AssignedRole> {
  using R = tallow::model::AssignedRole;
  static constexpr std::string_view expecting = "struct AssignedRole";
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", defaulted | null_tolerant, always),
      field<&R::role>("role", defaulted, always),
      field<&R::holder>("holder", defaulted, always),
      field<&R::scope>("scope", defaulted, always),
  };
};
