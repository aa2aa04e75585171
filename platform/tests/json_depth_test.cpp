// The depth scan that runs before any JSON text from outside is parsed.
#include <gtest/gtest.h>

#include "platform/json_depth.hpp"

#include <string>

namespace VORN_UNITY_ID {

std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonDepth, CountsObjectsAndArraysOutsideStrings) {
  using platform::json::nests_deeper;
  struct Case {
    std::string text;
    std::size_t limit;
    bool deeper;
  } cases[] = {
      {"", 0, false},
      {"1", 0, false},
      {"[]", 0, true},
      {"[]", 1, false},
      {R"({"a":[{"b":[]}]})", 4, false},
      {R"({"a":[{"b":[]}]})", 3, true},
      {"[[],[],[[]]]", 2, true},
      {"[[],[],[]]", 2, false},  // siblings do not add up
      {"[\"[[[[\"]", 1, false},                   // brackets in a string
      {R"(["\"[[[[", "\\", "[[[["])", 1, false},  // escaped quotes and backslashes keep the string going
      {R"(["a\"]"][])", 1, false},                // ... and end where the string ends
      {R"(["a\"]"][[]])", 1, true},
      {"[\"unterminated [[[[", 1, false},
      {"]]]]" + nested(3), 2, false},  // stray closers count down
      {nested(256), platform::json::max_depth, false},
      {nested(257), platform::json::max_depth, true},
      {nested(200000), platform::json::max_depth, true},
      {std::string(100000, '{'), platform::json::max_depth, true},  // unclosed
  };
  for (const auto& c : cases)
    EXPECT_EQ(nests_deeper(c.text, c.limit), c.deeper) << c.text.substr(0, 40) << " limit " << c.limit;
}

TEST(JsonDepth, CountsValuesOutsideStrings) {
  using platform::json::holds_more_values;
  auto empties = [](std::size_t n) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += i == 0 ? "{}" : ",{}";
    return text + "]";
  };
  struct Case {
    std::string text;
    std::size_t limit;
    bool more;
  } cases[] = {
      {"1", 1, false},
      {R"({"a":1,"b":[2,3]})", 6, false},
      {R"({"a":1,"b":[2,3]})", 4, true},
      {R"(["a,b,c,{[", "\\", "\",[,"])", 4, false},  // separators in strings
      {R"(["a,b,c,{[", "\\", "\",[,"])", 3, true},
      {"\"" + std::string(8 << 20, 'A') + "\"", 1, false},   // a long base64 text is one value
      {empties(platform::json::max_values / 2 - 1), platform::json::max_values, false},
      {empties(platform::json::max_values), platform::json::max_values, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(holds_more_values(c.text, c.limit), c.more) << c.text.substr(0, 40) << " limit " << c.limit;
}

TEST(JsonDepth, CountsMembersOfEachObject) {
  using platform::json::holds_wider_object;
  auto keys = [](std::size_t n) {
    std::string text = "{";
    for (std::size_t i = 0; i < n; ++i) text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":0";
    return text + "}";
  };
  struct Case {
    std::string text;
    std::size_t limit;
    bool wider;
  } cases[] = {
      {R"({"a":1,"b":2})", 2, false},
      {R"({"a":1,"b":2,"c":3})", 2, true},
      {R"({"a":[1,2,3,4],"b":{"c":1,"d":2}})", 2, false},  // array elements and inner members are not the outer's
      {R"([{"a":1,"b":2},{"a":1,"b":2},{"a":1}])", 2, false},
      {R"({"a":{"b":1,"c":2},"d":3,"e":4})", 2, true},      // counted on after an inner object closes
      {R"({"a,b,c":"{,,,", "d":"\",,"})", 2, false},       // separators in strings
      {keys(platform::json::max_members), platform::json::max_members, false},
      {"[" + keys(platform::json::max_members + 1) + "]", platform::json::max_members, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(holds_wider_object(c.text, c.limit), c.wider) << c.text.substr(0, 40) << " limit " << c.limit;
}

}  // namespace
