// A value kept as YouTrack sent it, uninterpreted. It is held as its compact
// JSON text (what json_text gives for the parsed value), so it costs its bytes
// rather than the hundred bytes a value costs as a tree, and it is written
// back exactly as the parsed value would be.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace tallow::json {

class Raw {
 public:
  Raw() = default;  // null
  Raw(std::nullptr_t) {}  // NOLINT: as the value's null converts
  Raw(const nlohmann::ordered_json& value);  // NOLINT: stands in for the value

  // Text the reader or json_text wrote compactly; taken as it is.
  static Raw adopt(std::string compact) {
    Raw raw;
    raw.text_ = std::move(compact);
    return raw;
  }

  const std::string& text() const { return text_; }
  bool is_null() const { return text_ == "null"; }
  // The value as a tree, for the few readers that look inside. Built under
  // the reader's budget for the text: a short text of many small values
  // weighs many times its bytes as a tree. Throws KeptValueRefused.
  nlohmann::ordered_json tree() const;

  friend bool operator==(const Raw&, const Raw&) = default;

 private:
  std::string text_ = "null";
};

}  // namespace tallow::json
