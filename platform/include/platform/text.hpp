// Text helpers for user input and YouTrack's names: white space as Unicode
// defines it (the White_Space property) and ASCII-only case folding.
#pragma once

#include <string>
#include <string_view>

namespace platform::text {

std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);
// Nothing but white space, or nothing at all.
bool is_blank(std::string_view text);

// ASCII letters lowered; every other byte as it is.
std::string ascii_lower(std::string_view text);
// Same length and the same bytes once ASCII letters are lowered.
bool equal_ascii_nocase(std::string_view a, std::string_view b);

}  // namespace platform::text
