// The `list` command's handler.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli.hpp"

namespace vorn::commands::list {

void run(const cli::ListArgs& args, const std::optional<std::filesystem::path>& config, const std::optional<std::string>& instance);

}  // namespace vorn::commands::list
