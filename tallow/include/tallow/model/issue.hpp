// Issues, their custom fields and the partial issue projections that single
// REST operations read.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tallow/json/record.hpp"
#include "tallow/model/agile.hpp"

namespace tallow::model {

// One custom field; the value is kept exactly as YouTrack sent it.
struct CustomField {
  // name is read as required while value is only defaulted, so a field may come without a value
  // but not without a name.
  std::string name;
  json::Raw value;
};

// The full issue. idReadable is its one required key. resolved is dropped from the output when
// absent rather than written as null. sprints is left out while empty.
struct Issue {
  std::string id_readable;
  std::string summary;
  std::string description;
  std::optional<std::int64_t> resolved;  // epoch ms, present when resolved
  std::vector<CustomField> custom_fields;
  std::vector<Sprint> sprints;  // filled by the operations that need it
};

// This and the projections below it encode every field with never, so they are only read. Each one
// reads just the keys a single operation asks for.
struct AssignedIssue {
  std::string id_readable;
  std::string summary;
};

// Pairs the database id (key "id") with the readable one; both are required.
struct IssueIdentity {
  std::string id;
  std::string id_readable;
};

// Holds the readable id, not the database id.
struct IdOnly {
  // Reads the key "idReadable"; the key "id" is not read here.
  std::string id_readable;
};

// customFields is read defaulted, so a missing list leaves custom_fields empty.
struct CustomFieldsOnly {
  std::vector<CustomField> custom_fields;
};

// date is read defaulted and starts at 0.
struct WorkItemDateOnly {
  std::int64_t date = 0;
};

}  // namespace tallow::model

template <>
struct tallow::json::Descriptor<tallow::model::CustomField> {
  using R = tallow::model::CustomField;
  static constexpr std::string_view expecting = "struct CustomField";
  static constexpr auto fields = std::tuple{
      field<&R::name>("name", required, always),
      field<&R::value>("value", defaulted, always),
  };
};

// summary and description tolerate null, while customFields is read defaulted without
// null_tolerant.
template <>
struct tallow::json::Descriptor<tallow::model::Issue> {
  using R = tallow::model::Issue;
  static constexpr std::string_view expecting = "struct Issue";
  static constexpr auto fields = std::tuple{
      field<&R::id_readable>("idReadable", required, always),
      field<&R::summary>("summary", defaulted | null_tolerant, always),
      field<&R::description>("description", defaulted | null_tolerant, always),
      field<&R::resolved>("resolved", optional, omit_when_absent),
      field<&R::custom_fields>("customFields", defaulted, always),
      field<&R::sprints>("sprints", defaulted, omit_when_empty),
  };
};

// summary here is read defaulted but, unlike Issue's summary, without null_tolerant.
template <>
struct tallow::json::Descriptor<tallow::model::AssignedIssue> {
  using R = tallow::model::AssignedIssue;
  static constexpr std::string_view expecting = "struct AssignedIssue";
  static constexpr auto fields = std::tuple{
      field<&R::id_readable>("idReadable", required, never),
      field<&R::summary>("summary", defaulted, never),
  };
};

template <>
struct tallow::json::Descriptor<tallow::model::IssueIdentity> {
  using R = tallow::model::IssueIdentity;
  static constexpr std::string_view expecting = "struct IssueIdentity";
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", required, never),
      field<&R::id_readable>("idReadable", required, never),
  };
};

// Its one key is required, so a reply without "idReadable" does not decode into an IdOnly.
template <>
struct tallow::json::Descriptor<tallow::model::IdOnly> {
  using R = tallow::model::IdOnly;
  static constexpr std::string_view expecting = "struct IdOnly";
  static constexpr auto fields = std::tuple{
      field<&R::id_readable>("idReadable", required, never),
  };
};

template <>
struct tallow::json::Descriptor<tallow::model::CustomFieldsOnly> {
  using R = tallow::model::CustomFieldsOnly;
  static constexpr std::string_view expecting = "struct CustomFieldsOnly";
  static constexpr auto fields = std::tuple{
      field<&R::custom_fields>("customFields", defaulted, never),
  };
};

template <>
struct tallow::json::Descriptor<tallow::model::WorkItemDateOnly> {
  using R = tallow::model::WorkItemDateOnly;
  static constexpr std::string_view expecting = "struct WorkItemDateOnly";
  static constexpr auto fields = std::tuple{
      field<&R::date>("date", defaulted, never),
  };
};
