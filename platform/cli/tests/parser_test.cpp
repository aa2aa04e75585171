/*
 * Exercises parse and render_help against one small command tree. The tests cover clustered short
 * flags, globals, shared ids, saturating counts, typed numeric values, aliases, help layout,
 * environment fallbacks and the exact first line of each error. run parses against a single tree
 * built once. Failures, and also help output, come back as the Exit in the expected's error side,
 * carrying text, a status and a to_stdout flag.
 */
#include "platform/cli/parser.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace cli = platform::cli;

namespace VORN_UNITY_ID {

// A small tree with the shapes that matter: globals, a command whose own -q
// shadows the global one, a shared id, positionals and subcommands.
cli::Command tree() {
  cli::Command root("tool", "A tool");
  root.version = "1.0";
  root.arg(cli::Arg::option("name", "name", "NAME", "Name").make_global());
  root.arg(cli::Arg::flag("quiet", "quiet", "Quiet").short_flag('q').make_global());
  root.arg(cli::Arg::flag("dry_run", "dry-run", "Dry").make_global());
  root.arg(cli::Arg::count("verbose", "verbose", "Louder").short_flag('v').make_global());
  // Every run in this file that is expected to succeed names a subcommand.
  root.require_subcommand();
  cli::Command find("find", "Find things");
  // Inside find, -q takes the query value instead of the global quiet flag.
  find.arg(cli::Arg::option("query", "query", "QUERY", "Query").short_flag('q'));
  find.arg(cli::Arg::option("top", "top", "TOP", "Top").of_type(cli::ValueType::u32));
  find.arg(cli::Arg::option("kind", "kind", "KIND", "Kind").conflicts({"query"}));
  find.arg(cli::Arg::positional("words", "WORDS", "Words").many());
  find.arg(cli::Arg::option("limit", "limit", "LIMIT", "Limit").of_type(cli::ValueType::u64).hide());
  find.arg(cli::Arg::option("shift", "shift", "SHIFT", "Shift").of_type(cli::ValueType::i64).hide());
  find.arg(cli::Arg::option("tag", "tag", "TAG", "Tag").many().hide());
  find.alias("seek");
  root.subcommand(std::move(find));
  cli::Command up("up", "Update");
  // This shares its id with the global dry_run, so the flag is seen whether it is given before or
  // after up.
  up.arg(cli::Arg::flag("dry_run", "dry-run", "Only say what would happen"));
  root.subcommand(std::move(up));
  return root;
}

std::expected<cli::Matches, cli::Exit> run(std::vector<std::string> args) {
  // The tree is built on the first call and then reused by every later run.
  static const cli::Command t = tree();
  return cli::parse(t, args, {.bin_name = "tool"});
}

// "-vvq" before find is a cluster of two verbose hits and quiet. "-qabc" after find is the query
// option with "abc" attached as its value. "--" ends option parsing, so "-x" reaches the words
// positional.
TEST(Parser, ClustersEqualsAndDoubleDash) {
  auto m = run({"-vvq", "find", "--top=7", "-qabc", "--", "-x", "y"});
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->count("verbose"), 2);
  EXPECT_TRUE(m->flag("quiet"));
  const cli::Matches* f = m->subcommand();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->value("top"), "7");
  EXPECT_EQ(f->value("query"), "abc");
  EXPECT_EQ(f->values("words"), (std::vector<std::string>{"-x", "y"}));
  EXPECT_EQ(f->count("verbose"), 2);  // globals are seen at every level
}

// The later --name, given under find, overrides the root one even when read from the top-level
// matches. The two dry_run cases show the shared id filling both levels.
TEST(Parser, DeeperGlobalWinsAndSharedIdFlowsBothWays) {
  auto m = run({"--name", "a", "find", "--name", "b"});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->value("name"), "b");
  auto u = run({"up", "--dry-run"});
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->flag("dry_run"));
  auto d = run({"--dry-run", "up"});
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->subcommand()->flag("dry_run"));
}

// 300 hits stop at 255 instead of wrapping around, which would give 44.
TEST(Parser, CountSaturates) {
  std::string many = "-" + std::string(300, 'v');
  auto m = run({many, "up"});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->count("verbose"), 255);
}

