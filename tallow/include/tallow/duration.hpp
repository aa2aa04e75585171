// Durations as people read them, with a working day of six hours.
#pragma once

#include <cstdint>
#include <string>

namespace tallow::duration {

// "1d 2h 30m"; zero pieces left out, "0m" when nothing else shows.
// Seconds and the sub-second part are dropped, never rounded.
std::string humanize_duration(std::uint64_t seconds, std::uint32_t subsec_nanos = 0);

}  // namespace tallow::duration
