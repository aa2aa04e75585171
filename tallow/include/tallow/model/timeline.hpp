// A chart-ready view of a set of issues: start, estimation, end, assignee,
// dependencies and parent/child relations per issue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tallow/json/record.hpp"
#include "tallow/model/issue.hpp"
#include "tallow/model/link.hpp"

namespace tallow::model {

// Which custom fields and link verbs a timeline reads.
struct TimelineConfig {
  // The defaults are custom-field names and link verbs held as plain text; timeline_entry receives
  // this struct alongside each issue, so renaming a field on the server means changing these
  // strings.
  std::string start_field = "Start date";
  std::string estimation_field = "Estimation";
  std::string due_field = "Due date";
  std::string assignee_field = "Assignee";
  std::string dependency_link = "depends on";
  std::string aggregation_link = "parent for";
  // The default of 480 minutes is eight hours.
  std::int64_t minutes_per_day = 480;  // below 1 counts as 1
};

// One chart row: id and summary are always filled, dates, estimation, assignee and parent are
// optional, and dependencies and children are lists that may be empty.
struct TimelineEntry {
  std::string id;
  std::string summary;
  std::optional<std::string> start_date;  // YYYY-MM-DD, UTC
  std::optional<std::int64_t> estimation_minutes;
  std::optional<std::string> end_date;
  std::optional<bool> end_date_stored;  // present exactly when end_date is
  std::optional<std::string> assignee;
  std::vector<std::string> dependencies;
  std::optional<std::string> parent;
  std::vector<std::string> children;
};

struct Timeline {
  std::vector<TimelineEntry> entries;
};

// The issue projection a timeline is built from.
struct RawTimelineIssue {
  // Read from the camelCase keys idReadable, summary, customFields and links, while TimelineEntry
  // is written under snake_case keys.
  std::string id_readable;
  std::string summary;
  std::vector<CustomField> custom_fields;
  std::vector<IssueLink> links;
};

// Builds one entry from one raw issue, looking up fields and links by the names held in config.
TimelineEntry timeline_entry(const RawTimelineIssue& issue, const TimelineConfig& config);

// Epoch milliseconds as YYYY-MM-DD (UTC); none outside the years 1 to 9999.
std::optional<std::string> format_utc_date(std::int64_t epoch_ms);

}  // namespace tallow::model

template <>
struct tallow::json::Descriptor<tallow::model::TimelineEntry> {
  using R = tallow::model::TimelineEntry;
  static constexpr std::string_view expecting = "struct TimelineEntry";
  // Every field is not_read and keyed by the member's own snake_case name; the optional members
  // are omit_when_absent, while id, summary and both lists are marked always, so an empty
  // dependencies or children list is still listed.
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", not_read, always),
      field<&R::summary>("summary", not_read, always),
      field<&R::start_date>("start_date", not_read, omit_when_absent),
      field<&R::estimation_minutes>("estimation_minutes", not_read, omit_when_absent),
      field<&R::end_date>("end_date", not_read, omit_when_absent),
      field<&R::end_date_stored>("end_date_stored", not_read, omit_when_absent),
      field<&R::assignee>("assignee", not_read, omit_when_absent),
      field<&R::dependencies>("dependencies", not_read, always),
      field<&R::parent>("parent", not_read, omit_when_absent),
      field<&R::children>("children", not_read, always),
  };
};

template <>
struct tallow::json::Descriptor<tallow::model::Timeline> {
  using R = tallow::model::Timeline;
  static constexpr std::string_view expecting = "struct Timeline";
  // The single entries field is not_read and always, matching the per-entry descriptor above.
  static constexpr auto fields = std::tuple{
      field<&R::entries>("entries", not_read, always),
  };
};

template <>
struct tallow::json::Descriptor<tallow::model::RawTimelineIssue> {
  using R = tallow::model::RawTimelineIssue;
  static constexpr std::string_view expecting = "struct RawTimelineIssue";
  // idReadable is the one required key; summary, customFields and links are defaulted.
  static constexpr auto fields = std::tuple{
      field<&R::id_readable>("idReadable", required, never),
      field<&R::summary>("summary", defaulted, never),
      field<&R::custom_fields>("customFields", defaulted, never),
      field<&R::links>("links", defaulted, never),
  };
};
