#include "commands/issue/issue.hpp"

#include <stdexcept>

namespace vorn::commands::issue {

void add_subcommands(platform::cli::Command&) {}

std::expected<IssueCommands, std::string> from_matches(const platform::cli::Matches&) { return IssueCommands{}; }

void run(const IssueCommands&, const std::optional<std::filesystem::path>&, const std::optional<std::string>&) {
  throw std::runtime_error("the issue commands are not built yet");
}

}  // namespace vorn::commands::issue
