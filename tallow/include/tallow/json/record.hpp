// Record descriptors: one declaration per record drives decoding from JSON
// text, decoding from a parsed value and encoding (the pretty text is always
// written through the value encoder, so the two cannot disagree).
//
// A record is a plain struct with a Descriptor specialisation beside it:
//
//   template <> struct json::Descriptor<Author> {
//     static constexpr std::string_view expecting = "struct Author";
//     static constexpr auto fields = std::tuple{
//         json::field<&Author::login>("login", json::defaulted | json::null_tolerant, json::always),
//         json::field<&Author::full_name>("fullName", json::defaulted | json::null_tolerant, json::always)};
//   };
//
// Fields are listed in declaration order: the order of the key table, of the
// array form and of the written keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tallow/json/error.hpp"
#include "tallow/json/raw.hpp"
#include "tallow/json/reader.hpp"
#include "tallow/json_text.hpp"

namespace tallow::json {

template <class T>
struct Descriptor;

// How a field is read. `not_read` leaves the key out of the key table and
// the field out of the array form (a value the program fills itself).
struct DecodeRule {
  enum Kind : unsigned char { required, defaulted, optional, not_read } kind;
  bool null_tolerant = false;
};
struct NullTolerant {};
inline constexpr DecodeRule required{DecodeRule::required};
inline constexpr DecodeRule defaulted{DecodeRule::defaulted};
inline constexpr DecodeRule optional{DecodeRule::optional};
inline constexpr DecodeRule not_read{DecodeRule::not_read};
inline constexpr NullTolerant null_tolerant{};
constexpr DecodeRule operator|(DecodeRule rule, NullTolerant) {
  rule.null_tolerant = true;
  return rule;
}

// How a field is written.
enum class Encode : unsigned char { always, null_when_absent, omit_when_absent, omit_when_empty, never };
inline constexpr Encode always = Encode::always;
inline constexpr Encode null_when_absent = Encode::null_when_absent;
inline constexpr Encode omit_when_absent = Encode::omit_when_absent;
inline constexpr Encode omit_when_empty = Encode::omit_when_empty;
inline constexpr Encode never = Encode::never;

template <auto Member>
struct Field {
  static constexpr auto member = Member;
  std::string_view key;
  DecodeRule decode;
  Encode encode;
  // Only the schema generator (schema.hpp) reads these: the property's
  // "description" (none when empty) and whether the schema lists it at all.
  std::string_view description{};
  bool advertised = true;
};

template <auto Member>
constexpr Field<Member> field(std::string_view key, DecodeRule decode, Encode encode) {
  return {key, decode, encode, {}, true};
}

template <auto Member>
constexpr Field<Member> field(std::string_view key, DecodeRule decode, Encode encode, std::string_view description,
                              bool advertised = true) {
  return {key, decode, encode, description, advertised};
}

template <class T>
concept Record = requires { Descriptor<T>::fields; };

namespace detail {

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Descriptor<T>::fields)>>;

template <class T, std::size_t I>
constexpr const auto& field_at() {
  return std::get<I>(Descriptor<T>::fields);
}

template <class T, std::size_t I>
constexpr bool is_read() {
  return field_at<T, I>().decode.kind != DecodeRule::not_read;
}

template <class T>
constexpr std::size_t read_count() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return (std::size_t{is_read<T, I>()} + ... + 0);
  }(std::make_index_sequence<field_count<T>>{});
}

template <class T, std::size_t I>
decltype(auto) member_of(T& record) {
  return record.*(std::remove_cvref_t<decltype(field_at<T, I>())>::member);
}

std::string with_elements(std::string_view expecting, std::size_t count);
std::string missing_field(std::string_view key);
std::string fmt_invalid_length(std::size_t length, std::string_view expected);
[[noreturn]] void value_invalid_length(std::size_t length, std::string_view expected);

// Calls f.operator()<I>() for the read field whose key matches; false when
// the key is unknown.
template <class T, class F>
bool dispatch_key(std::string_view key, F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ((is_read<T, I>() && field_at<T, I>().key == key && (f.template operator()<I>(), true)) || ...);
  }(std::make_index_sequence<field_count<T>>{});
}

// The first required field that was not seen, or nullptr.
template <class T>
const std::string_view* first_missing(std::uint64_t seen) {
  const std::string_view* missing = nullptr;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((missing == nullptr && field_at<T, I>().decode.kind == DecodeRule::required && !(seen >> I & 1)
          ? (void)(missing = &field_at<T, I>().key)
          : (void)0),
     ...);
  }(std::make_index_sequence<field_count<T>>{});
  return missing;
}

// ---- from JSON text ----

template <class V>
void read_text(TextReader& r, V& out, bool null_ok);

