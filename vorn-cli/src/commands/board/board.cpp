#include "commands/board/board.hpp"

#include <stdexcept>

namespace vorn::commands::board {

void run(const cli::BoardCommands&, const std::optional<std::filesystem::path>&, const std::optional<std::string>&) { throw std::runtime_error("the board commands are not built yet"); }

}  // namespace vorn::commands::board
