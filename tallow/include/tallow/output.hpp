// Display text of YouTrack data: timestamps in UTC and custom-field values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tallow/model/author.hpp"
#include "tallow/model/issue.hpp"
#include "tallow/model/work_item.hpp"

namespace tallow::output {

// "YYYY-MM-DD HH:MM" in UTC; "unknown-date" for t < 1 or after year 9999.
std::string format_millis(std::int64_t millis);

// "YYYY-MM-DD" of the UTC day holding the instant; absent outside -9999..9999.
std::optional<std::string> format_ymd_utc(std::int64_t millis);

// UTC midnight of a YYYY-MM-DD day, or "expected YYYY-MM-DD, got `{}`".
std::expected<std::int64_t, std::string> parse_ymd_to_ms_utc(std::string_view text);

// Copies of the last n elements (all of them when there are fewer).
template <class T>
std::vector<T> tail(const std::vector<T>& items, std::size_t n) {
  if (items.size() <= n) return items;
  return std::vector<T>(items.end() - static_cast<std::ptrdiff_t>(n), items.end());
}

// The text of one custom-field value, whatever JSON shape YouTrack sent.
std::string presentation(const nlohmann::ordered_json& value);

// The non-empty "fullName" of a user object or of each user in an array.
std::vector<std::string> extract_assignee_names(const nlohmann::ordered_json& value);

// fullName, else login, else "unknown".
std::string author_name(const model::Author& author);

// A work item's duration as shown: the presentation YouTrack sent, else the
// minutes humanized; empty when there are none or when their seconds would
// not fit in 64 bits (any integer can come back).
std::string work_duration(const model::WorkDuration& duration);

// The assignee names joined with ", ", else the value's presentation.
std::string custom_field_value_presentation(const model::CustomField& field);

// The first candidate name that some field carries decides; "" when none does.
std::string custom_field_presentation(const std::vector<model::CustomField>& fields,
                                      const std::vector<std::string>& names);

}  // namespace tallow::output
