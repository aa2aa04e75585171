// Unicode white space trims: every White_Space character goes, nothing else.
#include <gtest/gtest.h>

#include "platform/text.hpp"

namespace {

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in, trimmed;
  } cases[] = {
      {"  a b \t\r\n", "a b"},
      {"\xC2\xA0\xE2\x80\x83x\xE3\x80\x80", "x"},  // no-break space, em space, ideographic space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},          // zero-width space is not white space
      {"\xC0\xA0x", "\xC0\xA0x"},                  // an overlong space names no character
      {"x\xA0", "x\xA0"},                          // a stray continuation byte stays
      {"\xE2\x80\xA8\xE2\x80\xA9", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::text::trim(c.in), c.trimmed) << c.in;
    EXPECT_EQ(platform::text::is_blank(c.in), c.trimmed.empty()) << c.in;
  }
  EXPECT_EQ(platform::text::trim_start(" a "), "a ");
  EXPECT_EQ(platform::text::trim_end(" a "), " a");
}

}  // namespace

namespace {

TEST(Text, FoldsAsciiLettersOnly) {
  EXPECT_EQ(platform::text::ascii_lower("Depends ON \xC3\x84"), "depends on \xC3\x84");
  EXPECT_TRUE(platform::text::equal_ascii_nocase("Relates To", "relates to"));
  EXPECT_FALSE(platform::text::equal_ascii_nocase("\xC3\x84", "\xC3\xA4"));  // Ä and ä differ
  EXPECT_FALSE(platform::text::equal_ascii_nocase("ab", "abc"));
}

}  // namespace
