// The sprint command family: its grammar below `vorn sprint`, its argument
// records and its handler. It reads neither the quiet nor the dry-run flag.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"
#include "tallow/model/agile.hpp"

namespace spindle {
struct Config;
}

namespace vorn::commands::sprint {

struct SprintListArgs {
  std::optional<std::string> board;
  bool json = false;
};

struct SprintCurrentArgs {
  std::optional<std::string> board;
  bool json = false;
};

struct SprintCreateArgs {
  std::optional<std::string> board;
  std::string name;
  std::optional<std::string> start;
  std::optional<std::string> finish;
  bool json = false;
};

struct SprintUpdateArgs {
  std::string sprint;
  std::optional<std::string> board;
  std::optional<std::string> name;
  std::optional<std::string> start;
  std::optional<std::string> finish;
  bool json = false;
};

// The chosen subcommand with its arguments, in the order of the help listing.
using SprintCommands = std::variant<SprintListArgs, SprintCurrentArgs, SprintCreateArgs, SprintUpdateArgs>;

// Adds the family's subcommands to `vorn sprint`.
void add_subcommands(platform::cli::Command& command);

// Builds the chosen subcommand from the parse result of `sprint`.
std::expected<SprintCommands, std::string> from_matches(const platform::cli::Matches& matches);

void run(const SprintCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);

// --board unless blank, else the configured board; else an error.
std::string resolve_board(const spindle::Config& config, const std::optional<std::string>& board);
void render_sprint_list(std::string_view board, const std::vector<tallow::model::Sprint>& sprints);
// verb: "Created" or "Updated".
void emit_sprint_result(const tallow::model::Sprint& sprint, std::string_view board, bool json, std::string_view verb);

}  // namespace vorn::commands::sprint