template <Record T>
void read_record_text(TextReader& r, T& out) {
  static_assert(field_count<T> <= 64);
  char c = r.peek_value();
  std::uint64_t seen = 0;
  if (c == '{') {
    r.enter_object();
    std::string_view key;
    while (r.next_key(key)) {
      bool known = dispatch_key<T>(key, [&]<std::size_t I>() {
        if (seen >> I & 1) r.duplicate_field(key);
        seen |= std::uint64_t{1} << I;
        r.value_follows();
        read_text(r, member_of<T, I>(out), field_at<T, I>().decode.null_tolerant);
      });
      if (!known) {
        r.value_follows();
        r.skip_value();
      }
    }
    r.leave_object();
    if (auto missing = first_missing<T>(seen)) r.fail_here(missing_field(*missing));
  } else if (c == '[') {
    r.enter_array();
    std::size_t read = 0;
    bool ended = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            if constexpr (is_read<T, I>()) {
              if (ended) return;
              if (!r.next_element()) {
                ended = true;
                return;
              }
              read_text(r, member_of<T, I>(out), field_at<T, I>().decode.null_tolerant);
              seen |= std::uint64_t{1} << I;
              ++read;
            }
          }(),
          ...);
    }(std::make_index_sequence<field_count<T>>{});
    if (ended) {
      r.leave_array();
      if (first_missing<T>(seen)) {
        r.fail_here(fmt_invalid_length(read, with_elements(Descriptor<T>::expecting, read_count<T>())));
      }
    } else {
      r.expect_array_end();
    }
  } else {
    r.invalid_type(Descriptor<T>::expecting);
  }
}

template <class V>
void read_text(TextReader& r, V& out, bool null_ok) {
  if constexpr (is_optional<V>::value) {
    if (r.read_null()) {
      out.reset();
    } else {
      read_text(r, out.emplace(), false);
    }
  } else if constexpr (std::is_same_v<V, std::string>) {
    if (null_ok) {
      out = null_as_empty_text(r);
    } else {
      r.read_string_into(out, "a string");
    }
  } else if constexpr (std::is_same_v<V, bool>) {
    out = null_ok ? null_as_false(r) : r.read_bool("a boolean");
  } else if constexpr (std::is_same_v<V, std::uint32_t>) {
    out = null_ok ? null_as_zero(r) : r.read_u32("u32");
  } else if constexpr (std::is_same_v<V, std::int64_t>) {
    if (null_ok && r.read_null()) {
      out = 0;
    } else {
      out = r.read_i64("i64");
    }
  } else if constexpr (std::is_same_v<V, nlohmann::ordered_json>) {
    out = r.read_value();
  } else if constexpr (std::is_same_v<V, Raw>) {
    std::string text;
    r.read_raw(text);
    r.charge(heap_bytes(text));
    out = Raw::adopt(std::move(text));
  } else if constexpr (is_vector<V>::value) {
    if (null_ok && r.read_null()) {
      out.clear();
      return;
    }
    if (r.peek_value() != '[') r.invalid_type("a sequence");
    r.enter_array();
    while (r.next_element()) {
      r.make_room(out);
      read_text(r, out.emplace_back(), false);
    }
    r.leave_array();
  } else {
    static_assert(Record<V>, "no reader for this field type");
    if (null_ok && r.read_null()) {
      out = V{};
      return;
    }
    read_record_text(r, out);
  }
}

// ---- from a parsed value ----

template <class V>
void read_value(const nlohmann::ordered_json& v, V& out, bool null_ok);

template <Record T>
void read_record_value(const nlohmann::ordered_json& v, T& out) {
  std::uint64_t seen = 0;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      dispatch_key<T>(it.key(), [&]<std::size_t I>() {
        seen |= std::uint64_t{1} << I;
        read_value(it.value(), member_of<T, I>(out), field_at<T, I>().decode.null_tolerant);
      });
    }
    if (auto missing = first_missing<T>(seen)) json::detail::fail(missing_field(*missing));
  } else if (v.is_array()) {
    const std::size_t length = v.size();
    std::size_t read = 0;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            if constexpr (is_read<T, I>()) {
              if (read >= length) return;
              read_value(v[read], member_of<T, I>(out), field_at<T, I>().decode.null_tolerant);
              seen |= std::uint64_t{1} << I;
              ++read;
            }
          }(),
          ...);
    }(std::make_index_sequence<field_count<T>>{});
    if (read < read_count<T>() && first_missing<T>(seen)) {
      json::detail::fail(fmt_invalid_length(read, with_elements(Descriptor<T>::expecting, read_count<T>())));
    }
    if (length > read) value_invalid_length(length, "fewer elements in array");
  } else {
    value_invalid_type(v, Descriptor<T>::expecting);
  }
}

