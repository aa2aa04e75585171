// The `completions` command's handler.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli.hpp"

namespace vorn::commands::completions {

void run(const cli::CompletionsArgs& args);

}  // namespace vorn::commands::completions
