/*
 * Checks that tallow::json_text writes what nlohmann's own dump writes, compact and at indents 2
 * and 4, first on fixed values and then on 2000 random strings. The fixed values cover every ASCII
 * byte from 1 upward, multibyte and malformed UTF-8, a malformed key and nested empty containers.
 * The random strings mix bytes that need escaping into plain runs.
 */
#include "tallow/json_text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace VORN_UNITY_ID {

using Json = nlohmann::ordered_json;

// An indent of -1 gives compact output. ensure_ascii false leaves valid UTF-8 as it is, and the
// replace handler writes each invalid byte as U+FFFD, so json_text has to produce the same
// replacement on malformed input.
std::string reference(const Json& value, int indent = -1) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

TEST(JsonText, MatchesTheGenericSerializer) {
  std::string every_byte;
  // Holds bytes 1 through 0x7f; byte 0 is left out.
  for (int c = 1; c < 0x80; ++c) every_byte.push_back(static_cast<char>(c));
  const Json cases[] = {
      Json::object(),
      Json::array(),
      Json{{"summary", "A"}, {"content", "line\nnext\t\"quoted\" back\\slash \x7f \x01\x1f\b\f\r"}},
      Json{{"b", true}, {"n", nullptr}, {"i", -12}, {"u", 18446744073709551615ULL}, {"f", 0.1}, {"e", 1e300}},
      Json{{"nested", {{"list", {1, "two", {{"three", 3}}}}}}, {"", ""}},
      Json(every_byte),
      Json("Ünïcødé ✓ 𝄞 — \u2028 \ufeff"),
      // Faults: a lone continuation, a cut sequence, an overlong form, a surrogate.
      Json("a\x80" "b \xe2\x9c c \xc0\xaf d \xed\xa0\x80 e \xff"),
      Json{{"key\x80", "value"}},
      Json(std::string(100, 'x') + "\"" + std::string(7, 'y') + "\n" + std::string(9, 'z')),
  };
  for (const Json& value : cases) {
    EXPECT_EQ(tallow::json_text(value), reference(value)) << reference(value);
    EXPECT_EQ(tallow::json_text(value, 2), reference(value, 2)) << reference(value);
    EXPECT_EQ(tallow::json_text(value, 4), reference(value, 4)) << reference(value);
  }
  // Empty objects and arrays at several depths, checked with indentation, where an empty container
  // is still written on one line.
  const Json empties{{"o", Json::object()}, {"a", Json::array()}, {"n", {Json::array(), Json::object(), {1}}}};
  EXPECT_EQ(tallow::json_text(empties, 2), reference(empties, 2));
}

TEST(JsonText, MatchesOnRandomText) {
  // Mostly plain bytes with the ones that need care mixed in, at every
  // offset from an eight-byte boundary.
  const std::string alphabet = std::string("abc \"\\\n\x01\x1f\x7f", 11) + "é✓\x80\xc3";
  // With the fixed seed 7, every run draws the same 2000 strings; each length falls between 0 and
  // 39.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) text.push_back(alphabet[random() % alphabet.size()]);
    const Json value{{"content", text}};
    ASSERT_EQ(tallow::json_text(value), reference(value)) << reference(value);
  }
}

}  // namespace
