// The work command family: its grammar below `vorn work` and its handler.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"

namespace vorn::commands::work {

// The chosen subcommand with its arguments.
struct WorkCommands {};

// Adds the family's subcommands to `vorn work`.
void add_subcommands(platform::cli::Command& command);

// Builds the chosen subcommand from the parse result of `work`.
std::expected<WorkCommands, std::string> from_matches(const platform::cli::Matches& matches);

void run(const WorkCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);

}  // namespace vorn::commands::work
