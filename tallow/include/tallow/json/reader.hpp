// A one-pass pull reader over JSON text. It reads values straight into the
// caller's objects, skips what the caller does not want without storing it,
// and fails with the fixed texts users see inside decode errors, each with
// the line and column where the reader stood.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/working_memory.hpp"

namespace tallow::json {

// Objects and arrays together nest at most this deep.
inline constexpr int max_depth = 127;

// What decoding may build from a text, in bytes of memory: a small multiple
// of the text plus a fixed base. A value built from a few bytes ("{}" as a
// tree, "{}" as a record) can cost a hundred times its text; past the budget
// the text is refused with "memory limit exceeded".
inline constexpr std::size_t budget_per_byte = 8;
inline constexpr std::size_t budget_base = std::size_t{1} << 20;
constexpr std::size_t budget_for(std::size_t text_bytes) { return budget_per_byte * text_bytes + budget_base; }
// About what a value of a parsed tree costs on the whole (its node, its share
// of container blocks and keys), for readers that can only count values.
inline constexpr std::size_t tree_value_bytes = 48;

// The block a text holds apart from itself: none while it is short enough
// to live inside the string object.
inline std::size_t heap_bytes(const std::string& text) {
  static const std::size_t inside = std::string().capacity();
  return text.capacity() > inside ? text.capacity() + 1 : 0;
}

namespace detail {
// Thrown inside decoding and turned into DecodeError at the boundary; the
// message is complete (position included).
struct Failure {
  std::string message;
};
[[noreturn]] void fail(std::string message);
}  // namespace detail

// What a wrong token was, in the reader's words: null, boolean `true`,
// integer `5`, floating point `3.5`, string "x", sequence, map.
std::string describe_string(std::string_view text);
std::string describe_float(double value);
std::string describe(const nlohmann::ordered_json& value);

// Lexical class of a number token, as the number reads: a non-negative
// integer, a negative integer, or anything else (fraction, exponent, -0, or
// too large for 64 bits), which counts as floating point.
struct Number {
  enum Kind { unsigned_int, signed_int, floating } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text), budget_(budget_for(text.size())) {}

  // Counts what the caller builds from the text against the budget, and
  // against the thread's working memory where the service meters it.
  void charge(std::size_t bytes) {
    if (bytes > budget_ || (memory_ != nullptr && !memory_->take(bytes))) over_budget();
    budget_ -= bytes;
  }

  // Room for one more element of a vector built from the text, charged as
  // the vector really holds it: a larger block is charged before it is made
  // (the old one is still there while the elements move) and the old block
  // is given back once freed, so what the vector holds never runs ahead of
  // the budget, as doubling by itself would.
  template <class Vector>
  void make_room(Vector& items) {
    if (items.size() < items.capacity()) return;
    constexpr std::size_t element = sizeof(typename Vector::value_type);
    const std::size_t held = items.capacity();
    const std::size_t grown = held == 0 ? 1 : 2 * held;
    charge(grown * element);
    items.reserve(grown);
    budget_ += held * element;
    if (memory_ != nullptr) memory_->give(held * element);
  }

  // Skips white space and returns the next byte, or fails with
  // "EOF while parsing a value".
  char peek_value();
  // Fails with "trailing characters" unless only white space is left.
  void expect_end();

  // Wrong-token failures: "invalid type: {found}, expected {expected}". The
  // found token is consumed first so that the position follows it.
  [[noreturn]] void invalid_type(std::string_view expected);
  [[noreturn]] void invalid_value(const std::string& found, std::string_view expected);
  // A failure raised by a record after its own closing bracket or key.
  [[noreturn]] void fail_here(std::string message) const;
  // "duplicate field `key`", raised right after the repeated key.
  [[noreturn]] void duplicate_field(std::string_view key);

  // Scalars. Each fails with the invalid-type text naming `expected`.
  bool read_null();  // true (and consumed) when the next value is null
  std::string read_string(std::string_view expected = "a string");
  void read_string_into(std::string& out, std::string_view expected = "a string");
  bool read_bool(std::string_view expected = "a boolean");
  std::int64_t read_i64(std::string_view expected = "i64");
  std::uint32_t read_u32(std::string_view expected = "u32");
  Number read_number();

  // Objects: enter_object() after peek_value() gave '{'; next_key() yields
  // each key (escapes resolved; valid until the next call) and reads its
  // colon only through value_follows(); leave_object() consumes the '}'.
  void enter_object();
  bool next_key(std::string_view& key);
  void value_follows();
  void leave_object();
  // Arrays: the same protocol with next_element().
  void enter_array();
  bool next_element();
  void leave_array();
  // After a record has taken all its fields from an array form.
  void expect_array_end();

  void skip_value();
  nlohmann::ordered_json read_value();
  // Appends the value as json_text writes its parsed tree compactly: texts
  // re-escaped, numbers as the tree prints them, a repeated key merged as
  // read_value() merges it.
  void read_raw(std::string& out);

  std::size_t offset() const { return pos_; }

 private:
  struct Position {
    std::size_t line;
    std::size_t column;
  };
  Position position_of(std::size_t index) const;
  [[noreturn]] void error_at(std::string message, std::size_t index) const;
  [[noreturn]] void error(std::string message) const { error_at(std::move(message), pos_); }
  [[noreturn]] void peek_error(std::string message) const;
  [[noreturn]] void over_budget() const;
  void skip_ws();
  void enter();
  void leave() { ++remaining_depth_; }
  void read_ident(std::string_view rest);
  void parse_string(std::string& out);  // after the opening quote
  std::string_view parse_key();         // after the opening quote
  void parse_escape(std::string& out);
  std::uint16_t parse_hex4();
  void skip_string();
  template <bool Keep>
  void scan_string(std::string& out);
  std::size_t scan_number(bool& integral);

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = max_depth + 1;
  std::size_t budget_;
  platform::WorkingMemory* memory_ = platform::WorkingMemory::current();
  bool first_ = false;
  std::string key_scratch_;
  std::string text_scratch_;
};

// The shared null-tolerant readers: null gives the empty value.
std::string null_as_empty_text(TextReader& reader);
std::uint32_t null_as_zero(TextReader& reader);
bool null_as_false(TextReader& reader);
std::string null_as_empty_text(const nlohmann::ordered_json& value);
std::uint32_t null_as_zero(const nlohmann::ordered_json& value);
bool null_as_false(const nlohmann::ordered_json& value);

// Readers of an already parsed value, with the same texts and no position.
std::string value_string(const nlohmann::ordered_json& value, std::string_view expected = "a string");
bool value_bool(const nlohmann::ordered_json& value, std::string_view expected = "a boolean");
std::int64_t value_i64(const nlohmann::ordered_json& value, std::string_view expected = "i64");
std::uint32_t value_u32(const nlohmann::ordered_json& value, std::string_view expected = "u32");
[[noreturn]] void value_invalid_type(const nlohmann::ordered_json& value, std::string_view expected);

}  // namespace tallow::json
