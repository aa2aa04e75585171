/*
 * Turns a raw issue into a timeline entry. It looks up the configured start, estimation, due and
 * assignee custom fields by name and formats dates as UTC calendar days. It also sorts the issue's
 * links into dependencies, children and a parent by comparing link verbs with the configured link
 * names, ignoring case. The helpers in the anonymous namespace only read JSON trees of fields, and
 * an odd shape simply yields an empty optional.
 */
#include "tallow/model/timeline.hpp"

#include <limits>

#include <fmt/format.h>

#include "platform/text.hpp"

namespace tallow::model {

namespace {

using json = nlohmann::ordered_json;
constexpr std::int64_t ms_per_day = 86'400'000;

// Linear search, so with duplicate names the first field wins. A missing name gives null, which
// every caller hands to a helper that returns nullopt for it.
const CustomField* find_field(const RawTimelineIssue& issue, const std::string& name) {
  for (const auto& f : issue.custom_fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Accepts signed integers, and unsigned ones that fit in int64. Floats, strings, and unsigned
// values above the int64 maximum give nullopt rather than a wrapped negative number.
std::optional<std::int64_t> as_i64(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::int64_t(u);
  }
  return std::nullopt;
}

// A date field holds the integer itself or under "value".
std::optional<std::int64_t> date_ms(const CustomField* f) {
  if (!f) return std::nullopt;
  const json value = f->value.tree();
  if (auto direct = as_i64(value)) return direct;
  if (value.is_object()) {
    auto it = value.find("value");
    if (it != value.end()) return as_i64(*it);
  }
  return std::nullopt;
}

using platform::text::ascii_lower;

// Lowercased so it can be compared with the lowercased configured names; a link with no verb gives
// the empty string.
std::string verb_seen_from_issue(const IssueLink& link) { return ascii_lower(resolve_verb(link).value_or("")); }

void append_ids(std::vector<std::string>& out, const IssueLink& link) {
  for (const auto& issue : link.issues) out.push_back(issue.id_readable);
}

std::optional<std::string> assignee_names(const CustomField* f) {
  if (!f) return std::nullopt;
  std::string joined;
  // Names are joined with ", " in input order, skipping entries that are not objects or lack a
  // non-empty string fullName.
  auto add = [&](const json& person) {
    if (!person.is_object()) return;
    auto it = person.find("fullName");
    if (it == person.end() || !it->is_string()) return;
    const auto& name = it->get_ref<const std::string&>();
    if (name.empty()) return;
    if (!joined.empty()) joined += ", ";
    joined += name;
  };
  const json value = f->value.tree();
  if (value.is_array()) {
    for (const auto& person : value) add(person);
  } else {
    add(value);
  }
  // A field whose people all lack names yields no assignee rather than an empty string.
  if (joined.empty()) return std::nullopt;
  return joined;
}

}  // namespace

std::optional<std::string> format_utc_date(std::int64_t epoch_ms) {
  // Floor division so that times before 1970 land on the right day.
  std::int64_t days = epoch_ms / ms_per_day;
  // Example: epoch_ms = -1 gives days 0 by truncation and remainder -1, so days becomes -1, which
  // is 1969-12-31.
  if (epoch_ms % ms_per_day < 0) --days;
  // Howard Hinnant's civil_from_days.
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  // Years outside 1 to 9999 don't fit the four-digit format, so they give nullopt; callers treat
  // that as no date.
  if (y < 1 || y > 9999) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

TimelineEntry timeline_entry(const RawTimelineIssue& issue, const TimelineConfig& config) {
  TimelineEntry entry{.id = issue.id_readable, .summary = issue.summary};

  auto start_ms = date_ms(find_field(issue, config.start_field));
  if (start_ms) entry.start_date = format_utc_date(*start_ms);

  if (const auto* est = find_field(issue, config.estimation_field)) {
    const json value = est->value.tree();
    // Estimation is read only from a "minutes" member of an object value; a bare number is
    // ignored.
    auto it = value.is_object() ? value.find("minutes") : value.end();
    if (it != value.end()) entry.estimation_minutes = as_i64(*it);
  }

  // end_date is assigned inside the condition, so a due date whose year can't be formatted leaves
  // end_date empty and falls through to the estimate branch.
  if (auto due = date_ms(find_field(issue, config.due_field)); due && (entry.end_date = format_utc_date(*due))) {
    entry.end_date_stored = true;
  } else if (entry.start_date && entry.estimation_minutes && *entry.estimation_minutes > 0) {
    // Reached only with a start date, which is set only when start_ms has a value. A per-day
    // setting below 1 is treated as 1.
    const std::int64_t per_day = config.minutes_per_day < 1 ? 1 : config.minutes_per_day;
    const std::int64_t est = *entry.estimation_minutes;
    // Rounds up to whole days. Example: 600 minutes at 480 per day gives 1 + 1 = 2 days, so the
    // end is the start plus 2 × 86,400,000 ms.
    const std::int64_t whole_days = est / per_day + (est % per_day != 0 ? 1 : 0);
    // Values from YouTrack can be anything: an overflowing end is no end.
    std::int64_t span = 0, end = 0;
    if (!__builtin_mul_overflow(whole_days, ms_per_day, &span) && !__builtin_add_overflow(*start_ms, span, &end)) {
      entry.end_date = format_utc_date(end);
      // end_date_stored false marks the end as derived from the estimate rather than read from the
      // due field.
      if (entry.end_date) entry.end_date_stored = false;
    }
  }

  entry.assignee = assignee_names(find_field(issue, config.assignee_field));

  const std::string dependency = ascii_lower(config.dependency_link);
  const std::string aggregation = ascii_lower(config.aggregation_link);
  for (const auto& link : issue.links) {
    const std::string verb = verb_seen_from_issue(link);
    // This check is separate from the aggregation check, so a link can feed both lists when the
    // dependency and aggregation names are the same.
    if (verb == dependency) append_ids(entry.dependencies, link);
    // Only the verb seen from this issue makes children. A link whose type names the aggregation
    // in either direction, but with another verb here, points at the parent. Only the first such
    // link's first issue is kept.
    if (verb == aggregation) {
      append_ids(entry.children, link);
    } else if (!entry.parent && !link.issues.empty() &&
               (ascii_lower(link.link_type.source_to_target.value_or("")) == aggregation ||
                ascii_lower(link.link_type.target_to_source.value_or("")) == aggregation)) {
      entry.parent = link.issues.front().id_readable;
    }
  }
  return entry;
}

}  // namespace tallow::model
