// The `config` command's handler.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli.hpp"

namespace vorn::commands::config {

void run(const cli::ConfigCommands& command, const std::optional<std::filesystem::path>& config, const std::optional<std::string>& instance);

}  // namespace vorn::commands::config
