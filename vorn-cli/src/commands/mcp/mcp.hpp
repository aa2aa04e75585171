// The `mcp` family: the web service and the standard-I/O launch.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"

namespace vorn::commands::mcp {

struct McpServeArgs {
  std::optional<std::string> bind_addr;
  std::optional<std::string> public_base_url;
  std::optional<std::string> database_url;
};
struct McpStdioArgs { std::optional<std::string> base_url; };
using McpCommands = std::variant<McpServeArgs, McpStdioArgs>;

// Adds the family's subcommands to `vorn mcp`.
void add_subcommands(platform::cli::Command& command);

// Builds the chosen subcommand from the parse result of `mcp`.
std::expected<McpCommands, std::string> from_matches(const platform::cli::Matches& matches);

void run(const McpCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);

void serve(const McpServeArgs& args);
void stdio(const McpStdioArgs& args, const std::optional<std::filesystem::path>& config,
           const std::optional<std::string>& instance);

}  // namespace vorn::commands::mcp
