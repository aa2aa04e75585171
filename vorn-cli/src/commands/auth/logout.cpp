/*
 * Removes a named instance, or the current default when no name is given. Removing the default is
 * refused unless --force is passed, and in that case the default pointer is cleared after the
 * instance is removed. A dry-run reports the planned deletion and returns before anything changes.
 */
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "commands/auth/auth_commands.hpp"
#include "runtime.hpp"
#include "spindle/instances.hpp"

namespace vorn::commands::auth::logout {

void run(const AuthLogoutArgs& args) {
  auto store = spindle::Instances::on_disk();
  std::string name;
  if (args.name) {
    name = *args.name;
  } else if (auto pointer = store.read_default_pointer()) {
    name = *pointer;
  } else {
    throw std::runtime_error("no instance name supplied and no default set; pass a name or run `vorn auth list`");
  }
  // Checked before the default test, so a misspelled name fails here rather than with the default
  // refusal.
  if (!store.instance_exists(name)) throw std::runtime_error(fmt::format("instance '{}' does not exist", name));

  // Read again here because the first read happens only when no name was given.
  auto pointer = store.read_default_pointer();
  bool is_default = pointer && *pointer == name;
  // Checked before the dry-run so a rehearsal reports the same refusal.
  if (is_default && !args.force) {
    throw std::runtime_error(fmt::format(
        "'{}' is the default instance; switch the default with `vorn auth use <other>` first or pass `--force`", name));
  }
  if (runtime::is_dry_run()) {
    if (!runtime::is_quiet()) {
      fmt::print("DRY-RUN: would delete {}{}\n", store.instance_path(name).string(),
                 is_default ? " and clear the default pointer" : "");
    }
    return;
  }
  // The instance is removed first, so a failure to clear the pointer is reported as happening
  // after the instance was already gone.
  store.remove(name);
  if (is_default) {
    std::error_code ec;
    std::filesystem::remove(store.default_pointer_path(), ec);
    if (ec) {
      throw std::runtime_error(
          fmt::format("instance '{}' removed but failed to clear default pointer: {}", name, ec.message()));
    }
  }
  // Quiet mode suppresses both success lines but not errors, which are thrown.
  if (!runtime::is_quiet()) {
    fmt::print("Removed instance '{}'.\n", name);
    if (is_default) fmt::print("(Was the default; no instance is currently default.)\n");
  }
}

}  // namespace vorn::commands::auth::logout
