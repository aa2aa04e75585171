/*
 * Logs the command name at debug level, then runs the command with its configuration path and
 * instance.
 */
#include "dispatch.hpp"

#include "platform/log/log.hpp"

namespace vorn::commands {

void dispatch(cli::Cli cli) {
  platform::log::debug("vorn", "dispatching command", {{"command", cli.command}});
  cli.run(cli.config, cli.instance);
}

}  // namespace vorn::commands
