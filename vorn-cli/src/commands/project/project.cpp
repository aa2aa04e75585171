// The handler of `vorn project`, its three read views and the dry-run
// preview every VCS and team change shares.
#include "commands/project/project.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "commands/grammar.hpp"
#include "platform/error.hpp"
#include "platform/term/table.hpp"
#include "runtime.hpp"
#include "spindle/config.hpp"
#include "tallow/api/projects.hpp"
#include "tallow/json/record.hpp"

namespace vorn::commands::project {

void put(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void print_json(const Json& value) {
  put(tallow::json::pretty(value));
  put("\n");
}

// The class declares no destructor, so the closing brace and any text still buffered are written
// only by close().
JsonObjectOut::JsonObjectOut() { write("{"); }

void JsonObjectOut::write(std::string_view text) {
  buffer_ += text;
  // Output reaches stdout only once 64 KiB have gathered; e.g. a 100-byte write onto a 65,500-byte
  // buffer sends all 65,600 bytes at once.
  if (buffer_.size() < 64 * 1024) return;
  put(buffer_);
  buffer_.clear();
}

void JsonObjectOut::key_(std::string_view key) {
  // The first member gets no comma, and later ones start with ",\n  ", which gives the two-space
  // indent of the top level.
  write(first_ ? "\n  " : ",\n  ");
  first_ = false;
  // dump() on a string Json quotes and escapes the key.
  write(Json(key).dump());
  write(": ");
}

// Lines go straight into the buffer without the size check; only the last piece passes through
// write, which then flushes if due. E.g. "{\n  \"a\": 1\n}" with by 2 becomes "{\n    \"a\": 1\n
// }".
void JsonObjectOut::indented(std::string_view text, std::size_t by) {
  const std::string pad(by, ' ');
  for (auto end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
    buffer_ += text.substr(0, end + 1);
    buffer_ += pad;
    text.remove_prefix(end + 1);
  }
  write(text);
}

void JsonObjectOut::member(std::string_view key, const Json& value) {
  key_(key);
  // The indent is 2 because a member's value sits one level inside the outer object.
  indented(tallow::json::pretty(value), 2);
}

void JsonObjectOut::close() {
  // With no members the output is "{}\n"; otherwise the last member ends its line before the
  // closing brace.
  write(first_ ? "}\n" : "\n}\n");
  // Whatever remains is written regardless of its size, and the buffer is emptied.
  put(buffer_);
  buffer_.clear();
}

void say(std::string_view line) {
  if (!runtime::is_quiet()) put(line);
}

void run(const ProjectCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance) {
  const auto [loaded, source] = spindle::Config::load_active(config, instance);
  const spindle::Config& c = loaded;
  std::visit(overloaded{
                 [&](const ProjectListArgs& a) { list(a, c); },
                 [&](const ProjectShowArgs& a) { show(a, c); },
                 [&](const ProjectStatesArgs& a) { states(a, c); },
                 [&](const ProjectVcsCommands& a) { vcs_run(a, c); },
                 [&](const ProjectTeamCommands& a) { team::run(a, c); },
             },
             command);
  // Flushes after whichever handler ran, so all output is out before the command returns.
  std::fflush(stdout);
}

// If both names are empty, the result is the empty login.
std::string leader_display(const std::optional<tallow::model::User>& leader) {
  if (!leader) return {};
  if (leader->full_name.empty()) return leader->login;
  if (leader->login.empty()) return leader->full_name;
  return fmt::format("{} ({})", leader->full_name, leader->login);
}

void list(const ProjectListArgs& args, const spindle::Config& config) {
  const tallow::Client client = config.client();
  const auto projects = platform::with_context("list projects", [&] { return tallow::api::list_projects(client); });
  if (args.json) {
    print_json(tallow::json::to_value(projects));
    return;
  }
  // This is checked after the JSON branch, so an empty list still produces JSON there, and this
  // message appears only in text mode.
  if (projects.empty()) {
    put("No projects.\n");
    return;
  }
  platform::term::Table table({"SHORT NAME", "NAME", "LEADER", "ARCHIVED", "DESCRIPTION", "ID"});
  // ARCHIVED is "yes" or blank, so only archived projects stand out.
  for (const auto& p : projects)
    table.add_row({p.short_name, p.name, leader_display(p.leader), p.archived ? "yes" : "", p.description, p.id});
  table.print_for_stdout();
}

void show(const ProjectShowArgs& args, const spindle::Config& config) {
  const tallow::Client client = config.client();
  const auto p = tallow::api::get_project(client, args.short_name);
  if (args.json) {
    print_json(tallow::json::to_value(p));
    return;
  }
  // The labels are padded to one width so that the values line up in a column.
  put(fmt::format("short name:  {}\n", p.short_name));
  put(fmt::format("name:        {}\n", p.name));
  put(fmt::format("id:          {}\n", p.id));
  put(fmt::format("archived:    {}\n", p.archived ? "yes" : "no"));
  put(fmt::format("leader:      {}\n", leader_display(p.leader)));
  put(fmt::format("description: {}\n", p.description));
}

void states(const ProjectStatesArgs& args, const spindle::Config& config) {
  const tallow::Client client = config.client();
  const auto values = platform::with_context(fmt::format("list states for {}", args.short_name),
                                             [&] { return tallow::api::list_project_states(client, args.short_name); });
  if (args.json) {
    print_json(tallow::json::to_value(values));
    return;
  }
  if (values.empty()) {
    put(fmt::format("No State values defined for {}.\n", args.short_name));
    return;
  }
  platform::term::Table table({"STATE", "RESOLVED", "DESCRIPTION"});
  for (const auto& v : values) table.add_row({v.name, v.is_resolved ? "yes" : "", v.description});
  table.print_for_stdout();
}

void emit_dry_run_mutation(bool json, std::string_view action, std::string_view project, std::string_view endpoint,
                           const Json& payload) {
  // The JSON preview ignores the quiet flag, because print_json does; only the text form yields to
  // quiet.
  if (json) {
    Json preview = Json::object();
    preview["project"] = project;
    preview["action"] = action;
    preview["dry_run"] = true;
    preview["endpoint"] = endpoint;
    preview["payload"] = payload;
    print_json(preview);
    return;
  }
  if (runtime::is_quiet()) return;
  put(fmt::format("DRY-RUN: would send {}\n", endpoint));
  // A null payload, as revoke passes, prints no payload line; the replace handler turns invalid
  // UTF-8 in typed values into replacement characters instead of throwing.
  if (!payload.is_null())
    put(fmt::format("payload: {}\n", payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
}

}  // namespace vorn::commands::project
