#include "commands/sprint/sprint.hpp"

#include <stdexcept>

namespace vorn::commands::sprint {

void add_subcommands(platform::cli::Command&) {}

std::expected<SprintCommands, std::string> from_matches(const platform::cli::Matches&) { return SprintCommands{}; }

void run(const SprintCommands&, const std::optional<std::filesystem::path>&, const std::optional<std::string>&) {
  throw std::runtime_error("the sprint commands are not built yet");
}

}  // namespace vorn::commands::sprint
