// Text shaping shared by the command line's read views.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::presentation {

// One line: white-space runs folded to one space, ends trimmed, and, when
// longer than `budget` bytes, cut at a whole character and ended with "...".
std::string compact_text(std::string_view text, std::size_t budget);

}  // namespace vorn::presentation
