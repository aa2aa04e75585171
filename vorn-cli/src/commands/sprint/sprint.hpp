// The sprint command family: its grammar below `vorn sprint` and its handler.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"

namespace vorn::commands::sprint {

// The chosen subcommand with its arguments.
struct SprintCommands {};

// Adds the family's subcommands to `vorn sprint`.
void add_subcommands(platform::cli::Command& command);

// Builds the chosen subcommand from the parse result of `sprint`.
std::expected<SprintCommands, std::string> from_matches(const platform::cli::Matches& matches);

void run(const SprintCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);

}  // namespace vorn::commands::sprint
