// The one error of decoding: a message users see verbatim inside
// "decode response from {}: {}".
#pragma once

#include <stdexcept>
#include <utility>
#include <string>

namespace tallow::json {

struct DecodeError {
  // The reader's text; decoding from JSON text adds " at line L column C".
  std::string message;
};

// A kept value refused as a tree (past the decode budget, or an object too
// wide), thrown where it is looked into: "decode kept value: {message}".
class KeptValueRefused : public std::runtime_error {
 public:
  explicit KeptValueRefused(DecodeError error)
      : std::runtime_error("decode kept value: " + error.message), error_(std::move(error)) {}
  const DecodeError& error() const { return error_; }

 private:
  DecodeError error_;
};

}  // namespace tallow::json
