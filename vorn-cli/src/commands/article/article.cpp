#include "commands/article/article.hpp"

#include <stdexcept>

namespace vorn::commands::article {

void add_subcommands(platform::cli::Command&) {}

std::expected<ArticleCommands, std::string> from_matches(const platform::cli::Matches&) { return ArticleCommands{}; }

void run(const ArticleCommands&, const std::optional<std::filesystem::path>&, const std::optional<std::string>&) {
  throw std::runtime_error("the article commands are not built yet");
}

}  // namespace vorn::commands::article
