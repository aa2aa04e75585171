#include "commands/user/user.hpp"

#include <stdexcept>

namespace vorn::commands::user {

void run(const cli::UserCommands&, const std::optional<std::filesystem::path>&, const std::optional<std::string>&) { throw std::runtime_error("the user commands are not built yet"); }

}  // namespace vorn::commands::user
