// The `search` command's handler.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli.hpp"

namespace vorn::commands::search {

void run(const cli::SearchArgs& args, const std::optional<std::filesystem::path>& config, const std::optional<std::string>& instance);

}  // namespace vorn::commands::search
