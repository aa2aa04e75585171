// Text helpers of the parser: UTF-8 checks, display width, similarity, styles.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::cli {

struct Styles {
  bool on = false;
  std::string wrap(const char* code, std::string_view s) const {
    return on ? std::string(code) + std::string(s) + "\x1b[0m" : std::string(s);
  }
  std::string heading(std::string_view s) const { return wrap("\x1b[1m\x1b[36m", s); }
  std::string literal(std::string_view s) const { return wrap("\x1b[32m", s); }
  std::string error(std::string_view s) const { return wrap("\x1b[1m\x1b[31m", s); }
  std::string valid(std::string_view s) const { return wrap("\x1b[32m", s); }
  std::string invalid(std::string_view s) const { return wrap("\x1b[31m", s); }
  std::string tip(std::string_view s) const { return wrap("\x1b[32m", s); }
};

namespace text {

bool valid_utf8(std::string_view s);
// Invalid sequences replaced by U+FFFD, for messages only.
std::string lossy(std::string_view s);
// Code points; the help texts are Latin script, so this is their column count.
std::size_t width(std::string_view s);
double jaro(std::string_view a, std::string_view b);
// The candidate most similar to word, when similar enough to suggest.
std::optional<std::string> most_similar(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace text
}  // namespace platform::cli
