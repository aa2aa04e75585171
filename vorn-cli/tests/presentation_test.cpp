/*
 * Checks compact_text, which turns each run of white space (including non-breaking and ideographic
 * spaces) into one space and trims both ends. Text over the byte budget is cut at a whole
 * character and followed by three dots.
 */
#include "presentation.hpp"

#include <gtest/gtest.h>

namespace VORN_UNITY_ID {

using vorn::presentation::compact_text;

TEST(CompactText, FoldsWhiteSpaceAndCutsAtWholeCharacters) {
  struct Case {
    std::string text;
    std::size_t budget;
    std::string want;
  };
  const std::string two_byte = "\xC3\xA9";  // é
  // With budget 8, three bytes go to the dots and five to the text, so five two-byte é keep only
  // two, and 'abcd efgh' keeps 'abcd ' with its space.
  const Case cases[] = {
      {"", 40, ""},
      {" \t\n\xC2\xA0\xE3\x80\x80", 40, ""},
      {"  a\n\tb  ", 40, "a b"},
      {"first\n\nsecond  \tthird", 180, "first second third"},
      {std::string(40, 'x'), 40, std::string(40, 'x')},
      {std::string(41, 'x'), 40, std::string(37, 'x') + "..."},
      {two_byte + two_byte + two_byte + two_byte + two_byte, 8, two_byte + two_byte + "..."},
      {"abcd efgh", 8, "abcd ..."},
      {"ab\xF0\x9F\x98\x80zzz", 8, "ab..."},  // a four-byte character counts four
      {"a\xE2\x80\x8B" "b", 40, "a\xE2\x80\x8B" "b"},  // the zero-width space is no white space
      {"a\xFF b", 40, "a\xFF b"},                      // malformed bytes stay
  };
  for (const auto& c : cases) EXPECT_EQ(compact_text(c.text, c.budget), c.want) << c.text;
}

}  // namespace
