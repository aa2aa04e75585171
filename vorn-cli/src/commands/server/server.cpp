#include "commands/server/server.hpp"

#include <stdexcept>

namespace vorn::commands::server {

void run(const cli::ServerCommands&, const std::optional<std::filesystem::path>&, const std::optional<std::string>&) { throw std::runtime_error("the server commands are not built yet"); }

}  // namespace vorn::commands::server
