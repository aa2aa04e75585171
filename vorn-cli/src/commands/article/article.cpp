// The handler of `vorn article`.
#include "commands/article/article.hpp"

#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>

#include "commands/grammar.hpp"
#include "spindle/config.hpp"

namespace vorn::commands::article {

namespace {

[[noreturn]] void not_built(const char* name) {
  throw std::runtime_error(fmt::format("the article {} command is not built yet", name));
}

}  // namespace

std::string display_id(std::string_view id_readable, std::string_view id) {
  return std::string(id_readable.empty() ? id : id_readable);
}

void run(const ArticleCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance) {
  // Unbuilt subcommands say so before anything else, configured or not.
  std::visit(overloaded{
                 [](const ArticlePullArgs&) { not_built("pull"); },
                 [](const ArticlePushArgs&) { not_built("push"); },
                 [](const ArticleCreateArgs&) { not_built("create"); },
                 [](const ArticleDeleteArgs&) { not_built("delete"); },
                 [](const auto&) {},
             },
             command);

  const auto [loaded, source] = spindle::Config::load_active(config, instance);
  const spindle::Config& c = loaded;
  std::visit(overloaded{
                 [&](const ArticleListArgs& a) { list::run(a, c); },
                 [&](const ArticleInspectArgs& a) { inspect::run(a, c); },
                 [](const auto&) {},
             },
             command);
  std::fflush(stdout);
}

}  // namespace vorn::commands::article
