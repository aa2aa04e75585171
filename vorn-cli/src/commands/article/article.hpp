// The article command family: its grammar below `vorn article` and its handler.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"

namespace vorn::commands::article {

// The chosen subcommand with its arguments.
struct ArticleCommands {};

// Adds the family's subcommands to `vorn article`.
void add_subcommands(platform::cli::Command& command);

// Builds the chosen subcommand from the parse result of `article`.
std::expected<ArticleCommands, std::string> from_matches(const platform::cli::Matches& matches);

void run(const ArticleCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);

}  // namespace vorn::commands::article
