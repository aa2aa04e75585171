#include "platform/json_depth.hpp"

#include <cstddef>

namespace platform::json {

bool nests_deeper(std::string_view text, std::size_t limit) {
  // Signed: a closer with nothing open makes the text no JSON, which the
  // parser refuses; counting on past it keeps the scan simple.
  std::ptrdiff_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > static_cast<std::ptrdiff_t>(limit)) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

bool holds_more_values(std::string_view text, std::size_t limit) {
  // Every value but the first of its container follows a comma, and each
  // container's first one follows its opening bracket; an empty container
  // counts once more than it holds, which keeps the scan to one byte test.
  std::size_t values = 1;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ',' || c == '{' || c == '[') {
      if (++values > limit) return true;
    }
  }
  return false;
}

}  // namespace platform::json
