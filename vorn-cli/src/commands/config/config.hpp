// The `config` command's handler.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"

namespace vorn::commands::config {

void run(const cli::ConfigCommands& command, const std::optional<std::filesystem::path>& config, const std::optional<std::string>& instance);

// First four characters, "...", last four; "..." alone up to eight characters.
std::string mask_token(std::string_view token);

}  // namespace vorn::commands::config
