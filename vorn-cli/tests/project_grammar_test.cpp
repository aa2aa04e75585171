// What `vorn project ...` and `vorn sprint ...` parse into, and what their
// grammar refuses.
#include <gtest/gtest.h>

#include "cli.hpp"
#include "commands/project/project.hpp"
#include "commands/sprint/sprint.hpp"
#include "tallow/api/teams.hpp"

namespace VORN_UNITY_ID {

namespace project = vorn::commands::project;
namespace sprint = vorn::commands::sprint;

// The grammar is built once from vorn_command and kept in a function-local static, so every parse
// in these tests shares one command tree.
const platform::cli::Command& grammar() {
  static const auto root = vorn::cli::vorn_command();
  return root;
}

// Returns either the matches or a platform::cli::Exit, whose status, text and to_stdout fields the
// usage tests check.
std::expected<platform::cli::Matches, platform::cli::Exit> parse(std::vector<std::string> args) {
  return platform::cli::parse(grammar(), args);
}

// Parses args and decodes the matched top-level subcommand through Family::from. Any parse or
// decode failure is recorded with its message without stopping the test, so a Result must still be
// returned.
template <class Family>
auto decoded(std::vector<std::string> args) {
  auto m = parse(std::move(args));
  using Result = decltype(Family::from(*m));
  if (!m) {
    ADD_FAILURE() << m.error().text;
    return Result{};
  }
  auto r = Family::from(*m);
  if (!r) ADD_FAILURE() << r.error();
  return r;
}

// Project and Sprint give each family's from_matches the common from(Matches) shape that decoded
// calls. Each passes on the subcommand matches under the root, the part after 'project' or
// 'sprint'.
struct Project {
  static std::expected<project::ProjectCommands, std::string> from(const platform::cli::Matches& m) {
    return project::from_matches(*m.subcommand());
  }
};
struct Sprint {
  static std::expected<sprint::SprintCommands, std::string> from(const platform::cli::Matches& m) {
    return sprint::from_matches(*m.subcommand());
  }
};

// Prefixes 'project vcs', decodes, then unwraps two variant levels: the ProjectVcsCommands
// alternative, then the requested T. Any other alternative fails the test and returns a
// value-initialized T.
template <class T>
T vcs(std::vector<std::string> args) {
  args.insert(args.begin(), {"project", "vcs"});
  auto r = decoded<Project>(std::move(args));
  if (r) {
    if (auto* v = std::get_if<project::ProjectVcsCommands>(&*r))
      if (auto* t = std::get_if<T>(v)) return *t;
  }
  ADD_FAILURE() << "another subcommand was built";
  return {};
}

// Same as vcs, with 'project team' and the ProjectTeamCommands alternative.
template <class T>
T team(std::vector<std::string> args) {
  args.insert(args.begin(), {"project", "team"});
  auto r = decoded<Project>(std::move(args));
  if (r) {
    if (auto* v = std::get_if<project::ProjectTeamCommands>(&*r))
      if (auto* t = std::get_if<T>(v)) return *t;
  }
  ADD_FAILURE() << "another subcommand was built";
  return {};
}

// Sprint commands are a single variant level, so one get_if is enough.
template <class T>
T sprint_cmd(std::vector<std::string> args) {
  args.insert(args.begin(), "sprint");
  auto r = decoded<Sprint>(std::move(args));
  if (r)
    if (auto* t = std::get_if<T>(&*r)) return *t;
  ADD_FAILURE() << "another subcommand was built";
  return {};
}

// 'help' as a short name and an empty states name are taken as plain values, not as a help request
// or a missing argument.
TEST(ProjectGrammar, ReadsKeepWhatWasTyped) {
  auto list = decoded<Project>({"project", "list", "--json"});
  ASSERT_TRUE(list);
  EXPECT_TRUE(std::get<project::ProjectListArgs>(*list).json);
  auto show = decoded<Project>({"project", "show", "help"});
  ASSERT_TRUE(show);
  EXPECT_EQ(std::get<project::ProjectShowArgs>(*show).short_name, "help");
  auto states = decoded<Project>({"project", "states", "", "--json"});
  ASSERT_TRUE(states);
  EXPECT_EQ(std::get<project::ProjectStatesArgs>(*states).short_name, "");
  EXPECT_TRUE(std::get<project::ProjectStatesArgs>(*states).json);
}

// Omitted options stay disengaged or false. Explicit empty values, as in --server= or --path '',
// are kept as empty strings.
TEST(ProjectGrammar, VcsRecords) {
  auto add = vcs<project::ProjectVcsAddArgs>({"add", "ABC", "--server", "https://git/", "--path", "o/r"});
  EXPECT_EQ(add.short_name, "ABC");
  EXPECT_EQ(add.server, "https://git/");
  EXPECT_EQ(add.path, "o/r");
  EXPECT_FALSE(add.branch_spec);
  EXPECT_FALSE(add.disabled);
  EXPECT_FALSE(add.json);
  auto add_all = vcs<project::ProjectVcsAddArgs>(
      {"add", "", "--server=", "--path", "", "--branch-spec=-:refs/heads/tmp", "--disabled", "--json"});
  EXPECT_EQ(add_all.server, "");
  EXPECT_EQ(add_all.branch_spec, "-:refs/heads/tmp");
  EXPECT_TRUE(add_all.disabled);
  EXPECT_TRUE(add_all.json);

  // --enabled takes its value as a separate word or after =, and that value becomes a bool.
  EXPECT_EQ(vcs<project::ProjectVcsUpdateArgs>({"update", "ABC", "12", "--enabled", "false"}).enabled, false);
  EXPECT_EQ(vcs<project::ProjectVcsUpdateArgs>({"update", "ABC", "12", "--enabled=true"}).enabled, true);
  // An id such as 110-0 is kept as text. With no options given, enabled, path and branch_spec stay
  // empty.
  auto bare = vcs<project::ProjectVcsUpdateArgs>({"update", "ABC", "110-0"});
  EXPECT_EQ(bare.id, "110-0");
  EXPECT_FALSE(bare.enabled);
  EXPECT_FALSE(bare.path);
  EXPECT_FALSE(bare.branch_spec);

  // The order of positionals and flags does not matter: both spellings decode to the same fields.
  auto a = vcs<project::ProjectVcsListArgs>({"list", "ABC", "--json", "--enabled-only"});
  auto b = vcs<project::ProjectVcsListArgs>({"list", "--enabled-only", "ABC", "--json"});
  EXPECT_EQ(std::tie(a.short_name, a.enabled_only, a.json), std::tie(b.short_name, b.enabled_only, b.json));
  EXPECT_TRUE(a.enabled_only && a.json);

  auto del = vcs<project::ProjectVcsDeleteArgs>({"delete", "ABC", "12", "--dry-run", "-q"});
  EXPECT_EQ(del.id, "12");
  EXPECT_FALSE(del.json);
}

TEST(ProjectGrammar, TeamRecords) {
  auto list = team<project::ProjectTeamListArgs>({"list", "ABC", "--all"});
  EXPECT_TRUE(list.all);
  EXPECT_FALSE(list.json);

  // Team changes wrap their fields in .args. Options may come before the positional short name, as
  // grant shows.
  auto add = team<project::ProjectTeamAdd>({"add", "ABC", "--group", "g1"}).args;
  EXPECT_EQ(add.group, "g1");
  EXPECT_FALSE(add.user);
  auto remove = team<project::ProjectTeamRemove>({"remove", "ABC", "--user", "", "--json"}).args;
  EXPECT_EQ(remove.user, "");
  EXPECT_TRUE(remove.json);

  auto grant = team<project::ProjectTeamGrant>({"grant", "--role", "Contributor", "--user", "u1", "PROJ"}).args;
  EXPECT_EQ(grant.short_name, "PROJ");
  EXPECT_EQ(grant.user, "u1");
  EXPECT_EQ(grant.role, "Contributor");
  auto revoke = team<project::ProjectTeamRevoke>({"revoke", "PROJ", "--group", "g", "--role", "R"}).args;
  EXPECT_EQ(revoke.group, "g");
  EXPECT_EQ(revoke.role, "R");
}

// member takes --user and --group, and exactly one must be engaged. An empty user still counts as
// given, while both or neither throw with the message below.
TEST(ProjectGrammar, MemberTakesExactlyOne) {
  namespace team_ = project::team;
  EXPECT_EQ(team_::member("", std::nullopt).describe(), "user ''");
  EXPECT_EQ(team_::member(std::nullopt, "g1").describe(), "group 'g1'");
  for (const auto& [user, group] : std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
           {"u", "g"}, {std::nullopt, std::nullopt}}) {
    try {
      team_::member(user, group);
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "pass exactly one of --user or --group");
    }
  }
}

