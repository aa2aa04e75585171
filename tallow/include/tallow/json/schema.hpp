// JSON Schema (draft 2020-12) of a record, generated from the same
// descriptor that decodes it, so the advertised keys cannot drift from the
// accepted ones.
//
// The descriptor may add two optional members for the schema root:
//
//   static constexpr std::string_view title = "Author";        // default: `expecting` without "struct "
//   static constexpr std::string_view description = "...";    // default: none
//
// A field's "description" and whether it is listed at all come from its
// `field(key, decode, encode, description, advertised)` entry.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tallow/json/record.hpp"

namespace tallow::json {

inline constexpr std::string_view schema_dialect = "https://json-schema.org/draft/2020-12/schema";

namespace detail {

// The type part of a property: "type" first, then its qualifiers.
template <class V>
nlohmann::ordered_json type_schema() {
  using json = nlohmann::ordered_json;
  json out = json::object();
  if constexpr (std::is_same_v<V, std::string>) {
    out["type"] = "string";
  } else if constexpr (std::is_same_v<V, bool>) {
    out["type"] = "boolean";
  } else if constexpr (std::is_same_v<V, std::uint32_t>) {
    out["type"] = "integer";
    out["format"] = "uint32";
    out["minimum"] = 0;
  } else if constexpr (std::is_same_v<V, std::int64_t>) {
    out["type"] = "integer";
    out["format"] = "int64";
  } else if constexpr (std::is_same_v<V, nlohmann::ordered_json>) {
    // Any JSON value: the empty schema.
  } else if constexpr (is_vector<V>::value) {
    out["type"] = "array";
    out["items"] = type_schema<typename V::value_type>();
  } else {
    static_assert(!Record<V>, "nested records would need $defs, which no schema uses yet");
    static_assert(Record<V>, "no schema for this field type");
  }
  return out;
}

// "description", then the type part, with "type" widened to admit null and
// "default": null for an optional value.
template <class V>
nlohmann::ordered_json property_schema(std::string_view description) {
  using json = nlohmann::ordered_json;
  json out = json::object();
  if (!description.empty()) out["description"] = description;
  if constexpr (is_optional<V>::value) {
    json inner = type_schema<typename V::value_type>();
    for (auto& [key, value] : inner.items()) {
      if (key == "type") {
        out["type"] = json::array({std::move(value), "null"});
      } else {
        out[key] = std::move(value);
      }
    }
    out["default"] = nullptr;
  } else {
    json inner = type_schema<V>();
    for (auto& [key, value] : inner.items()) out[key] = std::move(value);
  }
  return out;
}

template <class T>
constexpr std::string_view schema_title() {
  if constexpr (requires { Descriptor<T>::title; }) {
    return Descriptor<T>::title;
  } else {
    std::string_view name = Descriptor<T>::expecting;
    constexpr std::string_view prefix = "struct ";
    if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
    return name;
  }
}

}  // namespace detail

// The schema as generated: "$schema", "title", "description" (when the
// record has one), "type" "object", "properties" (when a field is listed),
// "required" (when a listed field is required).
template <Record T>
nlohmann::ordered_json generate_schema() {
  using json = nlohmann::ordered_json;
  json root = json::object();
  root["$schema"] = schema_dialect;
  root["title"] = detail::schema_title<T>();
  if constexpr (requires { Descriptor<T>::description; }) root["description"] = Descriptor<T>::description;
  root["type"] = "object";
  json properties = json::object();
  json required = json::array();
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          constexpr const auto& f = detail::field_at<T, I>();
          if constexpr (f.decode.kind != DecodeRule::not_read) {
            if (!f.advertised) return;
            using V = std::remove_cvref_t<decltype(detail::member_of<T, I>(std::declval<T&>()))>;
            properties[std::string(f.key)] = detail::property_schema<V>(f.description);
            if (f.decode.kind == DecodeRule::required) required.push_back(f.key);
          }
        }(),
        ...);
  }(std::make_index_sequence<detail::field_count<T>>{});
  if (!properties.empty()) root["properties"] = std::move(properties);
  if (!required.empty()) root["required"] = std::move(required);
  return root;
}

#if defined(__cpp_lib_expected)
// The schema as a tool serves it: the root must be an object schema, and
// loses "title" and "description", each removal moving the last member into
// the removed member's place. The error says why a root was refused.
std::expected<nlohmann::ordered_json, std::string> served_schema(nlohmann::ordered_json generated);
#endif

}  // namespace tallow::json
