// Checks of tool answers shared by the MCP end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp_driver.hpp"

namespace vorn::testing {

struct DryRunCase {
  std::string tool;
  nlohmann::ordered_json args;  // dry_run is added
  std::string summary;          // the preview's "args"
};

// Each call with dry_run set answers the preview envelope with its summary.
inline void expect_dry_runs(McpDriver& mcp, const std::vector<DryRunCase>& cases) {
  for (const auto& c : cases) {
    auto args = c.args;
    args["dry_run"] = true;
    const auto answer = mcp.call(c.tool, args);
    ASSERT_TRUE(answer.ok()) << c.tool << ": " << answer.message.dump();
    EXPECT_EQ(answer.json().dump(),
              nlohmann::ordered_json({{"dry_run", true}, {"applied", false}, {"tool", c.tool}, {"args", c.summary}})
                  .dump());
  }
}

}  // namespace vorn::testing
