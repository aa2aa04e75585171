// The handler of `vorn article`.
#include "commands/article/article.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "commands/grammar.hpp"
#include "spindle/config.hpp"

namespace vorn::commands::article {

// Picks the readable id unless it is empty; e.g. ("A-7", "1-2") gives "A-7", and ("", "1-2") gives
// "1-2".
std::string display_id(std::string_view id_readable, std::string_view id) {
  return std::string(id_readable.empty() ? id : id_readable);
}

// The configuration is loaded once and passed by reference to whichever handler the variant holds;
// each alternative of ArticleCommands has exactly one lambda.
void run(const ArticleCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance) {
  const auto [loaded, source] = spindle::Config::load_active(config, instance);
  const spindle::Config& c = loaded;
  std::visit(overloaded{
                 [&](const ArticleListArgs& a) { list::run(a, c); },
                 [&](const ArticleInspectArgs& a) { inspect::run(a, c); },
                 [&](const ArticlePullArgs& a) { pull::run(a, c); },
                 [&](const ArticlePushArgs& a) { push::run(a, c); },
                 [&](const ArticleCreateArgs& a) { create::run(a, c); },
                 [&](const ArticleDeleteArgs& a) { delete_::run(a, c); },
             },
             command);
  // Handlers write through stdio, so the flush makes their output appear before control returns.
  std::fflush(stdout);
}

}  // namespace vorn::commands::article