// Every failure has status 2 and goes to stderr. Only the first line is compared because the usage
// and hint lines follow it. 4294967296 is one past the u32 maximum. "-q -q" before up is the
// global quiet flag given twice.
TEST(Parser, Errors) {
  struct Row {
    std::vector<std::string> args;
    std::string first_line;
  } rows[] = {
      {{"find", "--top", "x"}, "error: invalid value 'x' for '--top <TOP>': invalid digit found in string"},
      {{"find", "--top", "4294967296"}, "error: invalid value '4294967296' for '--top <TOP>': 4294967296 is not in 0..=4294967295"},
      {{"find", "--kind", "a", "-q", "b"}, "error: the argument '--kind <KIND>' cannot be used with '--query <QUERY>'"},
      {{"-q", "-q", "up"}, "error: the argument '--quiet' cannot be used multiple times"},
      {{"up", "--dry-run", "--dry-run"}, "error: the argument '--dry-run' cannot be used multiple times"},
      {{"find", "--top"}, "error: a value is required for '--top <TOP>' but none was supplied"},
      {{"fnd"}, "error: unrecognized subcommand 'fnd'"},
      {{"up", "--jsn"}, "error: unexpected argument '--jsn' found"},
      {{"up", "--dry-run=1"}, "error: unexpected value '1' for '--dry-run' found; no more were expected"},
      {{"find", "--name", "\xff"}, "error: invalid UTF-8 was detected in one or more arguments"},
  };
  for (const auto& row : rows) {
    auto m = run(row.args);
    ASSERT_FALSE(m) << row.first_line;
    EXPECT_EQ(m.error().status, 2);
    EXPECT_FALSE(m.error().to_stdout);
    EXPECT_EQ(m.error().text.substr(0, m.error().text.find('\n')), row.first_line);
  }
}

// The whole message is checked here. "fnd" scores about 0.917 against "find", which is above the
// 0.7 threshold, so the tip appears, followed by the root usage and the help hint.
TEST(Parser, SimilarSubcommandTip) {
  auto m = run({"fnd"});
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text,
            "error: unrecognized subcommand 'fnd'\n\n"
            "  tip: a similar subcommand exists: 'find'\n\n"
            "Usage: tool [OPTIONS] <COMMAND>\n\n"
            "For more information, try '--help'.\n");
}

// Help also comes back as an error, but with status 0. The options interleave root globals with
// find's own by their index in each declaration list: name and query are first, quiet and top
// second, dry-run and kind third. Hidden options are left out, and -h is added at the end.
TEST(Parser, HelpListsOptionsByPositionThenKey) {
  auto m = run({"find", "-h"});
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().status, 0);
  EXPECT_EQ(m.error().text,
            "Find things\n\n"
            "Usage: tool find [OPTIONS] [WORDS]...\n\n"
            "Arguments:\n"
            "  [WORDS]...  Words\n\n"
            "Options:\n"
            "      --name <NAME>    Name\n"
            "  -q, --query <QUERY>  Query\n"
            "  -q, --quiet          Quiet\n"
            "      --top <TOP>      Top\n"
            "      --dry-run        Dry\n"
            "      --kind <KIND>    Kind\n"
            "  -v, --verbose...     Louder\n"
            "  -h, --help           Print help\n");
}

TEST(Parser, HelpShowsEnvironmentValuesAsText) {
  struct Case {
    const char* value;
    std::string line;
  } cases[] = {
      {"dev", "      --instance <INSTANCE>  Instance [env: VORN_CLI_TEST_ENV=dev]\n"},
      {"b\xC3\xA9ta", "      --instance <INSTANCE>  Instance [env: VORN_CLI_TEST_ENV=b\xC3\xA9ta]\n"},
      // Bytes that are no text are shown replaced, never written raw.
      {"w\xC3", "      --instance <INSTANCE>  Instance [env: VORN_CLI_TEST_ENV=w\xEF\xBF\xBD]\n"},
      {"\xC0\xAF", "      --instance <INSTANCE>  Instance [env: VORN_CLI_TEST_ENV=\xEF\xBF\xBD\xEF\xBF\xBD]\n"},
  };
  for (const auto& c : cases) {
    // The third argument overwrites the value from the previous case.
    setenv("VORN_CLI_TEST_ENV", c.value, 1);
    cli::Command root("tool", "A tool");
    root.arg(cli::Arg::option("instance", "instance", "INSTANCE", "Instance").env_fallback("VORN_CLI_TEST_ENV"));
    // Help is rendered directly for a fresh root, so the environment is read for each case.
    std::string help = cli::render_help(root, {}, false, {.bin_name = "tool"});
    EXPECT_NE(help.find(c.line), std::string::npos) << help;
  }
  // This keeps the variable from reaching later tests in the same process.
  unsetenv("VORN_CLI_TEST_ENV");
}