template <class V>
void read_value(const nlohmann::ordered_json& v, V& out, bool null_ok) {
  if constexpr (is_optional<V>::value) {
    if (v.is_null()) {
      out.reset();
    } else {
      read_value(v, out.emplace(), false);
    }
  } else if constexpr (std::is_same_v<V, std::string>) {
    out = null_ok ? null_as_empty_text(v) : value_string(v, "a string");
  } else if constexpr (std::is_same_v<V, bool>) {
    out = null_ok ? null_as_false(v) : value_bool(v, "a boolean");
  } else if constexpr (std::is_same_v<V, std::uint32_t>) {
    out = null_ok ? null_as_zero(v) : value_u32(v, "u32");
  } else if constexpr (std::is_same_v<V, std::int64_t>) {
    out = null_ok && v.is_null() ? 0 : value_i64(v, "i64");
  } else if constexpr (std::is_same_v<V, nlohmann::ordered_json>) {
    out = v;
  } else if constexpr (std::is_same_v<V, Raw>) {
    out = Raw(v);
  } else if constexpr (is_vector<V>::value) {
    if (null_ok && v.is_null()) {
      out.clear();
      return;
    }
    if (!v.is_array()) value_invalid_type(v, "a sequence");
    out.reserve(v.size());
    for (const auto& element : v) read_value(element, out.emplace_back(), false);
  } else {
    static_assert(Record<V>, "no reader for this field type");
    if (null_ok && v.is_null()) {
      out = V{};
      return;
    }
    read_record_value(v, out);
  }
}

// ---- from a parsed value that the caller gives up: texts are moved out ----

template <class V>
void take_value(nlohmann::ordered_json& v, V& out, bool null_ok);

template <Record T>
void take_record_value(nlohmann::ordered_json& v, T& out) {
  if (!v.is_object()) {
    read_record_value(v, out);
    return;
  }
  std::uint64_t seen = 0;
  for (auto it = v.begin(); it != v.end(); ++it) {
    dispatch_key<T>(it.key(), [&]<std::size_t I>() {
      seen |= std::uint64_t{1} << I;
      take_value(it.value(), member_of<T, I>(out), field_at<T, I>().decode.null_tolerant);
    });
  }
  if (auto missing = first_missing<T>(seen)) json::detail::fail(missing_field(*missing));
}

template <class V>
void take_value(nlohmann::ordered_json& v, V& out, bool null_ok) {
  if constexpr (is_optional<V>::value) {
    if (v.is_null()) {
      out.reset();
    } else {
      take_value(v, out.emplace(), false);
    }
  } else if constexpr (std::is_same_v<V, std::string>) {
    if (v.is_string()) {
      out = std::move(v.get_ref<std::string&>());
    } else {
      read_value(v, out, null_ok);
    }
  } else if constexpr (std::is_same_v<V, nlohmann::ordered_json>) {
    out = std::move(v);
  } else if constexpr (is_vector<V>::value) {
    if (!v.is_array()) {
      read_value(v, out, null_ok);
      return;
    }
    out.reserve(v.size());
    for (auto& element : v) take_value(element, out.emplace_back(), false);
  } else if constexpr (Record<V>) {
    if (null_ok && v.is_null()) {
      out = V{};
      return;
    }
    take_record_value(v, out);
  } else {
    read_value(v, out, null_ok);
  }
}

// ---- encoding ----

template <class V>
nlohmann::ordered_json write_value(const V& value);

template <class V>
bool is_empty(const V& value) {
  if constexpr (is_optional<V>::value) {
    return !value.has_value();
  } else if constexpr (requires { value.empty(); }) {
    return value.empty();
  } else {
    return false;
  }
}

// Whether a field stays out of what is written, as a tree and as text alike.
template <class F, class V>
bool left_out(const F& f, const V& value) {
  switch (f.encode) {
    case Encode::never: return true;
    case Encode::omit_when_absent:
    case Encode::omit_when_empty: return is_empty(value);
    default: return false;
  }
}

template <Record T>
nlohmann::ordered_json write_record(const T& record) {
  using json = nlohmann::ordered_json;
  json object = json::object();
  // Keys are unique by construction: append without the map's search.
  auto& members = static_cast<std::vector<std::pair<const std::string, json>>&>(object.get_ref<json::object_t&>());
  members.reserve(field_count<T>);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          constexpr const auto& f = field_at<T, I>();
          const auto& value = member_of<T, I>(const_cast<T&>(record));
          if (left_out(f, value)) return;
          members.emplace_back(std::string(f.key), write_value(value));
        }(),
        ...);
  }(std::make_index_sequence<field_count<T>>{});
  return object;
}

