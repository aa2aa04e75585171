// `vorn project team ...`: who can access a project, and the checked team
// and role changes with their dry-run previews.
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/grammar.hpp"
#include "commands/project/project.hpp"
#include "platform/error.hpp"
#include "platform/term/table.hpp"
#include "runtime.hpp"
#include "spindle/config.hpp"
#include "tallow/api/teams.hpp"
#include "tallow/json/record.hpp"
#include "tallow/project_access.hpp"

namespace vorn::commands::project::team {

using tallow::api::TeamMember;

namespace {

// Produces a readable description of the request for previews, not a real path. E.g. short name
// "ABC", user "jo" and verb "add" give "POST /api/admin/projects/<ABC>/team (ownUsers, add X)",
// where X is what describe() returns.
std::string team_endpoint(std::string_view short_name, const TeamMember& m, std::string_view verb) {
  return fmt::format("POST /api/admin/projects/<{}>/team ({}, {} {})", short_name,
                     m.is_group() ? "groups" : "ownUsers", verb, m.describe());
}

// The course every change shares once its member is known (a bad member
// ends a dry run too): the preview, which builds no client and looks nothing
// up, or the change and its result.
template <class Args, class Change, class Done>
void change(const Args& args, const spindle::Config& config, std::string_view action, const std::string& endpoint,
            const Json& preview, Change&& do_change, Done&& done) {
  // A dry run returns before config.client() is called, so no client is built for a preview.
  if (runtime::is_dry_run()) {
    emit_dry_run_mutation(args.json, action, args.short_name, endpoint, preview);
    return;
  }
  const tallow::Client client = config.client();
  // do_change's result goes straight to done, so each done takes what its operation returns:
  // ProjectTeam, AssignedRole, or bool for revoke.
  done(do_change(client));
}

}  // namespace

// Both given, or neither, throws; this repeats at run time the rule the grammar declares.
TeamMember member(const std::optional<std::string>& user, const std::optional<std::string>& group) {
  if (user && !group) return TeamMember::user(*user);
  if (group && !user) return TeamMember::group(*group);
  throw std::runtime_error("pass exactly one of --user or --group");
}

Json membership_payload(const TeamMember& m) {
  Json body = Json::object();
  // A group goes under "groups" by name and a user under "ownUsers" by login; the body holds only
  // one of the two keys.
  if (m.is_group())
    body["groups"] = Json::array({Json{{"name", m.name}}});
  else
    body["ownUsers"] = Json::array({Json{{"login", m.name}}});
  return body;
}

Json role_payload(const TeamMember& m, std::string_view role, std::string_view short_name) {
  Json body = Json::object();
  body["role"] = Json{{"name", role}};
  // As in membership_payload, a group holder is keyed by name and a user holder by login.
  body["holder"] = m.is_group() ? Json{{"name", m.name}} : Json{{"login", m.name}};
  Json scope = Json::object();
  // E.g. role "Contributor", user jo and project ABC give
  // {"role":{"name":"Contributor"},"holder":{"login":"jo"},"scope":{"$type":"ProjectScope","project":{"shortName":"ABC"}}},
  // in this key order because the JSON is ordered.
  scope["$type"] = "ProjectScope";
  scope["project"] = Json{{"shortName", short_name}};
  body["scope"] = std::move(scope);
  return body;
}

// Each Verbed wrapper is unwrapped to its args; the variant alternative, not the record, decides
// between add and remove, and between grant and revoke.
void run(const ProjectTeamCommands& command, const spindle::Config& config) {
  std::visit(overloaded{
                 [&](const ProjectTeamListArgs& a) { list(a, config); },
                 [&](const ProjectTeamAdd& a) { add(a.args, config); },
                 [&](const ProjectTeamRemove& a) { remove(a.args, config); },
                 [&](const ProjectTeamGrant& a) { grant(a.args, config); },
                 [&](const ProjectTeamRevoke& a) { revoke(a.args, config); },
             },
             command);
}

void print_rows(const std::vector<tallow::project_access::AccessRow>& rows) {
  platform::term::Table table({"TYPE", "NAME", "LOGIN", "ROLES"});
  // All roles share one cell, joined with ", ", so a row without roles shows an empty cell.
  for (const auto& r : rows) table.add_row({r.kind, r.name, r.login, fmt::format("{}", fmt::join(r.roles, ", "))});
  table.print_for_stdout();
}

void list(const ProjectTeamListArgs& args, const spindle::Config& config) {
  const tallow::Client client = config.client();
  const auto team = platform::with_context(fmt::format("read the team of {}", args.short_name),
                                           [&] { return tallow::api::get_project_team(client, args.short_name); });
  const auto roles = platform::with_context(fmt::format("read the role assignments of {}", args.short_name), [&] {
    return tallow::api::list_project_assigned_roles(client, args.short_name);
  });
  // others is computed only with --all, and it gets the member rows as well as the role
  // assignments.
  const auto members = tallow::project_access::member_rows(team, roles);
  std::vector<tallow::project_access::AccessRow> others;
  if (args.all) others = tallow::project_access::other_rows(members, roles);

  // JSON mode streams one object, member by member: project, team, members, then others only with
  // --all, then roles.
  if (args.json) {
    JsonObjectOut out;
    out.member("project", args.short_name);
    out.member("team", tallow::json::to_value(team));
    out.list_member("members", members);
    if (args.all) out.list_member("others", others);
    out.list_member("roles", roles);
    out.close();
    return;
  }
  // The heading goes through say and vanishes under quiet, but the tables and the "No team
  // members." and "None." lines use put and print anyway.
  say(fmt::format("Team: {} (users: {}, direct: {}, groups: {})\n", team.name, team.users.size(),
                  team.own_users.size(), team.groups.size()));
  if (members.empty())
    put("No team members.\n");
  else
    print_rows(members);
  if (!args.all) return;
  say("Other people with access (project-scoped roles, not team members):\n");
  if (others.empty())
    put("None.\n");
  else
    print_rows(others);
}

namespace {

// add and remove differ only in their words and their REST operation.
struct Membership {
  const char* action;     // "team-add"
  const char* verb;       // "add"
  // A format string taking the member first and the short name second; it is not a literal, so it
  // is formatted through fmt::runtime.
  const char* context;    // "add {} to the {} team"
  const char* confirmed;  // "Added {} to the {} team.\n"
  // The REST call takes the client, the short name and the member, and returns the team that done
  // prints in JSON mode.
  tallow::model::ProjectTeam (*operation)(const tallow::Client&, std::string_view, const TeamMember&);
};

void membership_change(const ProjectTeamMemberArgs& args, const spindle::Config& config, const Membership& how) {
  const TeamMember m = member(args.user, args.group);
  change(
      args, config, how.action, team_endpoint(args.short_name, m, how.verb), membership_payload(m),
      [&](const tallow::Client& client) {
        return platform::with_context(fmt::format(fmt::runtime(how.context), m.describe(), args.short_name),
                                      [&] { return how.operation(client, args.short_name, m); });
      },
      [&](const tallow::model::ProjectTeam& team) {
        // In JSON mode the returned team is printed and the confirmation is skipped; returning
        // print_json's result compiles because both are void.
        if (args.json) return print_json(tallow::json::to_value(team));
        say(fmt::format(fmt::runtime(how.confirmed), m.describe(), args.short_name));
      });
}

}  // namespace

// E.g. `vorn project team add ABC --user jo` confirms "Added X to the ABC team.", where X comes
// from describe().
void add(const ProjectTeamMemberArgs& args, const spindle::Config& config) {
  membership_change(args, config,
                    {"team-add", "add", "add {} to the {} team", "Added {} to the {} team.\n",
                     &tallow::api::add_project_team_member});
}

void remove(const ProjectTeamMemberArgs& args, const spindle::Config& config) {
  membership_change(args, config,
                    {"team-remove", "remove", "remove {} from the {} team", "Removed {} from the {} team.\n",
                     &tallow::api::remove_project_team_member});
}

// The preview shows the fixed endpoint text together with the full role_payload body.
void grant(const ProjectTeamRoleArgs& args, const spindle::Config& config) {
  const TeamMember m = member(args.user, args.group);
  change(
      args, config, "team-grant", "POST /api/assignedRoles", role_payload(m, args.role, args.short_name),
      [&](const tallow::Client& client) {
        return platform::with_context(
            fmt::format("grant '{}' on {} to {}", args.role, args.short_name, m.describe()),
            [&] { return tallow::api::grant_project_role(client, args.short_name, m, args.role); });
      },
      [&](const tallow::model::AssignedRole& created) {
        if (args.json) return print_json(tallow::json::to_value(created));
        say(fmt::format("Granted '{}' on {} to {}.\n", args.role, args.short_name, m.describe()));
      });
}

void revoke(const ProjectTeamRoleArgs& args, const spindle::Config& config) {
  const TeamMember m = member(args.user, args.group);
  // A null preview payload makes the text dry run print only the DRY-RUN line, and the JSON
  // preview carries "payload": null.
  change(
      args, config, "team-revoke",
      fmt::format("DELETE /api/assignedRoles/<'{}' held by {} on {}>", args.role, m.describe(), args.short_name),
      nullptr,
      [&](const tallow::Client& client) {
        platform::with_context(fmt::format("revoke '{}' on {} from {}", args.role, args.short_name, m.describe()),
                               [&] { tallow::api::revoke_project_role(client, args.short_name, m, args.role); });
        // The revoke call gives no value, so true is returned for change() to hand to done, whose
        // bool parameter is ignored.
        return true;
      },
      [&](bool) {
        // The result repeats the preview's project, action and dry_run fields, now with dry_run
        // false and with ok true because the revoke returned without throwing.
        if (args.json) {
          Json result = Json::object();
          result["project"] = args.short_name;
          result["action"] = "team-revoke";
          result["role"] = args.role;
          result["holder"] = m.describe();
          result["dry_run"] = false;
          result["ok"] = true;
          return print_json(result);
        }
        say(fmt::format("Revoked '{}' on {} from {}.\n", args.role, args.short_name, m.describe()));
      });
}

}  // namespace vorn::commands::project::team
