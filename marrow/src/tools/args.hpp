// Tool-argument records: decoding a call's `arguments` into a record, the
// record's served input schema and its one-line summary, all driven by the
// record's descriptor.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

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

// How a field appears in the call's summary. Values (verbatim, absent ones
// left out; a flag absent reads as false) come first, then the presence
// flags, each group in field order.
enum class Shown : unsigned char {
  value,     // key=value
  presence,  // has_<key>=true|false (or the label given); free text is never shown
  count,     // key=<number of elements>, for a list
  hidden,
};

// One field of an argument record, with its place in the summary and
// whether its value goes into a request path.
template <auto Member>
struct ArgField : tallow::json::Field<Member> {
  Shown shown = Shown::value;
  std::string_view label{};  // the summary's key; the field's own key when empty
  bool path_id = false;

  constexpr ArgField as(std::string_view summary_key) const {
    ArgField f = *this;
    f.label = summary_key;
    return f;
  }
  constexpr ArgField flag(std::string_view summary_key = {}) const {
    ArgField f = *this;
    f.shown = Shown::presence;
    f.label = summary_key;
    return f;
  }
  constexpr ArgField count() const {
    ArgField f = *this;
    f.shown = Shown::count;
    return f;
  }
  constexpr ArgField hidden() const {
    ArgField f = *this;
    f.shown = Shown::hidden;
    return f;
  }
  // Refused by the pipeline, before the body, when it would name no
  // resource or another one once placed in a path.
  constexpr ArgField in_path() const {
    ArgField f = *this;
    f.path_id = true;
    return f;
  }
};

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

// A field of an argument record: required unless the member is optional;
// records are never written back, so no encoding.
template <auto Member>
constexpr ArgField<Member> arg(std::string_view key, std::string_view description) {
  using V = decltype(detail::member_value_type(Member));
  return ArgField<Member>{tallow::json::field<Member>(key,
                                                     detail::is_optional<V>::value ? tallow::json::optional
                                                                                   : tallow::json::required,
                                                     tallow::json::never, description, true),
                          Shown::value, {}, false};
}

// A field the record accepts but its schema does not list (the `dry_run` of
// read-only tools).
template <auto Member>
constexpr ArgField<Member> hidden_arg(std::string_view key) {
  return ArgField<Member>{tallow::json::field<Member>(key, tallow::json::optional, tallow::json::never, {}, false),
                          Shown::hidden, {}, false};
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

// ---- summary ----

// Pieces "key=value" joined by one space; values verbatim, unquoted.
class Summary {
 public:
  Summary& add(std::string_view key, std::string_view value);
  Summary& add(std::string_view key, std::uint64_t value);
  Summary& flag(std::string_view key, bool value);
  std::string finish() const;

 private:
  std::vector<std::string> pieces_;
};

namespace detail {

template <class F>
std::string summary_key(const F& f) {
  if (!f.label.empty()) return std::string(f.label);
  if (f.shown == Shown::presence) return "has_" + std::string(f.key);
  return std::string(f.key);
}

template <class V>
void add_value(Summary& out, const std::string& key, const V& value) {
  if constexpr (std::is_same_v<V, std::optional<bool>>) {
    out.flag(key, value.value_or(false));
  } else if constexpr (is_optional<V>::value) {
    if (value) add_value(out, key, *value);
  } else if constexpr (std::is_same_v<V, std::string>) {
    out.add(key, std::string_view(value));
  } else {
    static_assert(std::is_same_v<V, std::uint32_t>, "no summary for this field type");
    out.add(key, std::uint64_t{value});
  }
}

template <class T, std::size_t I>
void summary_piece(Summary& out, const T& args, bool flags) {
  constexpr const auto& f = std::get<I>(tallow::json::Descriptor<T>::fields);
  const auto& value = args.*(std::remove_cvref_t<decltype(f)>::member);
  using V = std::remove_cvref_t<decltype(value)>;
  if constexpr (f.shown == Shown::value) {
    if (!flags) add_value(out, summary_key(f), value);
  } else if constexpr (f.shown == Shown::count) {
    static_assert(is_optional<V>::value, "a counted field is an optional list");
    if (!flags && value) out.add(summary_key(f), std::uint64_t{value->size()});
  } else if constexpr (f.shown == Shown::presence) {
    if constexpr (is_optional<V>::value) {
      if (flags) out.flag(summary_key(f), value.has_value());
    } else {
      static_assert(std::is_same_v<V, std::string>, "a flagged field is optional or a text");
      if (flags) out.flag(summary_key(f), !value.empty());
    }
  }
}

}  // namespace detail

// The call's one-line summary for its log events and the dry-run envelope.
template <ArgsRecord T>
std::string log_summary(const T& args) {
  Summary out;
  for (bool flags : {false, true}) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (detail::summary_piece<T, I>(out, args, flags), ...);
    }(std::make_index_sequence<std::tuple_size_v<decltype(tallow::json::Descriptor<T>::fields)>>{});
  }
  return out.finish();
}

// An id the record puts into a request path, under its argument key.
struct PathId {
  std::string_view key;
  std::string value;
};

template <ArgsRecord T>
std::vector<PathId> path_ids(const T& args) {
  std::vector<PathId> out;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          constexpr const auto& f = std::get<I>(tallow::json::Descriptor<T>::fields);
          if constexpr (f.path_id) out.push_back({f.key, args.*(std::remove_cvref_t<decltype(f)>::member)});
        }(),
        ...);
  }(std::make_index_sequence<std::tuple_size_v<decltype(tallow::json::Descriptor<T>::fields)>>{});
  return out;
}

}  // namespace marrow::tools
