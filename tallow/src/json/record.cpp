#include "tallow/json/record.hpp"

#include <fmt/format.h>

#include "tallow/json_text.hpp"

namespace tallow::json {

namespace detail {

std::string with_elements(std::string_view expecting, std::size_t count) {
  return fmt::format("{} with {} element{}", expecting, count, count == 1 ? "" : "s");
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string fmt_invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

void value_invalid_length(std::size_t length, std::string_view expected) {
  fail(fmt_invalid_length(length, expected));
}

}  // namespace detail

#if defined(__cpp_lib_expected)
std::expected<nlohmann::ordered_json, DecodeError> parse(std::string_view text) {
  try {
    TextReader reader(text);
    auto value = reader.read_value();
    reader.expect_end();
    return value;
  } catch (detail::Failure& failure) {
    return std::unexpected(DecodeError{std::move(failure.message)});
  }
}

#endif

std::string pretty(const nlohmann::ordered_json& value) {
  return json_text(value, 2);
}

}  // namespace tallow::json

namespace tallow::json {

Raw::Raw(const nlohmann::ordered_json& value) : text_(json_text(value, -1)) {}

// The text is compact JSON that json_text wrote, from a value our reader
// accepted: the reader reads it back to that same value.
nlohmann::ordered_json Raw::tree() const {
  auto value = parse(text_);
  if (!value) throw KeptValueRefused(std::move(value.error()));
  return std::move(*value);
}

}  // namespace tallow::json
