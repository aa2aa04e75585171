// Text shaping shared by the command line's read views.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace vorn::presentation {

// One line: white-space runs folded to one space, ends trimmed, and, when
// longer than `budget` bytes, cut at a whole character and ended with "...".
std::string compact_text(std::string_view text, std::size_t budget);

// Asks `question` (which ends in "[y/N] ") on `out` without a line end and
// reads one line from `in`: true only for "y" or "yes", trimmed and with
// ASCII case ignored; any other answer, an empty line or the end of input is
// a no. A read failure throws with the context "read confirmation from stdin".
bool confirm(std::string_view question, std::FILE* in = stdin, std::FILE* out = stdout);

}  // namespace vorn::presentation
