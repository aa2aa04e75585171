#include "platform/json_depth.hpp"

#include <cstddef>
#include <vector>

namespace platform::json {

namespace {

// Hands each byte outside strings (escapes included) to `on`, and stops with
// true at the first one for which `on` says so.
template <class On>
bool any_outside_strings(std::string_view text, On on) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (on(c)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool nests_deeper(std::string_view text, std::size_t limit) {
  // Signed: a closer with nothing open makes the text no JSON, which the
  // parser refuses; counting on past it keeps the scan simple.
  std::ptrdiff_t depth = 0;
  return any_outside_strings(text, [&](char c) {
    if (c == '{' || c == '[') return ++depth > static_cast<std::ptrdiff_t>(limit);
    if (c == '}' || c == ']') --depth;
    return false;
  });
}

bool holds_more_values(std::string_view text, std::size_t limit) {
  // Every value but the first of its container follows a comma, and each
  // container's first one follows its opening bracket; an empty container
  // counts once more than it holds, which keeps the scan to one byte test.
  std::size_t values = 1;
  return any_outside_strings(text, [&](char c) { return (c == ',' || c == '{' || c == '[') && ++values > limit; });
}

bool holds_wider_object(std::string_view text, std::size_t limit) {
  // One count per open container: the members of an object, by its commas;
  // arrays do not count. An empty object counts one member, as above.
  constexpr std::size_t in_array = static_cast<std::size_t>(-1);
  std::vector<std::size_t> open;
  return any_outside_strings(text, [&](char c) {
    switch (c) {
      case '{': open.push_back(1); return limit == 0;
      case '[': open.push_back(in_array); return false;
      case '}':
      case ']':
        if (!open.empty()) open.pop_back();
        return false;
      case ',': return !open.empty() && open.back() != in_array && ++open.back() > limit;
      default: return false;
    }
  });
}

}  // namespace platform::json
