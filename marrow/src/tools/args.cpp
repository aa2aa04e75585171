/*
 * Formats argument-decoding errors and validates generated input schemas.
 */
#include "args.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace marrow::tools::detail {

// For example, a reader message "missing field `id`" becomes "failed to deserialize parameters:
// missing field `id`", which carries the prefix the protocol layer matches on.
ToolArgsError args_error(std::string_view reader_message) {
  return ToolArgsError{fmt::format("failed to deserialize parameters: {}", reader_message)};
}

std::string invalid_type(const nlohmann::ordered_json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", tallow::json::describe(value), expected);
}

// Returns the served form of the schema, not the generated one passed in.
nlohmann::ordered_json checked_schema(nlohmann::ordered_json generated, std::string_view record) {
  auto served = tallow::json::served_schema(std::move(generated));
  // A record whose root is not an object schema is a programming error.
  if (!served) throw std::logic_error(fmt::format("Invalid input schema for `{}`: {}", record, served.error()));
  return std::move(*served);
}

}  // namespace marrow::tools::detail
