// Which sprint of a board counts as the current one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tallow/model/agile.hpp"

namespace tallow::sprint_resolution {

// The decimal number at the very end of the text; -1 when there is none or
// it does not fit into 64 bits.
std::int64_t trailing_number(std::string_view text);

// The sprint marked current, else the first whose dates hold now, else the
// one with the highest trailing number (later finish first); none when empty.
std::optional<model::Sprint> determine_current_sprint(const std::vector<model::Sprint>& sprints, std::int64_t now_ms);
std::optional<model::Sprint> determine_current_sprint_now(const std::vector<model::Sprint>& sprints);

}  // namespace tallow::sprint_resolution
