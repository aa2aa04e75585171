// JSON text of request bodies and of printed answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tallow {

// Byte for byte what `dump(indent, ' ', false, error_handler_t::replace)`
// gives (compact for -1), but long strings are copied in runs: an article
// body is megabytes, which the generic serializer walks one byte at a time.
std::string json_text(const nlohmann::ordered_json& value, int indent = -1);

// The same text when it is at most limit bytes; nullopt as soon as writing
// passes the limit, so a text too long to keep is never built whole.
std::optional<std::string> json_text_within(const nlohmann::ordered_json& value, int indent, std::size_t limit);

// A text as json_text writes it, quotes and escapes included.
void append_json_string(std::string& out, std::string_view text);

// Writes the layout of json_text straight from values the caller walks, with
// no tree in between. Containers open lazily, so one that stays empty is
// written "{}" or "[]" as the tree would be. Throws PastLimit once the text
// passes the limit.
class JsonWriter {
 public:
  struct PastLimit {};

  explicit JsonWriter(int indent, std::size_t limit = std::numeric_limits<std::size_t>::max())
      : indent_(indent), limit_(limit) {}

  void begin(char open) { open_.push_back({open, 0}); }
  void end();
  // Before each member of an object, and each element of an array.
  void member(std::string_view key);
  void element();

  void string(std::string_view text);
  void boolean(bool value) { literal(value ? "true" : "false"); }
  void number(std::int64_t value);
  void null() { literal("null"); }
  void tree(const nlohmann::ordered_json& value);
  // A value already written compactly by json_text, re-laid at this depth.
  void compact(std::string_view text);

  std::string take() { return std::move(out_); }

 private:
  struct Open {
    char bracket;
    std::size_t count;
  };
  void literal(std::string_view text);
  void separate();
  void newline(std::size_t depth);
  void check(std::size_t size) const {
    if (size > limit_) throw PastLimit{};
  }

  int indent_;
  std::size_t limit_;
  std::string out_;
  std::vector<Open> open_;
};

}  // namespace tallow
