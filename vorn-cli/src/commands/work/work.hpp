// The work command family: its grammar below `vorn work`, its argument
// records and its handler.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"

namespace spindle {
struct Config;
}

namespace vorn::commands::work {

struct WorkAddArgs {
  std::string issue_id;
  std::uint32_t minutes = 0;
  std::vector<std::string> description;  // the words as typed
  bool json = false;
};

struct WorkCheckArgs {
  std::optional<std::string> date;  // as typed; validated by the handler
  bool json = false;
};

struct WorkListArgs {
  std::string issue_id;
  bool json = false;
};

struct WorkDeleteArgs {
  std::string issue_id;
  std::string work_id;
  bool yes = false;
  bool json = false;
};

// The chosen subcommand with its arguments.
using WorkCommands = std::variant<WorkAddArgs, WorkCheckArgs, WorkListArgs, WorkDeleteArgs>;

// Adds the family's subcommands to `vorn work`.
void add_subcommands(platform::cli::Command& command);

// Builds the chosen subcommand from the parse result of `work`.
std::expected<WorkCommands, std::string> from_matches(const platform::cli::Matches& matches);

void run(const WorkCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);

namespace add { void run(const WorkAddArgs& args, const spindle::Config& config); }
namespace list { void run(const WorkListArgs& args, const spindle::Config& config); }
namespace delete_ {
void run(const WorkDeleteArgs& args, const spindle::Config& config);
void emit_outcome(const WorkDeleteArgs& args, bool dry_run, bool aborted);
}  // namespace delete_

namespace check {

void run(const WorkCheckArgs& args, const spindle::Config& config);

// The day a check covers: [start, end) in epoch ms and its name in messages.
struct Window {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::string label;
};

// A --date names that UTC day; none means the local day holding `now_ms`,
// whose UTC offset (seconds east) is given, or the UTC day without one.
// A text that is no YYYY-MM-DD date gives "--date `{}` not YYYY-MM-DD: {}".
std::expected<Window, std::string> window_for(const std::optional<std::string>& date, std::int64_t now_ms,
                                              std::optional<std::int32_t> utc_offset_seconds);
// The same with the system's clock and time zone.
std::expected<Window, std::string> window_for_date_ms(const std::optional<std::string>& date);

}  // namespace check

}  // namespace vorn::commands::work
