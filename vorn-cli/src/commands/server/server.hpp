// The `server` family: the YouTrack server itself.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"

namespace tallow::model {
struct ServerConfig;
}

namespace vorn::commands::server {

struct ServerVersionArgs { bool json = false; };
using ServerCommands = std::variant<ServerVersionArgs>;

// Adds the family's subcommands to `vorn server`.
void add_subcommands(platform::cli::Command& command);

// Builds the chosen subcommand from the parse result of `server`.
std::expected<ServerCommands, std::string> from_matches(const platform::cli::Matches& matches);

void run(const ServerCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);

// "YouTrack <version> (build <build>) at <url>", the last two only when known.
std::string summary_line(const tallow::model::ServerConfig& config, std::string_view base_url);

}  // namespace vorn::commands::server
