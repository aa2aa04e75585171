// The grammar of `vorn project` and the reading of its parse result.
#include "commands/grammar.hpp"
#include "commands/project/project.hpp"

namespace vorn::commands::project {

namespace pc = platform::cli;
using pc::Arg;
using pc::Command;

namespace {

// Help text shared by the show, update and delete subcommands, so each describes ID the same way.
constexpr const char* kProcessorId = "Server-side processor id (from `vcs list`)";

// SHORT_NAME carries empty help and is required; every subcommand below `project` except the
// top-level `list` starts with it.
Arg short_name() { return Arg::positional("short_name", "SHORT_NAME", "").make_required(); }
Arg processor_id() { return Arg::positional("id", "ID", kProcessorId).make_required(); }
// A thin wrapper over Arg::option so that the option rows below read alike.
Arg option(const char* id, const char* long_name, const char* value_name, const char* help) {
  return Arg::option(id, long_name, value_name, help);
}

// Builds add and remove when with_role is false, and grant and revoke when it is true: the
// project, one of --user or --group, and --role only when asked.
Command member_command(const char* name, const char* about, bool with_role) {
  Command c(name, about);
  c.arg(short_name());
  // --user is declared required unless --group is present and conflicting with it; team::member
  // repeats the exactly-one check when the command runs.
  c.arg(option("user", "user", "USER", "Login of the user to act on").required_unless_present({"group"}).conflicts({"group"}));
  c.arg(option("group", "group", "GROUP", "Name of the group to act on"));
  if (with_role)
    c.arg(option("role", "role", "ROLE", "Role name, as shown by `project team list` (e.g. \"Contributor\")")
              .make_required());
  c.arg(json_flag("Emit JSON instead of a one-line confirmation"));
  return c;
}

Command vcs_commands() {
  Command vcs("vcs", "Manage the VCS integration processors configured on a project");
  // A bare `vorn project vcs` is declared to need a subcommand, which vcs_from relies on when it
  // dereferences the subcommand name.
  vcs.require_subcommand();
  vcs.subcommand(with(Command("list", "List VCS processors (id, server, path, enabled, type)"),
                      {short_name(),
                       Arg::flag("enabled_only", "enabled-only", "Hide disabled processors (default: show all)"),
                       json_flag("Emit JSON instead of a table")}));
  vcs.subcommand(with(Command("show", "Show every setting of one processor by id"),
                      {short_name(), processor_id(), json_flag("Emit JSON instead of a key-value listing")}));
  vcs.subcommand(with(Command("add", "Add a Gitea/Forgejo processor referencing an existing VCS server"),
                      {short_name(),
                       option("server", "server", "SERVER", "URL of an existing globally-configured VCS server")
                           .make_required(),
                       option("path", "path", "PATH", "Repository path (e.g. owner/repo)").make_required(),
                       option("branch_spec", "branch-spec", "BRANCH_SPEC",
                              "Branch specification (e.g. \"+:refs/heads/*\")"),
                       Arg::flag("disabled", "disabled", "Create the processor disabled (default: enabled)"),
                       json_flag("Emit JSON instead of a one-line confirmation")}));
  // --enabled is limited to "true" or "false"; leaving it out keeps the value empty, which
  // vcs_from passes on as an empty optional.
  vcs.subcommand(with(Command("update", "Update a processor's enabled / path / branch spec"),
                      {short_name(), processor_id(),
                       option("enabled", "enabled", "ENABLED", "Toggle whether the processor is enabled")
                           .values({{"true", ""}, {"false", ""}}),
                       option("path", "path", "PATH", "New repository path"),
                       option("branch_spec", "branch-spec", "BRANCH_SPEC", "New branch specification"),
                       json_flag("Emit JSON instead of a one-line confirmation")}));
  vcs.subcommand(with(Command("delete", "Delete a processor by id"),
                      {short_name(), processor_id(), json_flag("Emit JSON instead of a one-line confirmation")}));
  return vcs;
}

Command team_commands() {
  Command team("team", "Read who has access to a project and manage its team and roles");
  team.require_subcommand();
  team.subcommand(
      with(Command("list", "List the project team (member users and groups) with their roles"),
           {short_name(),
            Arg::flag("all", "all", "Also list non-member holders of project-scoped roles (Other People with Access)"),
            json_flag("Emit JSON instead of a table")}));
  team.subcommand(member_command("add", "Add a user or a group to the project team", false));
  team.subcommand(member_command("remove", "Remove a user or a group from the project team", false));
  team.subcommand(member_command("grant", "Grant a project-scoped role to a user or a group", true));
  team.subcommand(member_command("revoke", "Revoke a project-scoped role from a user or a group", true));
  return team;
}

// The order follows ProjectTeamMemberArgs: short name, user, group, json; user and group stay
// optional here.
ProjectTeamMemberArgs member_args(const pc::Matches& s) {
  return {required(s, "short_name"), text(s, "user"), text(s, "group"), s.flag("json")};
}
// required() is safe for role only because grant and revoke both declare --role required.
ProjectTeamRoleArgs role_args(const pc::Matches& s) {
  return {required(s, "short_name"), text(s, "user"), text(s, "group"), required(s, "role"), s.flag("json")};
}

// m is the `vcs` level's matches and s the chosen subcommand's; the json flag is read once, since
// every vcs subcommand declares it.
ProjectVcsCommands vcs_from(const pc::Matches& m) {
  const pc::Matches& s = sub(m);
  const std::string& name = *m.subcommand_name();
  const bool json = s.flag("json");
  if (name == "list") return ProjectVcsListArgs{required(s, "short_name"), s.flag("enabled_only"), json};
  if (name == "show") return ProjectVcsShowArgs{required(s, "short_name"), required(s, "id"), json};
  if (name == "add")
    return ProjectVcsAddArgs{required(s, "short_name"), required(s, "server"), required(s, "path"),
                             text(s, "branch_spec"), s.flag("disabled"), json};
  if (name == "update") {
    // A present value maps to true only when it is "true"; an absent --enabled stays nullopt
    // rather than false.
    const auto enabled = text(s, "enabled").transform([](const std::string& v) { return v == "true"; });
    return ProjectVcsUpdateArgs{required(s, "short_name"), required(s, "id"), enabled, text(s, "path"),
                                text(s, "branch_spec"), json};
  }
  if (name == "delete") return ProjectVcsDeleteArgs{required(s, "short_name"), required(s, "id"), json};
  // A name the grammar above doesn't declare lands here; no return follows, so unknown must not
  // return.
  unknown(name);
}

// add/remove and grant/revoke share records, so they are wrapped in distinct Verbed types that
// team::run can tell apart.
ProjectTeamCommands team_from(const pc::Matches& m) {
  const pc::Matches& s = sub(m);
  const std::string& name = *m.subcommand_name();
  if (name == "list") return ProjectTeamListArgs{required(s, "short_name"), s.flag("all"), s.flag("json")};
  if (name == "add") return ProjectTeamAdd{member_args(s)};
  if (name == "remove") return ProjectTeamRemove{member_args(s)};
  if (name == "grant") return ProjectTeamGrant{role_args(s)};
  if (name == "revoke") return ProjectTeamRevoke{role_args(s)};
  unknown(name);
}

}  // namespace

// Each subcommand name registered here must have a matching branch in from_matches, or it reaches
// unknown.
void add_subcommands(Command& c) {
  c.subcommand(with(Command("list", "List all projects (short name + id)"), {json_flag("Emit JSON instead of a table")}));
  c.subcommand(with(Command("show", "Show project metadata by short name"),
                    {short_name(), json_flag("Emit JSON instead of a key-value listing")}));
  c.subcommand(with(Command("states", "List the valid State values for a project"),
                    {short_name(), json_flag("Emit JSON instead of a list")}));
  c.subcommand(vcs_commands());
  c.subcommand(team_commands());
}

std::expected<ProjectCommands, std::string> from_matches(const pc::Matches& m) {
  // The explicit ProjectCommands return type lets each branch return a different alternative of
  // the variant.
  return building([&]() -> ProjectCommands {
    const pc::Matches& s = sub(m);
    const std::string& name = *m.subcommand_name();
    if (name == "list") return ProjectListArgs{s.flag("json")};
    if (name == "show") return ProjectShowArgs{required(s, "short_name"), s.flag("json")};
    if (name == "states") return ProjectStatesArgs{required(s, "short_name"), s.flag("json")};
    // The nested groups get the sub-level matches s and read their own chosen subcommand from it.
    if (name == "vcs") return vcs_from(s);
    if (name == "team") return team_from(s);
    unknown(name);
  });
}

}  // namespace vorn::commands::project
