#include "commands/auth/auth.hpp"

#include <stdexcept>

namespace vorn::commands::auth {

void run(const cli::AuthCommands&, const std::optional<std::filesystem::path>&, const std::optional<std::string>&) { throw std::runtime_error("the auth commands are not built yet"); }

}  // namespace vorn::commands::auth
