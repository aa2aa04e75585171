// `vorn project vcs ...`: a project's VCS processors, read and changed by
// writing the whole processor list back.
#include <algorithm>
#include <cstdio>
#include <iterator>

#include <fmt/format.h>

#include "commands/grammar.hpp"
#include "commands/project/project.hpp"
#include "platform/error.hpp"
#include "platform/term/table.hpp"
#include "runtime.hpp"
#include "spindle/config.hpp"
#include "tallow/api/vcs.hpp"
#include "tallow/json/record.hpp"

namespace vorn::commands::project {

namespace {

// Builds the endpoint label that emit_dry_run_mutation shows in dry-run mode. It is text only; no
// request is sent with it. For example, short_name "ABC" with note "processors, add" gives "POST
// /api/admin/projects/<ABC>/plugins/vcsIntegrationSettings (processors, add)".
std::string settings_endpoint(std::string_view short_name, std::string_view note) {
  return fmt::format("POST /api/admin/projects/<{}>/plugins/vcsIntegrationSettings ({})", short_name, note);
}

}  // namespace

// Suffixes are tried longest first, and only the first match is stripped. "GiteaChangesProcessor"
// skips the two longer suffixes and becomes "Gitea"; if "Processor" were tried first it would
// become "GiteaChanges". The strict size test returns a type equal to a suffix, such as
// "Processor", unchanged instead of empty.
std::string short_processor_type(std::string_view type) {
  for (std::string_view suffix : {"ProjectVcsChangesProcessor", "VcsChangesProcessor", "ChangesProcessor", "Processor"})
    if (type.size() > suffix.size() && type.ends_with(suffix)) return std::string(type.substr(0, type.size() - suffix.size()));
  return std::string(type);
}

// Each variant alternative goes to its handler with the same config. std::visit needs a lambda for
// every alternative, so adding a subcommand type without a handler fails to compile.
void vcs_run(const ProjectVcsCommands& command, const spindle::Config& config) {
  std::visit(overloaded{
                 [&](const ProjectVcsListArgs& a) { vcs_list(a, config); },
                 [&](const ProjectVcsShowArgs& a) { vcs_show(a, config); },
                 [&](const ProjectVcsAddArgs& a) { vcs_add(a, config); },
                 [&](const ProjectVcsUpdateArgs& a) { vcs_update(a, config); },
                 [&](const ProjectVcsDeleteArgs& a) { vcs_delete(a, config); },
             },
             command);
}

void vcs_list(const ProjectVcsListArgs& args, const spindle::Config& config) {
  const tallow::Client client = config.client();
  auto processors = platform::with_context(fmt::format("list VCS processors for {}", args.short_name), [&] {
    return tallow::api::list_project_vcs_processors(client, args.short_name);
  });
  // Filtering happens on the client after the full list is fetched, and before the JSON branch, so
  // --json output is filtered too. If every processor is disabled, the text path prints the "No
  // VCS integration" message.
  if (args.enabled_only) std::erase_if(processors, [](const auto& p) { return !p.enabled; });
  if (args.json) {
    print_json(tallow::json::to_value(processors));
    return;
  }
  // This message appears only in text mode; JSON mode has already printed whatever the empty list
  // serialises to.
  if (processors.empty()) {
    put(fmt::format("No VCS integration configured for {}.\n", args.short_name));
    return;
  }
  platform::term::Table table({"ID", "SERVER URL", "PATH", "ENABLED", "TYPE"});
  for (const auto& p : processors)
    table.add_row({p.id, p.server_url, p.path, p.enabled ? "yes" : "", short_processor_type(p.type)});
  table.print_for_stdout();
}

void vcs_show(const ProjectVcsShowArgs& args, const spindle::Config& config) {
  const tallow::Client client = config.client();
  const auto p = platform::with_context(fmt::format("show VCS processor {} for {}", args.id, args.short_name), [&] {
    return tallow::api::get_project_vcs_processor(client, args.short_name, args.id);
  });
  if (args.json) {
    print_json(tallow::json::to_value(p));
    return;
  }
  put(fmt::format("id:                  {}\n", p.id));
  put(fmt::format("type:                {}\n", p.type));
  put(fmt::format("enabled:             {}\n", p.enabled ? "yes" : "no"));
  put(fmt::format("server url:          {}\n", p.server_url));
  put(fmt::format("server id:           {}\n", p.server_id));
  put(fmt::format("path:                {}\n", p.path));
  put(fmt::format("branch specification: {}\n", p.branch_spec));
  put(fmt::format("committers:          {}\n", p.committers));
}

void vcs_add(const ProjectVcsAddArgs& args, const spindle::Config& config) {
  const tallow::Client client = config.client();
  // The dry-run check comes before any request, so nothing reaches the server. The payload shows
  // only the processor that would be added, with its type fixed to "GiteaChangesProcessor"
  // whatever the server URL.
  if (runtime::is_dry_run()) {
    Json payload = Json::object();
    payload["$type"] = "GiteaChangesProcessor";
    payload["server"] = Json{{"url", args.server}};
    payload["path"] = args.path;
    // enabled is the inverse of --disabled, so a new processor is enabled unless asked otherwise.
    // The same value goes to the real create call.
    payload["enabled"] = !args.disabled;
    // branchSpecification is included only when given, so the preview does not show an empty
    // value.
    if (args.branch_spec) payload["branchSpecification"] = *args.branch_spec;
    emit_dry_run_mutation(args.json, "vcs-add", args.short_name, settings_endpoint(args.short_name, "processors, add"),
                          payload);
    return;
  }
  const auto created = platform::with_context(fmt::format("add VCS processor to {}", args.short_name), [&] {
    return tallow::api::create_project_vcs_processor(client, args.short_name, args.server, args.path,
                                                     args.branch_spec, !args.disabled);
  });
  if (args.json) {
    print_json(tallow::json::to_value(created));
    return;
  }
  say(fmt::format("Added VCS processor {} ({}) to {}.\n", created.id, created.path, args.short_name));
}

void vcs_update(const ProjectVcsUpdateArgs& args, const spindle::Config& config) {
  const tallow::Client client = config.client();
  if (runtime::is_dry_run()) {
    Json payload = Json::object();
    // Only the fields supplied appear in the preview, so an empty object means no change was
    // requested. args.enabled is optional, so an explicit false is kept apart from absent.
    if (args.enabled) payload["enabled"] = *args.enabled;
    if (args.path) payload["path"] = *args.path;
    if (args.branch_spec) payload["branchSpecification"] = *args.branch_spec;
    emit_dry_run_mutation(args.json, "vcs-update", args.short_name,
                          settings_endpoint(args.short_name, fmt::format("processors, id={}", args.id)), payload);
    return;
  }
  const auto updated =
      platform::with_context(fmt::format("update VCS processor {} for {}", args.id, args.short_name), [&] {
        return tallow::api::update_project_vcs_processor(client, args.short_name, args.id, args.enabled, args.path,
                                                         args.branch_spec);
      });
  if (args.json) {
    print_json(tallow::json::to_value(updated));
    return;
  }
  say(fmt::format("Updated VCS processor {} for {}.\n", updated.id, args.short_name));
}

void vcs_delete(const ProjectVcsDeleteArgs& args, const spindle::Config& config) {
  const tallow::Client client = config.client();
  if (runtime::is_dry_run()) {
    // The payload is null because a delete writes no new processor data, only a removal by id.
    emit_dry_run_mutation(args.json, "vcs-delete", args.short_name,
                          settings_endpoint(args.short_name, fmt::format("processors, remove id={}", args.id)),
                          nullptr);
    return;
  }
  platform::with_context(fmt::format("delete VCS processor {} for {}", args.id, args.short_name), [&] {
    tallow::api::delete_project_vcs_processor(client, args.short_name, args.id);
  });
  if (args.json) {
    // The delete call returns nothing, so the JSON result is built here. dry_run is fixed to false
    // because this branch is reached only after the real request.
    Json result = Json::object();
    result["project"] = args.short_name;
    result["action"] = "vcs-delete";
    result["id"] = args.id;
    result["dry_run"] = false;
    result["ok"] = true;
    print_json(result);
    return;
  }
  say(fmt::format("Deleted VCS processor {} from {}.\n", args.id, args.short_name));
}

}  // namespace vorn::commands::project
