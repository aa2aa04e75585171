// `vorn work check`: the user's issues with no work logged on one day.
#include <chrono>
#include <ctime>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/work/work.hpp"
#include "platform/error.hpp"
#include "presentation.hpp"
#include "spindle/config.hpp"
#include "tallow/api/work_items.hpp"

namespace vorn::commands::work::check {

namespace {

// Milliseconds in one day; windows and parsed dates are both epoch milliseconds.
constexpr std::int64_t kDayMs = 86'400'000;

// Division that rounds toward negative infinity: floor_div(-1, 1000) is -1 where plain division
// gives 0, so an instant before the epoch lands in the earlier second or day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// True when `count` ASCII digits start at `from`; a text too short fails here instead of being
// read past its end.
bool digits(std::string_view text, std::size_t from, std::size_t count) {
  if (text.size() < from + count) return false;
  for (std::size_t i = from; i < from + count; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Reads the digits without checking them, so callers run digits() on the same span first; "0931"
// gives 931.
int number_at(std::string_view text, std::size_t from, std::size_t count) {
  int n = 0;
  for (std::size_t i = from; i < from + count; ++i) n = n * 10 + (text[i] - '0');
  return n;
}

// Days from 1970-01-01 to the date (proleptic Gregorian).
std::int64_t days_from_civil(int y, unsigned m, unsigned d) {
  // Expects a date already checked with ok(); 1970-01-02 gives 1.
  return std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d))
      .time_since_epoch()
      .count();
}

// Exactly YYYY-MM-DD naming a day that exists; the reason names the part at fault.
std::expected<std::int64_t, std::string> parse_day(std::string_view text) {
  // The parts are checked left to right so the first malformed one is named: "2024-1-05" fails at
  // the month's two digits, because the character after its '1' is '-'.
  if (!digits(text, 0, 4)) return std::unexpected("invalid year: expected four digits");
  if (text.size() < 5 || text[4] != '-') return std::unexpected("expected `-` after the year");
  if (!digits(text, 5, 2)) return std::unexpected("invalid month: expected two digits");
  if (text.size() < 8 || text[7] != '-') return std::unexpected("expected `-` after the month");
  if (!digits(text, 8, 2)) return std::unexpected("invalid day: expected two digits");
  // Once the day's digits pass, the text is at least ten bytes long, so only a longer text is left
  // to refuse.
  if (text.size() > 10) return std::unexpected("unexpected trailing characters; the end of input was expected");
  const int year = number_at(text, 0, 4);
  const int month = number_at(text, 5, 2);
  const int day = number_at(text, 8, 2);
  // The month range is checked before building the date, so "2024-13-01" names the month and not
  // the day.
  if (month < 1 || month > 12) return std::unexpected(fmt::format("invalid month: {} is not in 1..=12", month));
  const auto ymd = std::chrono::year(year) / std::chrono::month(static_cast<unsigned>(month)) /
                   std::chrono::day(static_cast<unsigned>(day));
  // {:.7} keeps only the YYYY-MM part of the text: "2023-02-29" gives "invalid day: 29 does not
  // exist in 2023-02". Day 00 is refused as well.
  if (day < 1 || !ymd.ok()) return std::unexpected(fmt::format("invalid day: {} does not exist in {:.7}", day, text));
  // The result is the UTC midnight that starts the day; 1970-01-02 gives 86,400,000.
  return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kDayMs;
}

// The system's UTC offset at the instant, in seconds east; none when the
// time zone cannot say or answers something no zone uses.
std::optional<std::int32_t> local_offset_seconds(std::int64_t now_ms) {
  // floor_div keeps an instant before the epoch in the second that holds it.
  const std::time_t t = static_cast<std::time_t>(floor_div(now_ms, 1000));
  std::tm local{};
#ifdef _WIN32
  std::tm utc{};
  // On Windows the local broken-down time is read back as if it were UTC, and its difference from
  // t is the offset east: local 02:00 at 00:00 UTC gives 7200.
  if (localtime_s(&local, &t) != 0 || gmtime_s(&utc, &t) != 0) return std::nullopt;
  const std::time_t as_utc = _mkgmtime(&local);
  if (as_utc == -1) return std::nullopt;
  const long long offset = static_cast<long long>(as_utc) - static_cast<long long>(t);
#else
  // tm_gmtoff already holds seconds east of UTC.
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  const long long offset = local.tm_gmtoff;
#endif
  // Offsets of 26 hours or more give no offset, and window_for then falls back to the UTC day.
  if (offset < -93'599 || offset > 93'599) return std::nullopt;
  return static_cast<std::int32_t>(offset);
}

}  // namespace

std::expected<Window, std::string> window_for(const std::optional<std::string>& date, std::int64_t now_ms,
                                              std::optional<std::int32_t> utc_offset_seconds) {
  // A given date always names its UTC day, with the text itself as the label; the offset is not
  // used.
  if (date) {
    auto start = parse_day(*date);
    if (!start) return std::unexpected(fmt::format("--date `{}` not YYYY-MM-DD: {}", *date, start.error()));
    return Window{*start, *start + kDayMs, *date};
  }
  // Without an offset the shift is zero, so the window is the UTC day.
  const std::int64_t offset_ms = std::int64_t{utc_offset_seconds.value_or(0)} * 1000;
  // Shifts now to local wall time, floors that to midnight, then shifts back. With +3600 s and now
  // at 23:30 UTC, local time is 00:30 of the next day, so start is 23:00 UTC, the local midnight
  // just passed.
  const std::int64_t start = floor_div(now_ms + offset_ms, kDayMs) * kDayMs - offset_ms;
  return Window{start, start + kDayMs, "today"};
}

std::expected<Window, std::string> window_for_date_ms(const std::optional<std::string>& date) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // The time zone is consulted only without --date, because a given date ignores the offset.
  return window_for(date, now, date ? std::nullopt : local_offset_seconds(now));
}

