// The issue command family: its grammar below `vorn issue` and its handler.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"

namespace vorn::commands::issue {

// The chosen subcommand with its arguments.
struct IssueCommands {};

// Adds the family's subcommands to `vorn issue`.
void add_subcommands(platform::cli::Command& command);

// Builds the chosen subcommand from the parse result of `issue`.
std::expected<IssueCommands, std::string> from_matches(const platform::cli::Matches& matches);

void run(const IssueCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);

}  // namespace vorn::commands::issue
