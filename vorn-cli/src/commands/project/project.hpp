// The project command family: its grammar below `vorn project`, its argument
// records and its handlers (reads, VCS processors, team and roles).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"
#include "tallow/json/record.hpp"
#include "tallow/model/user.hpp"

namespace spindle {
struct Config;
}
namespace tallow::api {
struct TeamMember;
}
namespace tallow::project_access {
struct AccessRow;
}

namespace vorn::commands::project {

using Json = nlohmann::ordered_json;

struct ProjectListArgs {
  bool json = false;
};

struct ProjectShowArgs {
  std::string short_name;
  bool json = false;
};

struct ProjectStatesArgs {
  std::string short_name;
  bool json = false;
};

struct ProjectVcsListArgs {
  std::string short_name;
  bool enabled_only = false;
  bool json = false;
};

struct ProjectVcsShowArgs {
  std::string short_name;
  std::string id;
  bool json = false;
};

struct ProjectVcsAddArgs {
  std::string short_name;
  std::string server;
  std::string path;
  std::optional<std::string> branch_spec;
  bool disabled = false;
  bool json = false;
};

struct ProjectVcsUpdateArgs {
  std::string short_name;
  std::string id;
  std::optional<bool> enabled;
  std::optional<std::string> path;
  std::optional<std::string> branch_spec;
  bool json = false;
};

struct ProjectVcsDeleteArgs {
  std::string short_name;
  std::string id;
  bool json = false;
};

struct ProjectTeamListArgs {
  std::string short_name;
  bool all = false;
  bool json = false;
};

// add and remove.
struct ProjectTeamMemberArgs {
  std::string short_name;
  std::optional<std::string> user;
  std::optional<std::string> group;
  bool json = false;
};

// grant and revoke.
struct ProjectTeamRoleArgs {
  std::string short_name;
  std::optional<std::string> user;
  std::optional<std::string> group;
  std::string role;
  bool json = false;
};

// Each subcommand is its own type, so add/remove and grant/revoke, which
// share a record, stay apart in the variant.
template <class Args, int Verb>
struct Verbed {
  Args args;
};
using ProjectTeamAdd = Verbed<ProjectTeamMemberArgs, 0>;
using ProjectTeamRemove = Verbed<ProjectTeamMemberArgs, 1>;
using ProjectTeamGrant = Verbed<ProjectTeamRoleArgs, 0>;
using ProjectTeamRevoke = Verbed<ProjectTeamRoleArgs, 1>;

// The chosen subcommand with its arguments, in the order of the help listing.
using ProjectVcsCommands = std::variant<ProjectVcsListArgs, ProjectVcsShowArgs, ProjectVcsAddArgs,
                                        ProjectVcsUpdateArgs, ProjectVcsDeleteArgs>;
using ProjectTeamCommands =
    std::variant<ProjectTeamListArgs, ProjectTeamAdd, ProjectTeamRemove, ProjectTeamGrant, ProjectTeamRevoke>;
using ProjectCommands =
    std::variant<ProjectListArgs, ProjectShowArgs, ProjectStatesArgs, ProjectVcsCommands, ProjectTeamCommands>;

// Adds the family's subcommands to `vorn project`.
void add_subcommands(platform::cli::Command& command);

// Builds the chosen subcommand from the parse result of `project`.
std::expected<ProjectCommands, std::string> from_matches(const platform::cli::Matches& matches);

// Loads the active configuration once and runs the subcommand.
void run(const ProjectCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);

void list(const ProjectListArgs& args, const spindle::Config& config);
void show(const ProjectShowArgs& args, const spindle::Config& config);
void states(const ProjectStatesArgs& args, const spindle::Config& config);

// "", the login, the full name, or "Full Name (login)".
std::string leader_display(const std::optional<tallow::model::User>& leader);

// What a VCS or team change would send, as "DRY-RUN: would send ..." and
// "payload: ..." lines (none under quiet) or as one JSON object.
void emit_dry_run_mutation(bool json, std::string_view action, std::string_view project, std::string_view endpoint,
                           const Json& payload);

// Text on standard output as it is.
void put(std::string_view text);
// Pretty JSON and a line end, whatever the quiet flag says.
void print_json(const Json& value);
// One pretty JSON object written member by member, so that a large listing
// holds the JSON form of one member at a time; the text is what print_json
// would write for the whole object.
class JsonObjectOut {
 public:
  JsonObjectOut();
  void member(std::string_view key, const Json& value);
  // A list member, its elements turned into JSON one at a time.
  template <class T>
  void list_member(std::string_view key, const std::vector<T>& items) {
    key_(key);
    if (items.empty()) return write("[]");
    for (std::size_t i = 0; i < items.size(); ++i) {
      write(i == 0 ? "[\n    " : ",\n    ");
      indented(tallow::json::pretty(tallow::json::to_value(items[i])), 4);
    }
    write("\n  ]");
  }
  // The closing brace and a line end.
  void close();

 private:
  void key_(std::string_view key);
  // The text with every line after the first moved `by` columns right.
  void indented(std::string_view text, std::size_t by);
  // Buffered: thousands of small writes to stdout cost more than the JSON.
  void write(std::string_view text);
  bool first_ = true;
  std::string buffer_;
};
// A confirmation line; nothing under the quiet flag.
void say(std::string_view line);

void vcs_run(const ProjectVcsCommands& command, const spindle::Config& config);
void vcs_list(const ProjectVcsListArgs& args, const spindle::Config& config);
void vcs_show(const ProjectVcsShowArgs& args, const spindle::Config& config);
void vcs_add(const ProjectVcsAddArgs& args, const spindle::Config& config);
void vcs_update(const ProjectVcsUpdateArgs& args, const spindle::Config& config);
void vcs_delete(const ProjectVcsDeleteArgs& args, const spindle::Config& config);

// "GiteaChangesProcessor" shown as "Gitea"; see the suffix list in vcs.cpp.
std::string short_processor_type(std::string_view type);

namespace team {

void run(const ProjectTeamCommands& command, const spindle::Config& config);
void list(const ProjectTeamListArgs& args, const spindle::Config& config);
void print_rows(const std::vector<tallow::project_access::AccessRow>& rows);

// Exactly one of the two; else "pass exactly one of --user or --group".
tallow::api::TeamMember member(const std::optional<std::string>& user, const std::optional<std::string>& group);
// The bodies a dry run shows, naming things as typed.
Json membership_payload(const tallow::api::TeamMember& member);
Json role_payload(const tallow::api::TeamMember& member, std::string_view role, std::string_view short_name);

void add(const ProjectTeamMemberArgs& args, const spindle::Config& config);
void remove(const ProjectTeamMemberArgs& args, const spindle::Config& config);
void grant(const ProjectTeamRoleArgs& args, const spindle::Config& config);
void revoke(const ProjectTeamRoleArgs& args, const spindle::Config& config);

}  // namespace team

}  // namespace vorn::commands::project
