#include "commands/version/version.hpp"

#include <stdexcept>

namespace vorn::commands::version {

void run(const std::optional<cli::VersionCommands>&) { throw std::runtime_error("the version commands are not built yet"); }

}  // namespace vorn::commands::version
