// The handler of `vorn work`: one configuration for whichever subcommand.
#include "commands/work/work.hpp"

#include <cstdio>

#include "commands/grammar.hpp"
#include "spindle/config.hpp"

namespace vorn::commands::work {

// Loads the active configuration once, from the given path and instance, then hands it to the
// handler that matches the variant's alternative.
void run(const WorkCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance) {
  const auto [loaded, source] = spindle::Config::load_active(config, instance);
  const spindle::Config& c = loaded;
  std::visit(overloaded{
                 [&](const WorkAddArgs& a) { add::run(a, c); },
                 [&](const WorkCheckArgs& a) { check::run(a, c); },
                 [&](const WorkListArgs& a) { list::run(a, c); },
                 [&](const WorkDeleteArgs& a) { delete_::run(a, c); },
             },
             command);
  // Runs only when a handler returns normally; on an exception main flushes stdout itself before
  // writing its error report.
  std::fflush(stdout);
}

}  // namespace vorn::commands::work
