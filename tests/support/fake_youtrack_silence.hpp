// The fake as a host that accepts a request and never answers it.
#pragma once

#include "fake_youtrack.hpp"

namespace vorn::testing {

// A handler's answer with this status is never sent: the connection stays
// open without a word until the client closes it. (No HTTP status is 0.)
inline constexpr int kNoAnswer = 0;

inline Response no_answer() {
  Response out;
  out.status = kNoAnswer;
  return out;
}

}  // namespace vorn::testing
