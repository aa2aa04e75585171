// The command line as people meet it: help, usage errors, exit statuses and
// the environment fallbacks, through the real binary.
#include <gtest/gtest.h>

#include "process.hpp"

namespace VORN_UNITY_ID {

using Env = std::map<std::string, std::optional<std::string>>;

// Both fallback variables get an env entry on every run; try_emplace keeps a value the caller
// passed and otherwise leaves the entry nullopt, so only the rows that set them exercise the
// fallbacks.
vorn::testing::ProcessResult vorn_run(std::vector<std::string> args, Env env = {}) {
  env.try_emplace("VORNKIT_CONFIG", std::nullopt);
  env.try_emplace("VORNKIT_INSTANCE", std::nullopt);
  return vorn::testing::run_process(VORN_BINARY, {.args = std::move(args), .env = std::move(env)});
}

// Without a newline, find returns npos and the whole string comes back.
std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

// This is the exact root help. The [env: ...=] suffixes show each variable's current value, which
// is empty here because vorn_run sets neither one by default.
const char* const root_help_start =
    "Command-line interface for YouTrack\n"
    "\n"
    "Usage: vorn [OPTIONS] <COMMAND>\n"
    "\n"
    "Commands:\n"
    "  auth         Authenticate against a YouTrack instance\n"
    "  list         List issues with optional filters\n"
    "  board        Manage agile boards\n"
    "  sprint       Manage sprints\n"
    "  issue        Inspect and modify issues\n"
    "  config       Manage CLI configuration\n"
    "  work         Manage work items\n"
    "  user         Look up YouTrack users\n"
    "  project      Inspect YouTrack projects\n"
    "  server       Inspect the YouTrack server itself\n"
    "  article      Manage YouTrack Knowledge Base articles (pull / edit / push as Markdown)\n"
    "  open         Print (or open in a browser) the YouTrack URL for an issue\n"
    "  search       Free-text issue search (shorthand for `list --query`)\n"
    "  completions  Print shell completions for the given shell\n"
    "  version      Show version, check for updates, or replace the running binary\n"
    "  mcp          Run the YouTrack MCP server (web service or stdio transport)\n"
    "\n"
    "Options:\n"
    "      --config <CONFIG>      Path to a single config file (bypasses the instance store; mostly for tests) "
    "[env: VORNKIT_CONFIG=]\n"
    "      --instance <INSTANCE>  Instance name to use, overriding the default for this command only "
    "[env: VORNKIT_INSTANCE=]\n"
    "  -q, --quiet                Suppress non-error output (mutations still print errors)\n"
    "      --dry-run              Show what a mutation would do without actually sending it\n"
    "  -v, --verbose...           Verbosity: -v = info, -vv = debug, -vvv = trace. `VORN_LOG` overrides this\n"
    "  -h, --help                 Print help\n"
    "  -V, --version              Print version\n";

TEST(CliGrammar, RootHelpOnStdoutAndAsAnErrorWhenGivenNothing) {
  auto help = vorn_run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out, root_help_start);
  EXPECT_EQ(help.err, "");

  auto nothing = vorn_run({});
  // Giving no subcommand is a usage error: exit 2, stdout empty, and the same help text on stderr.
  EXPECT_EQ(nothing.exit_code, 2);
  EXPECT_EQ(nothing.out, "");
  EXPECT_EQ(nothing.err, root_help_start);
}

TEST(CliGrammar, OptionOrderInUserListHelp) {
  // The instance value from the environment appears in the help as [env: VORNKIT_INSTANCE=work].
  auto r = vorn_run({"user", "list", "--help"}, {{"VORNKIT_INSTANCE", "work"}});
  EXPECT_EQ(r.exit_code, 0);
  // The expected order puts --config and --instance among the command's own options, with --quiet,
  // --dry-run, --verbose and --help after them.
  EXPECT_EQ(r.out,
            "List YouTrack users (by query)\n"
            "\n"
            "Usage: vorn user list [OPTIONS]\n"
            "\n"
            "Options:\n"
            "      --config <CONFIG>      Path to a single config file (bypasses the instance store; mostly for "
            "tests) [env: VORNKIT_CONFIG=]\n"
            "      --query <QUERY>        Optional case-insensitive substring filter on login or full name\n"
            "      --instance <INSTANCE>  Instance name to use, overriding the default for this command only "
            "[env: VORNKIT_INSTANCE=work]\n"
            "      --top <TOP>            Maximum number of users to return [default: 50]\n"
            "      --json                 Emit JSON instead of a table\n"
            "  -q, --quiet                Suppress non-error output (mutations still print errors)\n"
            "      --dry-run              Show what a mutation would do without actually sending it\n"
            "  -v, --verbose...           Verbosity: -v = info, -vv = debug, -vvv = trace. `VORN_LOG` overrides "
            "this\n"
            "  -h, --help                 Print help\n");
}

