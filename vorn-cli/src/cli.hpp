// The `vorn` command line: the root, its global options and the record a
// successful parse is turned into. Each family owns its own grammar and
// records (commands/<family>/).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"

namespace vorn::cli {

// The variable whose directives replace the -v table.
inline constexpr const char* log_filter_variable = "VORN_LOG";

// The chosen command bound to its arguments, run against the configuration
// the global options name.
using Run = std::function<void(const std::optional<std::filesystem::path>& config,
                               const std::optional<std::string>& instance)>;

struct Cli {
  std::optional<std::filesystem::path> config;
  std::optional<std::string> instance;
  bool quiet = false;
  bool dry_run = false;
  std::uint8_t verbose = 0;
  std::string_view command;  // the top-level command's name
  Run run;
};

// The complete tree; environment fallbacks are read now.
platform::cli::Command vorn_command();

// The record of a successful parse; an error only when grammar and records disagree.
std::expected<Cli, std::string> build_cli(const platform::cli::Matches& matches);

}  // namespace vorn::cli
