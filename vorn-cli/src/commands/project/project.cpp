#include "commands/project/project.hpp"

#include <stdexcept>

namespace vorn::commands::project {

void add_subcommands(platform::cli::Command&) {}

std::expected<ProjectCommands, std::string> from_matches(const platform::cli::Matches&) { return ProjectCommands{}; }

void run(const ProjectCommands&, const std::optional<std::filesystem::path>&, const std::optional<std::string>&) {
  throw std::runtime_error("the project commands are not built yet");
}

}  // namespace vorn::commands::project