TEST(ProjectGrammar, SprintRecords) {
  auto list = sprint_cmd<sprint::SprintListArgs>({"list", "--board", " Team ", "--json"});
  EXPECT_EQ(list.board, " Team ");
  EXPECT_TRUE(list.json);
  EXPECT_FALSE(sprint_cmd<sprint::SprintCurrentArgs>({"current"}).board);
  auto create = sprint_cmd<sprint::SprintCreateArgs>({"create", "--name", "S 1", "--start", "2024-03-01"});
  EXPECT_EQ(create.name, "S 1");
  EXPECT_EQ(create.start, "2024-03-01");
  EXPECT_FALSE(create.finish);
  auto update = sprint_cmd<sprint::SprintUpdateArgs>({"update", "Old", "--name", "", "--finish", "x"});
  EXPECT_EQ(update.sprint, "Old");
  EXPECT_EQ(update.name, "");
  EXPECT_EQ(update.finish, "x");
  EXPECT_FALSE(update.start);
}

// Each case must fail with status 2 and must not go to standard output. The cases are bare groups,
// options before their subcommand, missing positionals or required options, and a dash-led
// --branch-spec value given as a separate word. The rest are --enabled without a value or not
// lower-case true/false, a repeated flag, both --user and --group in either order, and an extra
// positional.
TEST(ProjectGrammar, UsageErrorsExitTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"project"},
      {"project", "help"},
      {"project", "vcs"},
      {"project", "team"},
      {"project", "--json", "list"},
      {"project", "vcs", "--json", "list", "ABC"},
      {"project", "show"},
      {"project", "vcs", "add", "ABC", "--path", "o/r"},
      {"project", "vcs", "add", "ABC", "--server", "u"},
      {"project", "vcs", "add", "ABC", "--server", "u", "--path", "p", "--branch-spec", "-:refs/heads/tmp"},
      {"project", "vcs", "update", "ABC", "12", "--enabled"},
      {"project", "vcs", "update", "ABC", "12", "--enabled", "yes"},
      {"project", "vcs", "update", "ABC", "12", "--enabled", "True"},
      {"project", "vcs", "show", "ABC"},
      {"project", "vcs", "list", "ABC", "--json", "--json"},
      {"project", "team", "add", "PROJ"},
      {"project", "team", "remove", "PROJ", "--user", "u1", "--group", "g1"},
      {"project", "team", "remove", "PROJ", "--group", "g1", "--user", "u1"},
      {"project", "team", "grant", "PROJ", "--user", "u1"},
      {"project", "team", "revoke", "PROJ", "--group", "g1"},
      {"project", "team", "add", "PROJ", "--user", "a", "--user", "b"},
      {"project", "team", "list"},
      {"sprint"},
      {"sprint", "create"},
      {"sprint", "update"},
      {"sprint", "list", "--board"},
      {"sprint", "list", "extra"},
  };
  for (const auto& args : cases) {
    auto m = parse(args);
    ASSERT_FALSE(m) << ::testing::PrintToString(args);
    EXPECT_EQ(m.error().status, 2) << ::testing::PrintToString(args);
    // Usage errors are meant for standard error.
    EXPECT_FALSE(m.error().to_stdout) << ::testing::PrintToString(args);
  }
  // Neither member option names the missing --user.
  EXPECT_NE(parse({"project", "team", "add", "PROJ"}).error().text.find("--user <USER>"), std::string::npos);
}

// A group typed without a subcommand fails, and its text lists the subcommands, each with its
// one-line description.
TEST(ProjectGrammar, BareGroupsShowTheirHelp) {
  for (const auto& [args, line] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"project"}, "  states  List the valid State values for a project"},
           {{"project", "vcs"}, "  update  Update a processor's enabled / path / branch spec"},
           {{"project", "team"}, "  revoke  Revoke a project-scoped role from a user or a group"},
       }) {
    auto m = parse(args);
    ASSERT_FALSE(m);
    EXPECT_NE(m.error().text.find(line), std::string::npos) << m.error().text;
  }
  // --help on a leaf also comes back as an Exit, but with status 0, and lists the values --enabled
  // accepts.
  auto help = parse({"project", "vcs", "update", "--help"});
  ASSERT_FALSE(help);
  EXPECT_EQ(help.error().status, 0);
  EXPECT_NE(help.error().text.find("[possible values: true, false]"), std::string::npos) << help.error().text;
}

}  // namespace
