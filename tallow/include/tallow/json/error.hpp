// The one error of decoding: a message users see verbatim inside
// "decode response from {}: {}".
#pragma once

#include <string>

namespace tallow::json {

struct DecodeError {
  // The reader's text; decoding from JSON text adds " at line L column C".
  std::string message;
};

}  // namespace tallow::json
