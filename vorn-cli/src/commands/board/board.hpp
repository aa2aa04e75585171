// The `board` command's handler.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli.hpp"
#include "tallow/model/agile.hpp"

namespace vorn::commands::board {

void run(const cli::BoardCommands& command, const std::optional<std::filesystem::path>& config, const std::optional<std::string>& instance);

// The board table and a line feed on standard output.
void render_boards_table(const std::vector<tallow::model::AgileBoard>& boards);

}  // namespace vorn::commands::board
