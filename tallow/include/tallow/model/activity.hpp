// An issue's change history, as YouTrack reports it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tallow/json/record.hpp"
#include "tallow/model/author.hpp"

namespace tallow::model {

// The category is kept only as its id, which is read defaulted | null_tolerant rather than
// required, so decoding does not insist on it.
struct ActivityCategory {
  std::string id;  // such as "CustomFieldCategory"
};

struct ActivityCustomFieldRef {
  std::string name;
};

struct ActivityField {
  std::string name;
  std::optional<ActivityCustomFieldRef> custom_field;
};

// One change. Of its seven fields only id is read with the required rule, so it alone would be
// listed under "required" by generate_schema. The nested author and category records, and the raw
// added and removed values, are all read defaulted.
struct Activity {
  std::string id;
  std::int64_t timestamp = 0;  // epoch ms
  Author author;
  ActivityCategory category;
  // Optional, and written as null when absent rather than dropped; its own custom_field follows
  // the same rule.
  std::optional<ActivityField> field;
  json::Raw added;  // as YouTrack sent it
  json::Raw removed;
};

}  // namespace tallow::model

// When no title member is given, schema_title strips "struct " from expecting, so "struct
// ActivityCategory" yields the title "ActivityCategory".
template <>
struct tallow::json::Descriptor<tallow::model::ActivityCategory> {
  using R = tallow::model::ActivityCategory;
  static constexpr std::string_view expecting = "struct ActivityCategory";
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", defaulted | null_tolerant, always),
  };
};

template <>
struct tallow::json::Descriptor<tallow::model::ActivityCustomFieldRef> {
  using R = tallow::model::ActivityCustomFieldRef;
  static constexpr std::string_view expecting = "struct ActivityCustomFieldRef";
  static constexpr auto fields = std::tuple{
      field<&R::name>("name", defaulted | null_tolerant, always),
  };
};

// customField is read optional, so an ActivityField without one keeps custom_field empty, and it
// is written back as null.
template <>
struct tallow::json::Descriptor<tallow::model::ActivityField> {
  using R = tallow::model::ActivityField;
  static constexpr std::string_view expecting = "struct ActivityField";
  static constexpr auto fields = std::tuple{
      field<&R::name>("name", defaulted | null_tolerant, always),
      field<&R::custom_field>("customField", optional, null_when_absent),
  };
};

// generate_schema walks this tuple in order into an ordered_json, so the order here is the order
// of "properties" in a generated schema.
template <>
struct tallow::json::Descriptor<tallow::model::Activity> {
  using R = tallow::model::Activity;
  static constexpr std::string_view expecting = "struct Activity";
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", required, always),
      field<&R::timestamp>("timestamp", defaulted, always),
      field<&R::author>("author", defaulted, always),
      field<&R::category>("category", defaulted, always),
      field<&R::field>("field", optional, null_when_absent),
      field<&R::added>("added", defaulted, always),
      field<&R::removed>("removed", defaulted, always),
  };
};
