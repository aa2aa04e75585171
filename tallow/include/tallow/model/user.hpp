// YouTrack users, user groups and project teams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tallow/json/record.hpp"

namespace tallow::model {

// Every member is defaulted in the descriptor, and the four strings are also null_tolerant, so the
// struct's own defaults (empty strings, banned false) stand in for missing parts.
struct User {
  std::string id;
  std::string login;
  std::string full_name;
  std::string email;
  bool banned = false;
};

struct UserGroup {
  std::string id;
  std::string name;
  // Unlike the other strings in this file, its descriptor entry is not null_tolerant.
  std::string type;  // "$type", carried as sent
  std::string ring_id;
};

// A team with its members split across users, own_users and groups; users_count is read as its own
// number and nothing here ties it to users.size().
struct ProjectTeam {
  std::string id;
  std::string name;
  std::string ring_id;
  // Unsigned 32-bit with a default of 0 when usersCount is missing or null.
  std::uint32_t users_count = 0;
  std::vector<User> users;
  std::vector<User> own_users;
  std::vector<UserGroup> groups;
};

}  // namespace tallow::model

template <>
struct tallow::json::Descriptor<tallow::model::User> {
  using R = tallow::model::User;
  static constexpr std::string_view expecting = "struct User";
  // All five fields are marked always, so banned and any empty string are still listed.
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", defaulted | null_tolerant, always),
      field<&R::login>("login", defaulted | null_tolerant, always),
      field<&R::full_name>("fullName", defaulted | null_tolerant, always),
      field<&R::email>("email", defaulted | null_tolerant, always),
      field<&R::banned>("banned", defaulted, always),
  };
};

template <>
struct tallow::json::Descriptor<tallow::model::UserGroup> {
  using R = tallow::model::UserGroup;
  static constexpr std::string_view expecting = "struct UserGroup";
  // $type is defaulted without null_tolerant and marked omit_when_empty, so an empty type is left
  // out, while id, name and ringId are always listed.
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", defaulted | null_tolerant, always),
      field<&R::name>("name", defaulted | null_tolerant, always),
      field<&R::type>("$type", defaulted, omit_when_empty),
      field<&R::ring_id>("ringId", defaulted | null_tolerant, always),
  };
};

template <>
struct tallow::json::Descriptor<tallow::model::ProjectTeam> {
  using R = tallow::model::ProjectTeam;
  static constexpr std::string_view expecting = "struct ProjectTeam";
  // users is the one entry here that is defaulted but not null_tolerant; ownUsers and groups
  // accept null as well.
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", defaulted | null_tolerant, always),
      field<&R::name>("name", defaulted | null_tolerant, always),
      field<&R::ring_id>("ringId", defaulted | null_tolerant, always),
      field<&R::users_count>("usersCount", defaulted | null_tolerant, always),
      field<&R::users>("users", defaulted, always),
      field<&R::own_users>("ownUsers", defaulted | null_tolerant, always),
      field<&R::groups>("groups", defaulted | null_tolerant, always),
  };
};
