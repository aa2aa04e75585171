// White space as Unicode defines it (the White_Space property), for the
// "empty after trimming" checks and trims of user input.
#pragma once

#include <string_view>

namespace platform::text {

std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);
// Nothing but white space, or nothing at all.
bool is_blank(std::string_view text);

}  // namespace platform::text
