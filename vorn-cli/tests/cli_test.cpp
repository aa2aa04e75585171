#include "cli.hpp"

#include <gtest/gtest.h>

namespace {

vorn::cli::Cli parsed(std::vector<std::string> args) {
  static const auto grammar = vorn::cli::vorn_command();
  auto m = platform::cli::parse(grammar, args);
  EXPECT_TRUE(m) << (m ? "" : m.error().text);
  auto cli = vorn::cli::build_cli(*m);
  EXPECT_TRUE(cli) << (cli ? "" : cli.error());
  return std::move(*cli);
}

TEST(CliRecords, FrameCommandsBuildTheirRecords) {
  auto users = std::get<vorn::cli::UserListArgs>(std::get<vorn::cli::User>(parsed({"user", "list"}).command).command);
  EXPECT_EQ(users.top, 50u);
  EXPECT_FALSE(users.query);
  auto zero = std::get<vorn::cli::UserListArgs>(
      std::get<vorn::cli::User>(parsed({"user", "list", "--top", "0"}).command).command);
  EXPECT_EQ(zero.top, 0u);

  auto search = std::get<vorn::cli::Search>(parsed({"search", "login", "page", "--top", "5"}).command).args;
  EXPECT_EQ(search.query, (std::vector<std::string>{"login", "page"}));
  EXPECT_EQ(search.top, 5u);

  auto version = std::get<vorn::cli::Version>(parsed({"version"}).command);
  EXPECT_FALSE(version.command);

  auto logout = std::get<vorn::cli::AuthLogoutArgs>(std::get<vorn::cli::Auth>(parsed({"auth", "logout"}).command).command);
  EXPECT_FALSE(logout.name);

  auto list = parsed({"list", "-q", "project: X"});
  EXPECT_FALSE(list.quiet);
  EXPECT_EQ(std::get<vorn::cli::List>(list.command).args.query, "project: X");
  EXPECT_EQ(std::get<vorn::cli::List>(list.command).args.group_by, vorn::cli::ListGroupBy::project);
}

TEST(CliRecords, UpdateDryRunIsTheGlobalDryRun) {
  for (auto args : {std::vector<std::string>{"--dry-run", "version", "update"},
                    std::vector<std::string>{"version", "update", "--dry-run", "--force"}}) {
    auto cli = parsed(args);
    EXPECT_TRUE(cli.dry_run);
    auto update = std::get<vorn::cli::UpdateArgs>(*std::get<vorn::cli::Version>(cli.command).command);
    EXPECT_TRUE(update.dry_run);
  }
}

TEST(CliRecords, GlobalsAtEveryLevel) {
  auto deeper = parsed({"--instance", "a", "list", "--instance", "b", "-vvvv", "--quiet"});
  EXPECT_EQ(deeper.instance, "b");
  EXPECT_EQ(deeper.verbose, 4);
  EXPECT_TRUE(deeper.quiet);
  auto both = parsed({"--quiet", "list", "--quiet"});
  EXPECT_TRUE(both.quiet);
}

}  // namespace