// Prints the missing rows first, then fails if any issue could not be read. The all-clear line is
// printed only in text mode and only when neither happened.
void run(const WorkCheckArgs& args, const spindle::Config& config) {
  const tallow::Client client = config.client();
  const auto window = window_for_date_ms(args.date);
  if (!window) throw std::runtime_error(window.error());
  const auto result = platform::with_context(
      "check work items", [&] { return tallow::api::check_work(client, window->start, window->end); });

  if (args.json) {
    platform::with_context("serialize missing rows",
                           [&] { presentation::print_json(nlohmann::ordered_json(result.rows)); });
  } else {
    for (const auto& row : result.rows) presentation::print_line("- " + row);
  }
  // An issue that could not be read is neither clear nor missing time: the
  // check is incomplete, and saying "all logged" would be a false success.
  if (!result.unchecked.empty()) {
    std::vector<std::string> ids;
    // Every unreadable issue is named in the context, but only the first one's own error becomes
    // the thrown cause.
    for (const auto& u : result.unchecked) ids.push_back(u.id_readable);
    const auto& first = result.unchecked.front();
    // The thrown error carries the first issue's message, while the context summarises all of
    // them. For example, two failures give "could not check the work items of 2 issues: A-1, A-2"
    // around "A-1: ...".
    platform::with_context(
        fmt::format("could not check the work items of {} issue{}: {}", ids.size(), ids.size() == 1 ? "" : "s",
                    fmt::join(ids, ", ")),
        [&] { throw std::runtime_error(fmt::format("{}: {}", first.id_readable, first.error)); });
  }
  // Under --json the empty row array alone says nothing is missing.
  if (!args.json && result.rows.empty())
    presentation::print_line(fmt::format("All issues have work logged for {}.", window->label));
}

}  // namespace vorn::commands::work::check
