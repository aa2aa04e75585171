/*
 * Checks how vorn builds its log filter from an optional filter variable, a -v count and an MCP
 * flag. It also checks that a second install of the global subscriber ends the process.
 */
#include "tracing.hpp"

#include <gtest/gtest.h>

namespace lg = platform::log;

namespace VORN_UNITY_ID {

// A parsable variable replaces the -v rules, so with tallow=debug a vorn debug line is hidden even
// at -vv. An unparsable one is ignored and -v1 applies, which still hides tallow errors.
TEST(LogSetUp, FilterFromVariableOrVerbosity) {
  struct Row {
    std::optional<std::string> variable;
    std::uint8_t verbose;
    bool mcp;
    std::string target;
    lg::Level level;
    bool shown;
  } rows[] = {
      {"tallow=debug", 2, false, "vorn", lg::Level::debug, false},  // the variable wins over -vv
      {"tallow=debug", 2, false, "tallow", lg::Level::debug, true},
      {"vorn=loud", 1, false, "vorn", lg::Level::info, true},  // unparsable: the -v table applies
      {"vorn=loud", 1, false, "marrow", lg::Level::info, true},
      {"vorn=loud", 1, false, std::string(lg::http_trace_target), lg::Level::info, true},
      {"vorn=loud", 1, false, "tallow", lg::Level::error, false},
      {std::nullopt, 0, false, "vorn", lg::Level::warn, true},
      {std::nullopt, 0, false, "vorn", lg::Level::info, false},
      {std::nullopt, 0, true, "marrow", lg::Level::info, true},
      {std::nullopt, 0, true, "vorn", lg::Level::info, false},
      {std::nullopt, 1, true, "vorn", lg::Level::info, true},
      {std::nullopt, 0, true, "gantry::db", lg::Level::warn, true},
      {std::nullopt, 0, true, "gantry::db", lg::Level::info, false},
      {std::nullopt, 0, true, "platform::http", lg::Level::warn, true},
      {std::nullopt, 0, true, "gantry::web", lg::Level::warn, false},
      {std::nullopt, 0, false, "gantry::db", lg::Level::warn, false},
      {std::nullopt, 3, false, "marrow", lg::Level::trace, true},
      {std::nullopt, 255, false, "vorn", lg::Level::trace, true},
      {std::nullopt, 2, false, "vorn", lg::Level::trace, false},
  };
  // Under the MCP flag, marrow info and gantry::db or platform::http warnings pass at -v0, while
  // vorn info needs -v1. -v3 and -v255 both reach trace, but -v2 does not.
  for (const auto& r : rows) {
    auto f = vorn::build_filter(r.variable, r.verbose, r.mcp);
    EXPECT_EQ(f.enabled(r.target, r.level), r.shown)
        << r.variable.value_or("(unset)") << " -v" << int(r.verbose) << " " << r.target;
  }
}

// EXPECT_EXIT runs the block in a child process, which must exit with 101 and print this message
// prefix.
TEST(LogSetUp, SecondInstallationIsAnInternalFault) {
  EXPECT_EXIT(
      {
        vorn::init_tracing(0, false);
        vorn::init_tracing(0, false);
      },
      testing::ExitedWithCode(101), "^Unable to install global subscriber: ");
}

}  // namespace
