#include "commands/work/work.hpp"

#include <stdexcept>

namespace vorn::commands::work {

void add_subcommands(platform::cli::Command&) {}

std::expected<WorkCommands, std::string> from_matches(const platform::cli::Matches&) { return WorkCommands{}; }

void run(const WorkCommands&, const std::optional<std::filesystem::path>&, const std::optional<std::string>&) {
  throw std::runtime_error("the work commands are not built yet");
}

}  // namespace vorn::commands::work
