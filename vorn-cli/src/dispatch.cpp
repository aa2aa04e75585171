#include "dispatch.hpp"

#include "commands/article/article.hpp"
#include "commands/auth/auth.hpp"
#include "commands/board/board.hpp"
#include "commands/completions/completions.hpp"
#include "commands/config/config.hpp"
#include "commands/issue/issue.hpp"
#include "commands/list/list.hpp"
#include "commands/mcp/mcp.hpp"
#include "commands/open/open.hpp"
#include "commands/project/project.hpp"
#include "commands/search/search.hpp"
#include "commands/server/server.hpp"
#include "commands/sprint/sprint.hpp"
#include "commands/user/user.hpp"
#include "commands/version/version.hpp"
#include "commands/work/work.hpp"
#include "platform/log/log.hpp"

namespace vorn::commands {

namespace {

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

constexpr const char* names[] = {"auth",    "list",   "board",   "sprint", "issue",  "config",
                                 "work",    "user",   "project", "server", "article", "open",
                                 "search",  "completions", "version", "mcp"};

}  // namespace

void dispatch(cli::Cli cli) {
  platform::log::debug("vorn", "dispatching command", {{"command", names[cli.command.index()]}});
  const auto& config = cli.config;
  const auto& instance = cli.instance;
  std::visit(overloaded{
                 [&](const cli::Auth& c) { auth::run(c.command, config, instance); },
                 [&](const cli::List& c) { list::run(c.args, config, instance); },
                 [&](const cli::Board& c) { board::run(c.command, config, instance); },
                 [&](const cli::Sprint& c) { sprint::run(c.command, config, instance); },
                 [&](const cli::Issue& c) { issue::run(c.command, config, instance); },
                 [&](const cli::Config& c) { config::run(c.command, config, instance); },
                 [&](const cli::Work& c) { work::run(c.command, config, instance); },
                 [&](const cli::User& c) { user::run(c.command, config, instance); },
                 [&](const cli::Project& c) { project::run(c.command, config, instance); },
                 [&](const cli::Server& c) { server::run(c.command, config, instance); },
                 [&](const cli::Article& c) { article::run(c.command, config, instance); },
                 [&](const cli::Open& c) { open::run(c.args, config, instance); },
                 [&](const cli::Search& c) { search::run(c.args, config, instance); },
                 [&](const cli::Completions& c) { completions::run(c.args); },
                 [&](const cli::Version& c) { version::run(c.command); },
                 [&](const cli::Mcp& c) {
                   std::visit(overloaded{
                                  [&](const cli::McpServeArgs& a) { mcp::serve(a); },
                                  [&](const cli::McpStdioArgs& a) { mcp::stdio(a, config, instance); },
                              },
                              c.command);
                 },
             },
             cli.command);
}

}  // namespace vorn::commands
