// UTF-8 decoding, display width, Unicode white space trims and ASCII folding.
#include <gtest/gtest.h>

#include "platform/text.hpp"

#include <string>
#include <string_view>

using namespace std::literals;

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

TEST(Text, LowersAllOfUnicodeWithoutLocaleRules) {
  using platform::text::unicode_lower;
  EXPECT_EQ(unicode_lower("Depends ON \xC3\x84"), "depends on \xC3\xA4");  // Ä too
  EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87");                       // İ grows to i and a combining dot
  EXPECT_EQ(unicode_lower("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");  // final sigma
  std::string dotted, lowered;
  for (int i = 0; i < 40; ++i) dotted += "\xC4\xB0", lowered += "i\xCC\x87";
  EXPECT_EQ(unicode_lower(dotted), lowered);  // longer than the first guess at the size
  EXPECT_EQ(unicode_lower(""), "");
}

}  // namespace

namespace {

using platform::text::decode_utf8;
using platform::text::Utf8Fault;

TEST(Utf8, DecodesOneCharacterOrNamesTheFault) {
  using enum Utf8Fault;
  struct Case {
    std::string_view text;
    std::size_t pos;
    char32_t code_point;
    std::size_t length;
    Utf8Fault fault;
  } cases[] = {
      {"A", 0, U'A', 1, none},
      {"\0"sv, 0, 0, 1, none},
      {"a\xC3\xA9", 1, 0xE9, 2, none},
      {"\xC2\x80", 0, 0x80, 2, none},  // the first and last code point of each length
      {"\xDF\xBF", 0, 0x7FF, 2, none},
      {"\xE0\xA0\x80", 0, 0x800, 3, none},
      {"\xED\x9F\xBF", 0, 0xD7FF, 3, none},  // just below the surrogates
      {"\xEE\x80\x80", 0, 0xE000, 3, none},  // just above them
      {"\xEF\xBF\xBF", 0, 0xFFFF, 3, none},
      {"\xF0\x90\x80\x80", 0, 0x10000, 4, none},
      {"\xF0\x9F\x98\x80", 0, 0x1F600, 4, none},
      {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4, none},
      {"\x80", 0, 0xFFFD, 1, stray_continuation},
      {"\xC3\xA9", 1, 0xFFFD, 1, stray_continuation},  // inside a character
      {"\xBF", 0, 0xFFFD, 1, stray_continuation},
      {"\xF8\x88\x80\x80\x80", 0, 0xFFFD, 1, invalid_byte},  // the old five-byte form
      {"\xFE", 0, 0xFFFD, 1, invalid_byte},
      {"\xFF", 0, 0xFFFD, 1, invalid_byte},
      {"\xC0\x80", 0, 0xFFFD, 1, overlong},  // NUL in two bytes
      {"\xC1\xBF", 0, 0xFFFD, 1, overlong},
      {"\xE0\x80\xAF", 0, 0xFFFD, 1, overlong},  // '/' in three bytes
      {"\xE0\x9F\xBF", 0, 0xFFFD, 1, overlong},
      {"\xF0\x80\x80\xAF", 0, 0xFFFD, 1, overlong},
      {"\xF0\x8F\xBF\xBF", 0, 0xFFFD, 1, overlong},
      {"\xED\xA0\x80", 0, 0xFFFD, 1, surrogate},  // U+D800
      {"\xED\xBF\xBF", 0, 0xFFFD, 1, surrogate},  // U+DFFF
      {"\xF4\x90\x80\x80", 0, 0xFFFD, 1, too_large},  // U+110000
      {"\xF5\x80\x80\x80", 0, 0xFFFD, 1, too_large},
      {"\xF7\xBF\xBF\xBF", 0, 0xFFFD, 1, too_large},
      {"\xC3" "A", 0, 0xFFFD, 1, missing_continuation},
      {"\xE2\x82" "A", 0, 0xFFFD, 2, missing_continuation},
      {"\xF0\x9F\x98" "A", 0, 0xFFFD, 3, missing_continuation},
      {"\xE2\xC3\xA9", 0, 0xFFFD, 1, missing_continuation},  // a new character begins
      {"\xE0" "A", 0, 0xFFFD, 1, missing_continuation},
      {"\xED" "A", 0, 0xFFFD, 1, missing_continuation},
      {"\xC3", 0, 0xFFFD, 1, truncated},
      {"\xE0", 0, 0xFFFD, 1, truncated},
      {"\xE2\x82", 0, 0xFFFD, 2, truncated},
      {"a\xF0\x9F\x98", 1, 0xFFFD, 3, truncated},
      {"ab", 2, 0xFFFD, 0, truncated},  // nothing left to read
  };
  for (const auto& c : cases) {
    auto ch = decode_utf8(c.text, c.pos);
    EXPECT_EQ(ch.code_point, c.code_point) << c.text;
    EXPECT_EQ(ch.length, c.length) << c.text;
    EXPECT_EQ(ch.fault, c.fault) << c.text;
    EXPECT_EQ(ch.valid(), c.fault == none) << c.text;
  }
}

TEST(Utf8, ValidOnlyWithoutAnyFault) {
  struct Case {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\0"sv, true},
      {"żółć 日本 😀", true},
      {"\xEF\xBB\xBF", true},  // a byte-order mark is a character
      {"\xF4\x8F\xBF\xBF", true},
      {"\xff", false},
      {"\xc3", false},
      {"\xc0\xaf", false},
      {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false},
      {"a\xe2\x82", false},
      {"ok\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::text::valid_utf8(c.text), c.valid) << c.text;
}

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  struct Case {
    std::string_view text, lossy;
  } cases[] = {
      {"", ""},
      {"plain é 日本", "plain é 日本"},
      {"a\xFF" "b", "a\uFFFDb"},
      {"\xC0\x80", "\uFFFD\uFFFD"},  // an overlong lead stands alone, so does its continuation
      {"\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xE2\x82" "A", "\uFFFDA"},  // one for the cut sequence
      {"\xF0\x9F\x98", "\uFFFD"},
      {"\xE2\x82\xAC\x80", "\u20AC\uFFFD"},
      // Unicode's own example of replacing maximal subparts.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::text::lossy_utf8(c.text), c.lossy) << c.text;
}

TEST(DisplayWidth, CountsTerminalColumns) {
  struct Case {
    std::string_view text;
    std::size_t width;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"日本語", 6},
      {"あ", 2},
      {"ｆｕｌｌ", 8},  // full-width Latin
      {"ｱ", 1},         // half-width katakana
      {"\u3000", 2},    // ideographic space
      {"α", 1},         // East Asian ambiguous counts narrow
      {"😀", 2},
      {"e\u0301", 1},  // combining acute accent
      {"a\u0308\u0301", 1},
      {"a\u20DD", 1},  // enclosing circle
      {"a\u200bb", 2},  // zero-width space
      {"a\u200db", 2},  // zero-width joiner
      {"\u1112\u1161\u11AB", 2},  // Hangul syllable spelled in jamo
      {"\uD55C", 2},              // the same syllable precomposed
      {"a\tb\nc", 3},             // controls take no column
      {"\x7F\xC2\x85", 0},        // DEL and NEL
      {"\xff\xfe", 2},            // each fault shows as one U+FFFD
      {"\xE2\x82", 1},
      {"\xC0\x80", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::text::display_width(c.text), c.width) << c.text;
}

}  // namespace
