// The `mcp` commands: the web service and the standard-I/O launch.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli.hpp"

namespace vorn::commands::mcp {

void serve(const cli::McpServeArgs& args);
void stdio(const cli::McpStdioArgs& args, const std::optional<std::filesystem::path>& config,
           const std::optional<std::string>& instance);

}  // namespace vorn::commands::mcp
