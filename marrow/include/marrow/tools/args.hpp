// Tool-argument records: decoding a call's `arguments` into a record and the
// record's served input schema, both driven by the record's descriptor.
#pragma once

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "tallow/json/record.hpp"
#include "tallow/json/schema.hpp"

namespace marrow::tools {

// A call whose arguments do not fit the record. The protocol layer answers it
// as a tool result with `isError` rather than as a JSON-RPC error; it knows
// it by the code and the message prefix.
struct ToolArgsError {
  static constexpr int code = -32602;
  static constexpr std::string_view prefix = "failed to deserialize parameters:";
  std::string message;  // "failed to deserialize parameters: <reader's message>"
};

template <class T>
concept ArgsRecord = tallow::json::Record<T> && std::is_default_constructible_v<T>;

namespace detail {
template <class C, class V>
V member_value_type(V C::*);
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

ToolArgsError args_error(std::string_view reader_message);
std::string invalid_type(const nlohmann::ordered_json& value, std::string_view expected);
nlohmann::ordered_json checked_schema(nlohmann::ordered_json generated, std::string_view record);
}  // namespace detail

// One field of an argument record: required unless the member is optional;
// records are never written back, so no encoding.
template <auto Member>
constexpr tallow::json::Field<Member> arg(std::string_view key, std::string_view description) {
  using V = decltype(detail::member_value_type(Member));
  return tallow::json::field<Member>(key, detail::is_optional<V>::value ? tallow::json::optional : tallow::json::required,
                                     tallow::json::never, description, true);
}

// A field the record accepts but its schema does not list (the `dry_run` of
// read-only tools).
template <auto Member>
constexpr tallow::json::Field<Member> hidden_arg(std::string_view key) {
  return tallow::json::field<Member>(key, tallow::json::optional, tallow::json::never, {}, false);
}

// Decodes the call's `arguments`, which it consumes (pass it with std::move
// to spare the copies); null, also standing for an absent member, reads as
// the empty object. Anything else that is not an object is refused as a whole.
template <ArgsRecord T>
std::expected<T, ToolArgsError> decode_args(nlohmann::ordered_json arguments) {
  if (arguments.is_null()) arguments = nlohmann::ordered_json::object();
  if (!arguments.is_object()) {
    return std::unexpected(detail::args_error(
        detail::invalid_type(arguments, tallow::json::Descriptor<T>::expecting)));
  }
  auto decoded = tallow::json::decode_value<T>(std::move(arguments));
  if (!decoded) return std::unexpected(detail::args_error(decoded.error().message));
  return std::move(*decoded);
}

// The record's type name, as its decoder and schema title give it.
template <ArgsRecord T>
constexpr std::string_view args_name() {
  return tallow::json::detail::schema_title<T>();
}

// The served input schema of a record, built on first use and shared
// read-only afterwards by every tool that takes the record.
template <ArgsRecord T>
const std::shared_ptr<const nlohmann::ordered_json>& shared_input_schema() {
  // A refused root names the record by its decoder's text ("struct X").
  static const std::shared_ptr<const nlohmann::ordered_json> schema =
      std::make_shared<const nlohmann::ordered_json>(detail::checked_schema(
          tallow::json::generate_schema<T>(), tallow::json::Descriptor<T>::expecting));
  return schema;
}

template <ArgsRecord T>
const nlohmann::ordered_json& input_schema() {
  return *shared_input_schema<T>();
}

}  // namespace marrow::tools
