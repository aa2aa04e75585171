// Text helpers of the parser: similarity and styles.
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

double jaro(std::string_view a, std::string_view b);
// The candidate most similar to word, when similar enough to suggest.
std::optional<std::string> most_similar(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace text
}  // namespace platform::cli
