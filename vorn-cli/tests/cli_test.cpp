/*
 * Tests how a parse with the real top-level grammar becomes a vorn::cli::Cli through build_cli,
 * and how each family's from_matches builds its record from the subcommand part of that parse.
 * matched parses with a grammar built once. parsed and record turn any parse or build failure into
 * a test failure plus a default value, so later checks still run.
 */
#include "cli.hpp"

#include <utility>

#include <gtest/gtest.h>

#include "commands/auth/auth.hpp"
#include "commands/list/list.hpp"
#include "commands/search/search.hpp"
#include "commands/user/user.hpp"
#include "commands/version/version.hpp"

namespace VORN_UNITY_ID {

namespace cmd = vorn::commands;

platform::cli::Matches matched(const std::vector<std::string>& args) {
  static const auto grammar = vorn::cli::vorn_command();
  auto m = platform::cli::parse(grammar, args);
  if (!m) {
    ADD_FAILURE() << m.error().text;
    return {};
  }
  return std::move(*m);
}

vorn::cli::Cli parsed(const std::vector<std::string>& args) {
  auto cli = vorn::cli::build_cli(matched(args));
  if (!cli) {
    ADD_FAILURE() << cli.error();
    return {};
  }
  return std::move(*cli);
}

// The value_type of what from_matches returns, so record<F> yields exactly what F builds on
// success.
template <auto from_matches>
using RecordOf = typename decltype(from_matches(std::declval<const platform::cli::Matches&>()))::value_type;

// The record the family builds from its part of the parse of `args`.
template <auto from_matches>
RecordOf<from_matches> record(const std::vector<std::string>& args) {
  auto m = matched(args);
  if (!m.subcommand()) {
    ADD_FAILURE() << "no command in the parse";
    return {};
  }
  auto r = from_matches(*m.subcommand());
  if (!r) {
    ADD_FAILURE() << r.error();
    return {};
  }
  return std::move(*r);
}

// Defaults and local options: user list has top 50, search collects its positional words, and a
// bare `version` gives an empty record. In `list`, -q is the query, not the global quiet, and
// group_by defaults to project.
TEST(CliRecords, FrameCommandsBuildTheirRecords) {
  auto users = std::get<cmd::user::UserListArgs>(record<cmd::user::from_matches>({"user", "list"}));
  EXPECT_EQ(users.top, 50u);
  EXPECT_FALSE(users.query);
  auto zero = std::get<cmd::user::UserListArgs>(record<cmd::user::from_matches>({"user", "list", "--top", "0"}));
  EXPECT_EQ(zero.top, 0u);

  auto search = record<cmd::search::from_matches>({"search", "login", "page", "--top", "5"});
  EXPECT_EQ(search.query, (std::vector<std::string>{"login", "page"}));
  EXPECT_EQ(search.top, 5u);

  auto version = record<cmd::version::from_matches>({"version"});
  EXPECT_FALSE(version);

  auto logout = std::get<cmd::auth::AuthLogoutArgs>(record<cmd::auth::from_matches>({"auth", "logout"}));
  EXPECT_FALSE(logout.name);

  EXPECT_FALSE(parsed({"list", "-q", "project: X"}).quiet);
  auto list = record<cmd::list::from_matches>({"list", "-q", "project: X"});
  EXPECT_EQ(list.query, "project: X");
  EXPECT_EQ(list.group_by, cmd::list::ListGroupBy::project);
}

// --dry-run before `version` or after `update` sets both the global dry_run and the update
// record's own dry_run.
TEST(CliRecords, UpdateDryRunIsTheGlobalDryRun) {
  for (auto args : {std::vector<std::string>{"--dry-run", "version", "update"},
                    std::vector<std::string>{"version", "update", "--dry-run", "--force"}}) {
    auto cli = parsed(args);
    EXPECT_TRUE(cli.dry_run);
    auto update = std::get<cmd::version::UpdateArgs>(*record<cmd::version::from_matches>(args));
    EXPECT_TRUE(update.dry_run);
  }
}

// Each table line pairs a family's grammar with its own build: every
// top-level command builds and names itself.
TEST(CliRecords, EveryFamilyBuildsFromItsGrammar) {
  const std::vector<std::vector<std::string>> cases = {
      {"auth", "list"},   {"list"},           {"board", "list"},       {"sprint", "list"}, {"issue", "inspect", "X-1"},
      {"config", "view"}, {"work", "check"},  {"user", "me"},          {"project", "list"}, {"server", "version"},
      {"article", "list"}, {"open", "DEMO-1"}, {"search", "word"},      {"completions", "zsh"},
      {"version"},        {"mcp", "stdio"},
  };
  // Ties the table to the grammar: a new top-level command without a row here fails this
  // assertion.
  ASSERT_EQ(cases.size(), vorn::cli::vorn_command().subcommands.size());
  for (const auto& args : cases) {
    auto cli = parsed(args);
    EXPECT_EQ(cli.command, args.front());
    EXPECT_TRUE(cli.run) << args.front();
  }
}

// Globals are accepted at any depth. The last --instance wins ("b" over "a"), -vvvv counts to 4,
// and quiet given twice is not an error.
TEST(CliRecords, GlobalsAtEveryLevel) {
  auto deeper = parsed({"--instance", "a", "list", "--instance", "b", "-vvvv", "--quiet"});
  EXPECT_EQ(deeper.instance, "b");
  EXPECT_EQ(deeper.verbose, 4);
  EXPECT_TRUE(deeper.quiet);
  auto both = parsed({"--quiet", "list", "--quiet"});
  EXPECT_TRUE(both.quiet);
}

}  // namespace