// Words that are no text appear with each broken sequence as one U+FFFD.
TEST(Parser, UnknownWordsAreShownAsText) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"up", "-\xC3\xA9"}, "error: unexpected argument '-\xC3\xA9' found"},
      {{"up", "-v\xE6\x97\xA5x"}, "error: unexpected argument '-\xE6\x97\xA5' found"},  // the whole character
      {{"up", "-\xE2\x82"}, "error: unexpected argument '-\xEF\xBF\xBD' found"},
      {{"up", "-\xFF\xFE"}, "error: unexpected argument '-\xEF\xBF\xBD' found"},
      {{"up", "--j\xC0\x80"}, "error: unexpected argument '--j\xEF\xBF\xBD\xEF\xBF\xBD' found"},
      {{"\xE2\x82x"}, "error: unrecognized subcommand '\xEF\xBF\xBDx'"},
  };
  // In the second case the v is accepted as verbose, the next character is reported whole, and the
  // trailing x never appears.
  for (const auto& c : cases) {
    auto m = run(c.args);
    ASSERT_FALSE(m) << c.first_line;
    EXPECT_EQ(m.error().text.substr(0, m.error().text.find('\n')), c.first_line);
  }
}

TEST(Parser, WideNumbersAliasesAndRepeatedOptions) {
  // The alias is reported under the canonical name. The u64 maximum and a negative i64 given as a
  // separate word are accepted, and each --tag value is kept as given, with no splitting on the
  // comma.
  auto m = run({"seek", "--limit", "18446744073709551615", "--shift", "-30", "--tag", "a,b", "--tag", "a"});
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(*m->subcommand_name(), "find");
  const cli::Matches* f = m->subcommand();
  EXPECT_EQ(f->value("limit"), "18446744073709551615");
  EXPECT_EQ(f->value("shift"), "-30");
  EXPECT_EQ(f->values("tag"), (std::vector<std::string>{"a,b", "a"}));

  // The rows are one past the u64 maximum, a sign on an unsigned value, and one below the i64
  // minimum. In the last row "-5" is not taken as a value for the unsigned --limit, even though
  // --shift accepts "-30" as a separate word.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"find", "--limit", "18446744073709551616"},
       "error: invalid value '18446744073709551616' for '--limit <LIMIT>': number too large to fit in target type"},
      {{"find", "--limit=-1"}, "error: invalid value '-1' for '--limit <LIMIT>': invalid digit found in string"},
      {{"find", "--shift", "x"}, "error: invalid value 'x' for '--shift <SHIFT>': invalid digit found in string"},
      {{"find", "--shift=-9223372036854775809"},
       "error: invalid value '-9223372036854775809' for '--shift <SHIFT>': number too small to fit in target type"},
      {{"find", "--limit", "-5"}, "error: a value is required for '--limit <LIMIT>' but none was supplied"},
  };
  for (const auto& [args, first_line] : refused) {
    auto r = run(args);
    ASSERT_FALSE(r) << args.back();
    EXPECT_EQ(r.error().status, 2);
    EXPECT_EQ(r.error().text.substr(0, r.error().text.find('\n')), first_line);
  }
}

// Unsigned values are decimal digits and nothing else; only the signed type
// takes a sign. Leading zeros stay accepted.
TEST(Parser, UnsignedNumbersAreDigitsOnly) {
  const std::pair<std::vector<std::string>, std::string> accepted[] = {
      {{"find", "--top", "007"}, "top"},
      {{"find", "--top", "0004294967295"}, "top"},
      {{"find", "--limit", "018446744073709551615"}, "limit"},
      {{"find", "--shift", "+5"}, "shift"},
  };
  for (const auto& [args, id] : accepted) {
    auto m = run(args);
    ASSERT_TRUE(m) << args.back() << ": " << m.error().text;
    EXPECT_EQ(m->subcommand()->value(id), args.back());
  }
  for (const char* option : {"--top", "--limit"}) {
    // Builds the quoted display form used in the error, such as '--top <TOP>'.
    const std::string shown = std::string("'") + option + (option == std::string("--top") ? " <TOP>'" : " <LIMIT>'");
    for (const char* bad : {"+5", "+0", " 5", "5 ", "0x5", "-0", "5.0", "\xd9\xa5"}) {
      // The = form attaches the value even when it starts with a sign or a space.
      auto r = run({"find", std::string(option) + "=" + bad});
      ASSERT_FALSE(r) << option << " " << bad;
      EXPECT_EQ(r.error().status, 2);
      EXPECT_EQ(r.error().text.substr(0, r.error().text.find('\n')),
                "error: invalid value '" + std::string(bad) + "' for " + shown + ": invalid digit found in string");
    }
  }
}

TEST(Parser, HelpListsAliases) {
  const cli::Command t = tree();
  const std::string root_help = cli::render_help(t, {}, false, {.bin_name = "tool"});
  EXPECT_NE(root_help.find("  find  Find things [aliases: seek]\n"), std::string::npos) << root_help;
  const std::vector<std::string> path{"seek"};
  const std::string help = cli::render_help(t, path, false, {.bin_name = "tool"});
  EXPECT_NE(help.find("Usage: tool find "), std::string::npos) << help;
}

}  // namespace
