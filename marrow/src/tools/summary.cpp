/*
 * Formats log summaries: each `add` or `flag` appends one "key=value" piece and returns the same
 * Summary for chaining, and `finish` joins the pieces with single spaces.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "args.hpp"

namespace marrow::tools {

Summary& Summary::add(std::string_view key, std::string_view value) {
  pieces_.push_back(fmt::format("{}={}", key, value));
  return *this;
}

Summary& Summary::add(std::string_view key, std::uint64_t value) {
  pieces_.push_back(fmt::format("{}={}", key, value));
  return *this;
}

Summary& Summary::flag(std::string_view key, bool value) {
  pieces_.push_back(fmt::format("{}={}", key, value));
  return *this;
}

std::string Summary::finish() const { return fmt::format("{}", fmt::join(pieces_, " ")); }

}  // namespace marrow::tools
