// The project command family: its grammar below `vorn project` and its handler.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"

namespace vorn::commands::project {

// The chosen subcommand with its arguments.
struct ProjectCommands {};

// Adds the family's subcommands to `vorn project`.
void add_subcommands(platform::cli::Command& command);

// Builds the chosen subcommand from the parse result of `project`.
std::expected<ProjectCommands, std::string> from_matches(const platform::cli::Matches& matches);

void run(const ProjectCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);

}  // namespace vorn::commands::project
