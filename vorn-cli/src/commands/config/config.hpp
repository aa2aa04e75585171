// The `config` family: the active configuration file.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"

namespace vorn::commands::config {

struct ConfigSetArgs { std::string key; std::string value; };
struct ConfigView {};
struct ConfigShow {};
using ConfigCommands = std::variant<ConfigSetArgs, ConfigView, ConfigShow>;

// Adds the family's subcommands to `vorn config`.
void add_subcommands(platform::cli::Command& command);

// Builds the chosen subcommand from the parse result of `config`.
std::expected<ConfigCommands, std::string> from_matches(const platform::cli::Matches& matches);

void run(const ConfigCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);

// First four characters, "...", last four; "..." alone up to eight characters.
std::string mask_token(std::string_view token);

}  // namespace vorn::commands::config
