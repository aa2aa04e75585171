#include "platform/text.hpp"

#include <array>

namespace platform::text {

namespace {

// Every White_Space character in UTF-8. Matching whole sequences at either
// end keeps malformed or overlong bytes (which name no character) in place.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

}  // namespace

std::string_view trim_start(std::string_view text) {
  for (bool cut = true; cut && !text.empty();) {
    cut = false;
    for (auto blank : kWhiteSpace) {
      if (text.starts_with(blank)) {
        text.remove_prefix(blank.size());
        cut = true;
        break;
      }
    }
  }
  return text;
}

std::string_view trim_end(std::string_view text) {
  for (bool cut = true; cut && !text.empty();) {
    cut = false;
    for (auto blank : kWhiteSpace) {
      if (text.ends_with(blank)) {
        text.remove_suffix(blank.size());
        cut = true;
        break;
      }
    }
  }
  return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

namespace {
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace platform::text
