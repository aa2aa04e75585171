// The `completions` command: shell completion scripts for the whole tree.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"

namespace vorn::commands::completions {

enum class Shell { bash, elvish, fish, powershell, zsh };
struct CompletionsArgs { Shell shell = Shell::bash; };

// Adds the arguments of `vorn completions`.
void add_arguments(platform::cli::Command& command);

// Builds the arguments from the parse result of `completions`.
std::expected<CompletionsArgs, std::string> from_matches(const platform::cli::Matches& matches);

// Needs no configuration; the parameters keep the shape every family shares.
void run(const CompletionsArgs& args, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);

std::string_view shell_name(Shell shell);

// The shell's completion script for the tree, completing the program `name`.
// Built by walking the tree, so new commands and options complete at once.
std::string script(const platform::cli::Command& root, Shell shell, std::string_view name);

}  // namespace vorn::commands::completions
