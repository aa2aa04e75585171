// Error texts of the REST operations, for the api_* tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tallow/errors.hpp"
#include "thrown.hpp"

namespace tallow_test {

// The text of the ApiError fn throws, checked to be a refusal of the
// caller's input (Kind::Invalid); "no error" when fn returns.
inline std::string invalid_message(const std::function<void()>& fn) {
  return vorn::testing::thrown_text<tallow::ApiError>(
      fn, [](const tallow::ApiError& e) { EXPECT_EQ(e.kind(), tallow::ApiError::Kind::Invalid) << e.what(); });
}

}  // namespace tallow_test
