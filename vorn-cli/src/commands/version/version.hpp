// The `version` family: the banner, the update check and the self-update.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"

namespace vorn::commands::version {

enum class Train { release, latest };
struct VersionShow {};
struct CheckArgs { std::optional<std::string> url; std::optional<Train> train; };
struct UpdateArgs { std::optional<std::string> url; std::optional<Train> train; bool dry_run = false; bool force = false; };
using VersionCommands = std::variant<VersionShow, CheckArgs, UpdateArgs>;

// Adds the family's subcommands to `vorn version`.
void add_subcommands(platform::cli::Command& command);

// Builds the chosen subcommand from the parse result of `version`; none
// when it was given without one.
std::expected<std::optional<VersionCommands>, std::string> from_matches(const platform::cli::Matches& matches);

// Needs no configuration; the parameters keep the shape every family shares.
void run(const std::optional<VersionCommands>& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);

std::string_view train_name(Train train);

}  // namespace vorn::commands::version
