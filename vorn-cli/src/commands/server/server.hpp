// The `server` command's handler.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli.hpp"

namespace tallow::model {
struct ServerConfig;
}

namespace vorn::commands::server {

void run(const cli::ServerCommands& command, const std::optional<std::filesystem::path>& config, const std::optional<std::string>& instance);

// "YouTrack <version> (build <build>) at <url>", the last two only when known.
std::string summary_line(const tallow::model::ServerConfig& config, std::string_view base_url);

}  // namespace vorn::commands::server
