// The `board` family: agile boards.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"

namespace tallow::model {
struct AgileBoard;
}

namespace vorn::commands::board {

struct BoardListArgs { bool json = false; };
using BoardCommands = std::variant<BoardListArgs>;

// Adds the family's subcommands to `vorn board`.
void add_subcommands(platform::cli::Command& command);

// Builds the chosen subcommand from the parse result of `board`.
std::expected<BoardCommands, std::string> from_matches(const platform::cli::Matches& matches);

void run(const BoardCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);

// The board table and a line feed on standard output.
void render_boards_table(const std::vector<tallow::model::AgileBoard>& boards);

}  // namespace vorn::commands::board
