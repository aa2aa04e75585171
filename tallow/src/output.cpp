/*
 * Formats values for display: epoch milliseconds as UTC dates, YYYY-MM-DD text back into
 * milliseconds, JSON field values as their presentation text, and authors and work durations. The
 * anonymous-namespace helpers do the civil-calendar conversions shared by formatting and parsing.
 * floor_div makes negative times round toward the earlier day.
 */
#include "tallow/output.hpp"

#include <fmt/format.h>

#include "tallow/duration.hpp"

namespace tallow::output {
namespace {

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Months are shifted so the year starts in March and the leap day falls last. Trace for
  // 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 × 146097 + 135080 −
  // 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // The March-based year is moved forward to the calendar year for January and February.
  return Civil{y + (m <= 2), m, d};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Rounds toward negative infinity. Example: floor_div(-1, 1000) has q 0 and remainder -1 with
  // differing signs, so it returns -1.
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

std::string year_text(std::int64_t year) {
  return year < 0 ? fmt::format("-{:04}", -year) : fmt::format("{:04}", year);
}

}  // namespace

std::string format_millis(std::int64_t millis) {
  // Zero, negative times and values past the upper bound all print "unknown-date". Only positive
  // values get past this check, so plain division floors correctly below.
  if (millis < 1 || millis / 1000 > 253402300799) return "unknown-date";
  std::int64_t seconds = millis / 1000;
  Civil c = civil_from_days(seconds / 86400);
  std::int64_t rest = seconds % 86400;
  // Example: 90,061,000 ms is 90,061 s, which is day 1 (1970-01-02) with 3,661 s left, printed as
  // "1970-01-02 01:01".
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", c.year, c.month, c.day, rest / 3600, (rest / 60) % 60);
}

std::optional<std::string> format_ymd_utc(std::int64_t millis) {
  // Unlike format_millis, this accepts times before 1970: -1 ms floors to second -1 and day -1,
  // giving 1969-12-31.
  std::int64_t seconds = floor_div(millis, 1000);
  if (seconds < -377705116800 || seconds > 253402300799) return std::nullopt;
  Civil c = civil_from_days(floor_div(seconds, 86400));
  // year_text pads to four digits and puts a minus sign before negative years.
  return fmt::format("{}-{:02}-{:02}", year_text(c.year), c.month, c.day);
}

std::expected<std::int64_t, std::string> parse_ymd_to_ms_utc(std::string_view text) {
  auto fail = [&] { return std::unexpected(fmt::format("expected YYYY-MM-DD, got `{}`", text)); };
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return fail();
  auto digits = [&](std::size_t from, std::size_t n) -> std::optional<unsigned> {
    unsigned v = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return v;
  };
  auto y = digits(0, 4);
  auto m = digits(5, 2);
  auto d = digits(8, 2);
  // Any non-digit in a field fails. The day limit follows leap years, so 2024-02-29 parses and
  // 2023-02-29 fails.
  if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > days_in_month(*y, *m)) return fail();
  // The result is midnight UTC of that day.
  return days_from_civil(*y, *m, *d) * 86'400'000;
}

std::string presentation(const nlohmann::ordered_json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object()) {
    auto p = value.find("presentation");
    // An empty presentation string falls through to "name". A value with neither becomes compact
    // JSON, with invalid UTF-8 replaced.
    if (p != value.end() && p->is_string() && !p->get_ref<const std::string&>().empty())
      return p->get<std::string>();
    auto n = value.find("name");
    if (n != value.end() && n->is_string()) return n->get<std::string>();
  }
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<std::string> extract_assignee_names(const nlohmann::ordered_json& value) {
  std::vector<std::string> out;
  auto take = [&](const nlohmann::ordered_json& item) {
    if (!item.is_object()) return;
    auto f = item.find("fullName");
    if (f != item.end() && f->is_string() && !f->get_ref<const std::string&>().empty())
      out.push_back(f->get<std::string>());
  };
  if (value.is_object()) take(value);
  else if (value.is_array())
    for (const auto& item : value) take(item);
  return out;
}

std::string author_name(const model::Author& author) {
  if (!author.full_name.empty()) return author.full_name;
  if (!author.login.empty()) return author.login;
  return "unknown";
}

std::string work_duration(const model::WorkDuration& duration) {
  if (!duration.presentation.empty()) return duration.presentation;
  std::uint64_t seconds = 0;
  // A preset presentation wins. Otherwise minutes must be positive and minutes × 60 must fit, or
  // the result is empty. Example: 90 minutes passes 5,400 seconds to humanize_duration.
  if (duration.minutes <= 0 ||
      __builtin_mul_overflow(static_cast<std::uint64_t>(duration.minutes), std::uint64_t{60}, &seconds))
    return {};
  return tallow::duration::humanize_duration(seconds);
}

std::string custom_field_value_presentation(const model::CustomField& field) {
  const auto value = field.value.tree();
  // A value holding named people is shown as their names joined by ", "; anything else falls back
  // to presentation.
  auto names = extract_assignee_names(value);
  if (names.empty()) return presentation(value);
  return fmt::format("{}", fmt::join(names, ", "));
}

std::string custom_field_presentation(const std::vector<model::CustomField>& fields,
                                      const std::vector<std::string>& names) {
  // Names are tried in the given order, and the first one present among the fields decides,
  // whatever order the fields come in. No match gives an empty string.
  for (const auto& name : names)
    for (const auto& field : fields)
      if (field.name == name) return custom_field_value_presentation(field);
  return {};
}

}  // namespace tallow::output
