// The `open` command's handler.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli.hpp"

namespace vorn::commands::open {

void run(const cli::OpenArgs& args, const std::optional<std::filesystem::path>& config, const std::optional<std::string>& instance);

}  // namespace vorn::commands::open
