// The `version` command's handler.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli.hpp"

namespace vorn::commands::version {

void run(const std::optional<cli::VersionCommands>& command);

}  // namespace vorn::commands::version
