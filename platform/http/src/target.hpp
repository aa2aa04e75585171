// The absolute form of a request target ("http://host:8080/path?q"), which a
// server must accept though clients send it only to proxies.
#pragma once

#include <optional>
#include <string_view>

namespace platform::http::detail {

struct AbsoluteTarget {
  std::string_view authority;  // "host:8080"
  std::string_view rest;       // "/path?q"; "" or "?q" when the path is empty
};

inline std::optional<AbsoluteTarget> absolute_form(std::string_view target) {
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto separator = target.find("://");
  if (separator == std::string_view::npos || separator == 0 || !is_alpha(target[0])) return std::nullopt;
  for (const char c : target.substr(0, separator))
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  const std::string_view after = target.substr(separator + 3);
  const auto end = std::min(after.find_first_of("/?"), after.size());
  return AbsoluteTarget{after.substr(0, end), after.substr(end)};
}

}  // namespace platform::http::detail