TEST(CliGrammar, UsageErrors) {
  // Each row gives the arguments, any extra environment, and the entire expected stderr.
  struct Row {
    std::vector<std::string> args;
    Env env;
    std::string err;  // whole standard error
  } rows[] = {
      {{"--quiet"},
       {},
       "error: 'vorn' requires a subcommand but one was not provided\n"
       "  [subcommands: auth, list, board, sprint, issue, config, work, user, project, server, article, open, "
       "search, completions, version, mcp]\n\n"
       "Usage: vorn [OPTIONS] <COMMAND>\n\nFor more information, try '--help'.\n"},
      {{},
       {{"VORNKIT_INSTANCE", "work"}},
       "error: 'vorn' requires a subcommand but one was not provided\n"
       "  [subcommands: auth, list, board, sprint, issue, config, work, user, project, server, article, open, "
       "search, completions, version, mcp]\n\n"
       "Usage: vorn [OPTIONS] <COMMAND>\n\nFor more information, try '--help'.\n"},
      {{"help"}, {}, "error: unrecognized subcommand 'help'\n\nUsage: vorn [OPTIONS] <COMMAND>\n\nFor more information, try '--help'.\n"},
      {{"list", "--version"},
       {},
       "error: unexpected argument '--version' found\n\n  tip: a similar argument exists: '--verbose'\n\n"
       "Usage: vorn list [OPTIONS]\n\nFor more information, try '--help'.\n"},
      {{"-q", "-q", "list"},
       {},
       "error: the argument '--quiet' cannot be used multiple times\n\nUsage: vorn [OPTIONS] <COMMAND>\n\n"
       "For more information, try '--help'.\n"},
      {{"board", "list", "--json", "--json"},
       {},
       "error: the argument '--json' cannot be used multiple times\n\nUsage: vorn board list [OPTIONS]\n\n"
       "For more information, try '--help'.\n"},
      {{"--instance", "a", "--instance", "b", "list"},
       {},
       "error: the argument '--instance <INSTANCE>' cannot be used multiple times\n\nUsage: vorn [OPTIONS] "
       "<COMMAND>\n\nFor more information, try '--help'.\n"},
      {{"list"},
       {{"VORNKIT_CONFIG", ""}},
       "error: a value is required for '--config <CONFIG>' but none was supplied\n\nFor more information, try "
       "'--help'.\n"},
      {{"--instance", "\xff\xfe", "list"},
       {},
       "error: invalid UTF-8 was detected in one or more arguments\n\nUsage: vorn [OPTIONS] <COMMAND>\n\n"
       "For more information, try '--help'.\n"},
      {{"list"},
       {{"VORNKIT_INSTANCE", "w\xc3"}},
       "error: invalid UTF-8 was detected in one or more arguments\n\nUsage: vorn list [OPTIONS]\n\n"
       "For more information, try '--help'.\n"},
      {{"auth", "login"},
       {},
       "error: the following required arguments were not provided:\n  --base-url <BASE_URL>\n\n"
       "Usage: vorn auth login [OPTIONS] --base-url <BASE_URL>\n\nFor more information, try '--help'.\n"},
      {{"auth", "use"},
       {},
       "error: the following required arguments were not provided:\n  <NAME>\n\n"
       "Usage: vorn auth use [OPTIONS] <NAME>\n\nFor more information, try '--help'.\n"},
      {{"search"},
       {},
       "error: the following required arguments were not provided:\n  <QUERY>...\n\n"
       "Usage: vorn search [OPTIONS] <QUERY>...\n\nFor more information, try '--help'.\n"},
      {{"config", "set", "url", "x", "extra"},
       {},
       "error: unexpected argument 'extra' found\n\nUsage: vorn config set [OPTIONS] <KEY> <VALUE>\n\n"
       "For more information, try '--help'.\n"},
      {{"completions", "powershell_ise"},
       {},
       "error: invalid value 'powershell_ise' for '<SHELL>'\n"
       "  [possible values: bash, elvish, fish, powershell, zsh]\n\n"
       "  tip: a similar value exists: 'powershell'\n\nFor more information, try '--help'.\n"},
      {{"version", "check", "--train", "nightly"},
       {},
       "error: invalid value 'nightly' for '--train <TRAIN>'\n  [possible values: release, latest]\n\n"
       "For more information, try '--help'.\n"},
      {{"article", "list", "--top", "+5"},
       {},
       "error: invalid value '+5' for '--top <TOP>': invalid digit found in string\n\n"
       "For more information, try '--help'.\n"},
      {{"user", "list", "--top", "4294967296"},
       {},
       "error: invalid value '4294967296' for '--top <TOP>': 4294967296 is not in 0..=4294967295\n\n"
       "For more information, try '--help'.\n"},
      {{"list", "-q", "x", "--sprint", "S"},
       {},
       "error: the argument '--query <QUERY>' cannot be used with '--sprint <SPRINT>'\n\n"
       "Usage: vorn list [OPTIONS]\n\nFor more information, try '--help'.\n"},
      {{"search", "-word"},
       {},
       "error: unexpected argument '-w' found\n\n  tip: to pass '-word' as a value, use '-- -word'\n\n"
       "Usage: vorn search [OPTIONS] <QUERY>...\n\nFor more information, try '--help'.\n"},
      {{"mcp", "stdio", "--base-url"},
       {},
       "error: a value is required for '--base-url <BASE_URL>' but none was supplied\n\n"
       "For more information, try '--help'.\n"},
  };
  // Notable rows: -q means --quiet at the root but --query under list, where it clashes with
  // --sprint; an empty VORNKIT_CONFIG counts as a missing --config value; invalid UTF-8 is
  // reported the same way from an argument or the environment; "-word" is read as the short flag
  // -w; --top rejects a leading plus and values past the u32 range.
  for (const auto& row : rows) {
    auto r = vorn_run(row.args, row.env);
    // The label is the first argument, or "(none)" for an empty argument list, so rows that share
    // a first argument also share a label.
    std::string label = row.args.empty() ? "(none)" : row.args[0];
    EXPECT_EQ(r.exit_code, 2) << label;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(r.err, row.err) << label;
  }
}

