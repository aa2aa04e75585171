// Agile boards and their sprints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tallow/json/record.hpp"

namespace tallow::model {

// start and finish are optional int64 values: property_schema would give each type ["integer",
// "null"], format "int64" and default null.
struct Sprint {
  std::string id;
  std::string name;
  bool is_current = false;
  std::optional<std::int64_t> start;   // epoch ms
  std::optional<std::int64_t> finish;  // epoch ms
  bool archived = false;
};

struct AgileBoard {
  std::string id;
  std::string name;
};

}  // namespace tallow::model

// Only isCurrent differs from its member's name. id and name are the required keys, and
// schema_title turns expecting into the title "Sprint".
template <>
struct tallow::json::Descriptor<tallow::model::Sprint> {
  using R = tallow::model::Sprint;
  static constexpr std::string_view expecting = "struct Sprint";
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", required, always),
      field<&R::name>("name", required, always),
      field<&R::is_current>("isCurrent", defaulted, always),
      field<&R::start>("start", optional, null_when_absent),
      field<&R::finish>("finish", optional, null_when_absent),
      field<&R::archived>("archived", defaulted, always),
  };
};

// Both id and name are read with the required rule, so both would appear in a generated schema's
// "required" list.
template <>
struct tallow::json::Descriptor<tallow::model::AgileBoard> {
  using R = tallow::model::AgileBoard;
  static constexpr std::string_view expecting = "struct AgileBoard";
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", required, always),
      field<&R::name>("name", required, always),
  };
};
