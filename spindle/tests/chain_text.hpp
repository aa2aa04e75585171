// The error chain of whatever fn throws, joined with " | ", for one-line expectations.
#pragma once

#include <exception>
#include <string>

#include "platform/error.hpp"

namespace spindle::testing {

inline std::string chain_text(auto&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::string out;
    for (auto& m : platform::error_chain(e)) out += (out.empty() ? "" : " | ") + m;
    return out;
  }
  return "<no error>";
}

}  // namespace spindle::testing