TEST(CliGrammar, MoreUsageErrorsExitTwo) {
  for (std::vector<std::string> args : {
           std::vector<std::string>{"user", "list", "--top", "-1"},
           {"open", "A-1", "A-2"},
           {"server"},
           {"auth"},
           {"mcp", "serve", "--bind-addr"},
           {"list", "--all", "--top", "3"},
       }) {
    auto r = vorn_run(args);
    // Stderr is attached to the failure message, since these cases check only the exit status and
    // empty stdout.
    EXPECT_EQ(r.exit_code, 2) << args[0] << " " << r.err;
    EXPECT_EQ(r.out, "");
  }
  // A command that requires a subcommand prints its own help as the error.
  auto auth = vorn_run({"auth"});
  EXPECT_EQ(first_line(auth.err), "Authenticate against a YouTrack instance");
  EXPECT_NE(auth.err.find("Usage: vorn auth [OPTIONS] <COMMAND>\n"), std::string::npos);
}

TEST(CliGrammar, HelpAndVersionSucceedEvenWithAnEmptyConfigVariable) {
  // VORNKIT_CONFIG set to an empty string, which in UsageErrors makes the list command fail.
  Env empty{{"VORNKIT_CONFIG", ""}};
  // Help and version flags still exit 0 despite the empty value.
  auto help = vorn_run({"list", "--help"}, empty);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(first_line(help.out), "List issues with optional filters");
  auto version = vorn_run({"-V"}, empty);
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(version.out.starts_with("vorn "));
  auto issue = vorn_run({"issue", "--help"}, empty);
  EXPECT_EQ(issue.exit_code, 0);
  EXPECT_EQ(first_line(issue.out), "Inspect and modify issues");
  auto run = vorn_run({"version"}, empty);
  // The bare version command, unlike -V, exits 2 under the same environment.
  EXPECT_EQ(run.exit_code, 2);
}

TEST(CliGrammar, ListHelpShowsBothQuietAndQueryUnderTheLetter) {
  auto r = vorn_run({"list", "--help"});
  ASSERT_EQ(r.exit_code, 0);
  // Under list, -q appears twice in the long help, once for --quiet and once for --query, each on
  // its own line.
  EXPECT_NE(r.out.find("  -q, --quiet\n"), std::string::npos);
  EXPECT_NE(r.out.find("  -q, --query <QUERY>\n"), std::string::npos);
  // --all is hidden, so the help text never mentions it.
  EXPECT_EQ(r.out.find("--all"), std::string::npos);  // hidden
  // The long help lists each grouping value with its description, and project is marked Default.
  EXPECT_NE(r.out.find("          Possible values:\n"
                       "          - project: Group rows by project (extracted from the issue id prefix). Default\n"
                       "          - none:    Preserve the server's response order; no grouping\n"),
            std::string::npos);
  // -h gives the compact form, with default and possible values in one bracketed line and a
  // pointer to --help.
  auto short_help = vorn_run({"list", "-h"});
  EXPECT_NE(short_help.out.find("[default: project] [possible values: project, none]"), std::string::npos);
  EXPECT_NE(short_help.out.find("  -h, --help                 Print help (see more with '--help')\n"),
            std::string::npos);
}

}  // namespace
