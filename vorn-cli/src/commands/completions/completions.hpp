// The `completions` command's handler.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "platform/cli/command.hpp"

namespace vorn::commands::completions {

void run(const cli::CompletionsArgs& args);

// The shell's completion script for the tree, completing the program `name`.
// Built by walking the tree, so new commands and options complete at once.
std::string script(const platform::cli::Command& root, cli::Shell shell, std::string_view name);

}  // namespace vorn::commands::completions
