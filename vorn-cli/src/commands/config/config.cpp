#include "commands/config/config.hpp"

#include <stdexcept>

namespace vorn::commands::config {

void run(const cli::ConfigCommands&, const std::optional<std::filesystem::path>&, const std::optional<std::string>&) { throw std::runtime_error("the config commands are not built yet"); }

}  // namespace vorn::commands::config
