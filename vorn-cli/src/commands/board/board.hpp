// The `board` command's handler.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli.hpp"

namespace vorn::commands::board {

void run(const cli::BoardCommands& command, const std::optional<std::filesystem::path>& config, const std::optional<std::string>& instance);

}  // namespace vorn::commands::board
