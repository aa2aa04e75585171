/*
 * Formats a duration as space-separated day, hour and minute parts, dropping zero parts, where a
 * day is 21600 seconds. For example, 7500 seconds gives "2h 5m" and 30 seconds gives "0m".
 */
#include "tallow/duration.hpp"

#include <fmt/format.h>

namespace tallow::duration {

std::string humanize_duration(std::uint64_t seconds, std::uint32_t subsec_nanos) {
  if (seconds == 0 && subsec_nanos == 0) return "0m";
  std::uint64_t days = seconds / 21600;
  std::uint64_t hours = (seconds / 3600) % 6;
  std::uint64_t minutes = (seconds / 60) % 60;
  std::string out;
  auto piece = [&](std::uint64_t n, char unit) {
    if (!out.empty()) out += ' ';
    out += fmt::format("{}{}", n, unit);
  };
  if (days > 0) piece(days, 'd');
  if (hours > 0) piece(hours, 'h');
  if (minutes > 0 || out.empty()) piece(minutes, 'm');
  return out;
}

}  // namespace tallow::duration
