/*
 * Reads the instance names and the default pointer from the on-disk store, and marks the default
 * instance with "*" in a table or with a boolean in JSON. Failures in either read are rethrown
 * under their own context.
 */
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/auth/auth_commands.hpp"
#include "platform/error.hpp"
#include "platform/term/table.hpp"
#include "spindle/instances.hpp"
#include "tallow/json/record.hpp"

namespace vorn::commands::auth::list {

void run(const AuthListArgs& args) {
  auto store = spindle::Instances::on_disk();
  auto names = platform::with_context("list instances", [&] { return store.list(); });
  auto pointer = platform::with_context("read default", [&] { return store.read_default_pointer(); });
  // With no pointer, no instance is marked; a pointer naming an instance that is not listed also
  // marks nothing.
  auto is_default = [&](const std::string& name) { return pointer && *pointer == name; };
  // Handled before the empty check, so --json with no instances prints an empty array.
  if (args.json) {
    auto rows = nlohmann::ordered_json::array();
    for (const auto& name : names) rows.push_back({{"name", name}, {"default", is_default(name)}});
    fmt::print("{}\n", tallow::json::pretty(rows));
    return;
  }
  if (names.empty()) {
    fmt::print("No instances. Run `vorn auth login --base-url <url>`.\n");
    return;
  }
  platform::term::Table table({"DEFAULT", "NAME"});
  for (const auto& name : names) table.add_row({is_default(name) ? "*" : "", name});
  table.print();
}

}  // namespace vorn::commands::auth::list
