/*
 * Runs the binary once with each version flag and requires exit code 0, nothing on standard error,
 * and standard output that is exactly one line matching the banner pattern.
 */
#include <regex>

#include <gtest/gtest.h>

#include "process.hpp"

namespace VORN_UNITY_ID {

TEST(Version, PrintsTheBannerLine) {
  for (const char* flag : {"--version", "-V"}) {
    auto result = vorn::testing::run_process(VORN_BINARY, {.args = {flag}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(std::regex_match(result.out, std::regex(R"(vorn \d+\.\d+\.\d+ \([0-9a-f]{12}, built \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\)\n)")))
        << result.out;
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
