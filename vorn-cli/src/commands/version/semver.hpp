// Semantic Versioning 2.0.0: parsing and ordering, for the release lookup.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::commands::version {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers, none for a release
  std::vector<std::string> build;  // metadata, compared only as the last tie-break

  // Three numeric parts without leading zeros, then an optional "-pre" and
  // "+build"; anything else is none.
  static std::optional<SemVer> parse(std::string_view text);
  std::string to_string() const;

  // Precedence: numbers, then pre-release (a pre-release before its
  // release), then build metadata.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

}  // namespace vorn::commands::version