template <class V>
nlohmann::ordered_json write_value(const V& value) {
  using json = nlohmann::ordered_json;
  if constexpr (is_optional<V>::value) {
    return value ? write_value(*value) : json(nullptr);
  } else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, bool> ||
                       std::is_same_v<V, std::int64_t> || std::is_same_v<V, std::uint32_t> ||
                       std::is_same_v<V, nlohmann::ordered_json>) {
    return json(value);
  } else if constexpr (std::is_same_v<V, Raw>) {
    return value.tree();
  } else if constexpr (is_vector<V>::value) {
    json array = json::array();
    auto& items = array.get_ref<json::array_t&>();
    items.reserve(value.size());
    for (const auto& element : value) items.push_back(write_value(element));
    return array;
  } else {
    static_assert(Record<V>, "no writer for this field type");
    return write_record(value);
  }
}

// ---- writing text straight from records, in the layout of the tree ----

template <class V>
void write_text(JsonWriter& w, const V& value);

template <Record T>
void write_record_text(JsonWriter& w, const T& record) {
  w.begin('{');
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          constexpr const auto& f = field_at<T, I>();
          const auto& value = member_of<T, I>(const_cast<T&>(record));
          if (left_out(f, value)) return;
          w.member(f.key);
          write_text(w, value);
        }(),
        ...);
  }(std::make_index_sequence<field_count<T>>{});
  w.end();
}

template <class V>
void write_text(JsonWriter& w, const V& value) {
  if constexpr (is_optional<V>::value) {
    if (value) {
      write_text(w, *value);
    } else {
      w.null();
    }
  } else if constexpr (std::is_same_v<V, std::string>) {
    w.string(value);
  } else if constexpr (std::is_same_v<V, bool>) {
    w.boolean(value);
  } else if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, std::uint32_t>) {
    w.number(static_cast<std::int64_t>(value));
  } else if constexpr (std::is_same_v<V, nlohmann::ordered_json>) {
    w.tree(value);
  } else if constexpr (std::is_same_v<V, Raw>) {
    w.compact(value.text());
  } else if constexpr (is_vector<V>::value) {
    w.begin('[');
    for (const auto& element : value) {
      w.element();
      write_text(w, element);
    }
    w.end();
  } else {
    static_assert(Record<V>, "no writer for this field type");
    write_record_text(w, value);
  }
}

}  // namespace detail

// The std::expected face; the fuzzing build has it from fuzz/compat.
#if defined(__cpp_lib_expected)
// Decodes a record, or a std::vector of records, from JSON text in one pass.
template <class T>
std::expected<T, DecodeError> decode(std::string_view text) {
  try {
    TextReader reader(text);
    T out{};
    detail::read_text(reader, out, false);
    reader.expect_end();
    return out;
  } catch (detail::Failure& failure) {
    return std::unexpected(DecodeError{std::move(failure.message)});
  }
}

// Decodes from an already parsed value: same rules, no positions.
template <class T>
std::expected<T, DecodeError> decode_value(const nlohmann::ordered_json& value) {
  try {
    T out{};
    detail::read_value(value, out, false);
    return out;
  } catch (detail::Failure& failure) {
    return std::unexpected(DecodeError{std::move(failure.message)});
  }
}

// The same from a value the caller gives up: texts are moved, not copied.
template <class T>
std::expected<T, DecodeError> decode_value(nlohmann::ordered_json&& value) {
  try {
    T out{};
    detail::take_value(value, out, false);
    return out;
  } catch (detail::Failure& failure) {
    return std::unexpected(DecodeError{std::move(failure.message)});
  }
}

// Parses any JSON text into a value (objects keep member order, a repeated
// key keeps its last value), with the reader's limits and texts.
std::expected<nlohmann::ordered_json, DecodeError> parse(std::string_view text);

#endif

// The record (or list) as a JSON value, keys in declaration order.
template <class T>
nlohmann::ordered_json to_value(const T& value) {
  return detail::write_value(value);
}

// Two-space indented text, as the command line and the tools print it.
std::string pretty(const nlohmann::ordered_json& value);

// Written straight from the record, byte for byte pretty(to_value(value)).
template <class T>
std::string to_pretty(const T& value) {
  JsonWriter writer(2);
  detail::write_text(writer, value);
  return writer.take();
}

// The same text handed to the sink a piece at a time as it is written, so
// that it is never held whole (see JsonWriter's sink).
template <class T>
void write_pretty(const T& value, JsonWriter::Sink sink) {
  JsonWriter writer(2, std::move(sink));
  detail::write_text(writer, value);
  writer.flush();
}

// The same, or nullopt as soon as the text passes limit bytes.
template <class T>
std::optional<std::string> to_pretty_within(const T& value, std::size_t limit) {
  JsonWriter writer(2, limit);
  try {
    detail::write_text(writer, value);
  } catch (const JsonWriter::PastLimit&) {
    return std::nullopt;
  }
  return writer.take();
}

}  // namespace tallow::json
