// What `vorn article ...` parses into, and what the grammar refuses.
#include <gtest/gtest.h>

#include "cli.hpp"
#include "commands/article/article.hpp"
#include "family_parse.hpp"

namespace VORN_UNITY_ID {

namespace article = vorn::commands::article;

// Built once in a function-local static and shared by every test in this file.
const platform::cli::Command& grammar() {
  static const auto root = vorn::cli::vorn_command();
  return root;
}

// Puts "article" in front so that cases are written relative to the family. The raw parse result
// is returned so that tests can inspect the usage error itself.
std::expected<platform::cli::Matches, platform::cli::Exit> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "article");
  return platform::cli::parse(grammar(), args);
}

// A parse or build failure fails the test and yields a default record, so the remaining checks
// still run.
article::ArticleCommands parsed(std::vector<std::string> args) {
  return vorn::testing::parse_family<article::ArticleCommands>(
      "article", [](const auto& m) { return article::from_matches(m); }, std::move(args));
}

template <class T>
T as(std::vector<std::string> args) {
  // A different subcommand alternative fails the test instead of throwing.
  return vorn::testing::alternative<T>(parsed(std::move(args)));
}

// Options that were not typed stay unset, while an empty --project is kept as present and empty.
// --top accepts 0 and 4294967295, and the = form works for options too.
TEST(ArticleGrammar, RecordsKeepWhatWasTyped) {
  auto bare = as<article::ArticleListArgs>({"list"});
  EXPECT_FALSE(bare.project);
  EXPECT_FALSE(bare.query);
  EXPECT_FALSE(bare.top);
  EXPECT_FALSE(bare.json);

  auto list = as<article::ArticleListArgs>({"list", "--project", "", "-q", "release", "--top", "4294967295", "--json"});
  EXPECT_EQ(list.project, "");
  EXPECT_EQ(list.query, "release");
  EXPECT_EQ(list.top, 4294967295u);
  EXPECT_TRUE(list.json);
  EXPECT_EQ(as<article::ArticleListArgs>({"list", "--top=0", "--query=a b"}).top, 0u);

  auto inspect = as<article::ArticleInspectArgs>({"inspect", "KB-A-1", "--full"});
  EXPECT_EQ(inspect.article_id, "KB-A-1");
  EXPECT_TRUE(inspect.full);
  EXPECT_FALSE(inspect.json);

  auto pull = as<article::ArticlePullArgs>({"pull", "KB-A-1"});
  EXPECT_FALSE(pull.out);
  EXPECT_FALSE(pull.overwrite);
  auto pull_to = as<article::ArticlePullArgs>({"pull", "KB-A-1", "--out", "dir/a b.md", "--overwrite"});
  EXPECT_EQ(pull_to.out, std::filesystem::path("dir/a b.md"));
  EXPECT_TRUE(pull_to.overwrite);

  auto push = as<article::ArticlePushArgs>({"push", "a.md", "--ignore-stale", "--json"});
  EXPECT_EQ(push.file, std::filesystem::path("a.md"));
  EXPECT_TRUE(push.ignore_stale);
  EXPECT_TRUE(push.json);

  auto create = as<article::ArticleCreateArgs>({"create", "new.md"});
  EXPECT_EQ(create.file, std::filesystem::path("new.md"));
  EXPECT_FALSE(create.project);
  EXPECT_FALSE(create.parent);
  EXPECT_FALSE(create.summary);
  auto create_all =
      as<article::ArticleCreateArgs>({"create", "n.md", "--project", "ABC", "--parent", "KB-1", "--summary", "S"});
  EXPECT_EQ(create_all.project, "ABC");
  EXPECT_EQ(create_all.parent, "KB-1");
  EXPECT_EQ(create_all.summary, "S");

  // -y and --yes set yes on either side of the article id.
  EXPECT_FALSE(as<article::ArticleDeleteArgs>({"delete", "KB-1"}).yes);
  EXPECT_TRUE(as<article::ArticleDeleteArgs>({"delete", "KB-1", "-y"}).yes);
  EXPECT_TRUE(as<article::ArticleDeleteArgs>({"delete", "--yes", "KB-1"}).yes);
}

// Inside `list`, -q is the query; quiet stays reachable before `article` or
// spelled out, and globals are accepted after the subcommand.
TEST(ArticleGrammar, LocalShortQueryAndGlobalsAfterTheSubcommand) {
  // Before `article`, -q is the global quiet; inside `list` it is the query. --quiet spelled out
  // after the subcommand still reaches the global flag, so m->flag("quiet") is true.
  auto m = platform::cli::parse(grammar(), std::vector<std::string>{"-q", "article", "list", "-q", "word", "--quiet"});
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_TRUE(m->flag("quiet"));
  auto r = article::from_matches(*m->subcommand());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::get<article::ArticleListArgs>(*r).query, "word");

  // The global --dry-run is accepted after `push a.md` and is stored under the key dry_run.
  auto push = platform::cli::parse(grammar(), std::vector<std::string>{"article", "push", "a.md", "--dry-run"});
  ASSERT_TRUE(push) << push.error().text;
  EXPECT_TRUE(push->flag("dry_run"));
}

// Every case is a usage error with status 2, written to stderr rather than stdout. The cases
// include a missing or unknown subcommand, --top out of range or not an integer, missing option
// values or positionals, repeated options, extra positionals, and options the subcommand lacks.
TEST(ArticleGrammar, UsageErrorsExitTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"help"},
      {"show", "KB-1"},
      {"list", "--top", "-1"},
      {"list", "--top", "4294967296"},
      {"list", "--top", "1.5"},
      {"list", "--top"},
      {"list", "--project", "A", "--project", "B"},
      {"list", "--json", "--json"},
      {"list", "extra"},
      {"inspect"},
      {"inspect", "KB-1", "KB-2"},
      {"pull", "KB-1", "--json"},
      {"pull", "KB-1", "--out"},
      {"delete", "KB-1", "--json"},
      {"push", "a.md", "--force"},
      {"push"},
      {"create"},
      {"list", "-y"},
      {"inspect", "KB-1", "-y"},
  };
  for (const auto& args : cases) {
    auto m = parse(args);
    ASSERT_FALSE(m) << ::testing::PrintToString(args);
    EXPECT_EQ(m.error().status, 2) << ::testing::PrintToString(args);
    EXPECT_FALSE(m.error().to_stdout) << ::testing::PrintToString(args);
  }
}

// Bare `article` fails, and its error text lists the subcommands with their one-line descriptions.
TEST(ArticleGrammar, BareArticleShowsTheFamilyHelp) {
  auto m = parse({});
  ASSERT_FALSE(m);
  for (const char* line : {"  list     List Knowledge Base articles", "  delete   Delete an article"})
    EXPECT_NE(m.error().text.find(line), std::string::npos) << m.error().text;
}

// Matches with no subcommand in them are refused with the grammar's own wording, rather than
// picking some record.
TEST(ArticleGrammar, ForeignMatchesAreRefused) {
  platform::cli::Matches none;
  auto r = article::from_matches(none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "a subcommand is required but one was not provided");
}

}  // namespace
