// JSON text of request bodies and of printed answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
  // Takes the text a piece at a time, in order.
  using Sink = std::function<void(std::string_view)>;

  explicit JsonWriter(int indent, std::size_t limit = std::numeric_limits<std::size_t>::max())
      : indent_(indent), limit_(limit) {}
  // Hands the text to the sink instead of keeping it, whenever `chunk` bytes
  // wait and at flush(): lazy opening makes what waits final, and a value
  // nested deep lays out at a hundred times its compact text.
  JsonWriter(int indent, Sink sink, std::size_t chunk = std::size_t{64} << 10)
      : indent_(indent), limit_(std::numeric_limits<std::size_t>::max()), sink_(std::move(sink)), chunk_(chunk) {}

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
  // Hands what waits to the sink.
  void flush();

 private:
  struct Open {
    char bracket;
    std::size_t count;
  };
  void literal(std::string_view text);
  void separate();
  void newline(std::size_t depth);
  // After each value and before each long append: the limit counts what
  // the sink took too.
  void check(std::size_t size) {
    if (size + handed_ > limit_) throw PastLimit{};
    if (out_.size() >= chunk_) flush();
  }

  int indent_;
  std::size_t limit_;
  std::string out_;
  std::vector<Open> open_;
  Sink sink_;
  std::size_t chunk_ = std::numeric_limits<std::size_t>::max();
  std::size_t handed_ = 0;
};

}  // namespace tallow
