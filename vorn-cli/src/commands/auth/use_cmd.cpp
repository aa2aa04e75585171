/*
 * Makes a stored instance the default. It checks that the name exists in the on-disk store, then
 * either reports what a dry run would write or writes the default pointer, and prints a
 * confirmation unless quiet.
 */
#include <stdexcept>

#include <fmt/format.h>

#include "commands/auth/auth_commands.hpp"
#include "runtime.hpp"
#include "spindle/instances.hpp"

namespace vorn::commands::auth::use_cmd {

void run(const AuthUseArgs& args) {
  auto store = spindle::Instances::on_disk();
  if (!store.instance_exists(args.name)) {
    throw std::runtime_error(fmt::format(
        "instance '{}' does not exist; run `vorn auth login --base-url <url>` first or `vorn auth list` to see "
        "what's available",
        args.name));
  }
  // The existence check runs first, so a dry run still fails on an unknown name.
  if (runtime::is_dry_run()) {
    if (!runtime::is_quiet()) {
      fmt::print("DRY-RUN: would set default instance to '{}' (write {})\n", args.name,
                 store.default_pointer_path().string());
    }
    return;
  }
  store.write_default_pointer(args.name);
  if (!runtime::is_quiet()) fmt::print("Default instance is now '{}'.\n", args.name);
}

}  // namespace vorn::commands::auth::use_cmd
