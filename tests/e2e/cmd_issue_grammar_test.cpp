// Usage errors of `vorn issue`: refused by the parser with exit status 2
// before any handler runs, so no configuration is needed.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.hpp"

namespace VORN_UNITY_ID {

// Prepends "issue" and unsets VORNKIT_CONFIG. XDG_CONFIG_HOME points at a directory that does not
// exist, so no user configuration can reach these runs.
vorn::testing::ProcessResult vorn_issue(std::vector<std::string> args) {
  args.insert(args.begin(), "issue");
  return vorn::testing::run_process(
      VORN_BINARY, {.args = std::move(args), .env = {{"VORNKIT_CONFIG", std::nullopt}, {"XDG_CONFIG_HOME", "/nonexistent"}}});
}

// When there is no newline, find returns npos and substr keeps the whole string.
std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

TEST(IssueGrammarErrors, RefusedWithExitTwo) {
  // The minutes limit is 0..=4294967295, so 4294967296 is one past it. A leading '+' is refused as
  // an invalid digit. "-1" after --minutes is taken as a flag, so --minutes is reported as missing
  // its value. After timeline, -q is that subcommand's --query, not the global quiet flag.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"create", "--project", "P"}, "error: the following required arguments were not provided:"},
      {{"create", "--project", "P", "--summary", "s", "--description", "d", "--description-file", "f"},
       "error: the argument '--description-file <DESCRIPTION_FILE>' cannot be used with '--description <DESCRIPTION>'"},
      {{"comment", "X-1", "words", "--comment-file", "f"},
       "error: the argument '--comment-file <COMMENT_FILE>' cannot be used with '[TEXT]...'"},
      {{"set-state", "X-1"}, "error: the following required arguments were not provided:"},
      {{"set-estimation", "X-1", "4294967296"},
       "error: invalid value '4294967296' for '<MINUTES>': 4294967296 is not in 0..=4294967295"},
      {{"set-estimation", "X-1", "soon"}, "error: invalid value 'soon' for '<MINUTES>': invalid digit found in string"},
      {{"set-estimation", "X-1", "+5"}, "error: invalid value '+5' for '<MINUTES>': invalid digit found in string"},
      {{"daily-sync", "X-1", "--minutes", "+5"},
       "error: invalid value '+5' for '--minutes <MINUTES>': invalid digit found in string"},
      {{"history", "X-1", "--limit", "+7"}, "error: invalid value '+7' for '--limit <LIMIT>': invalid digit found in string"},
      {{"daily-sync", "X-1", "--minutes", "-1"}, "error: a value is required for '--minutes <MINUTES>' but none was supplied"},
      {{"history", "X-1", "--limit", "x"}, "error: invalid value 'x' for '--limit <LIMIT>': invalid digit found in string"},
      {{"delete", "X-1", "--json"}, "error: unexpected argument '--json' found"},
      {{"apply", "-c", "state Done"}, "error: the following required arguments were not provided:"},
      {{"apply", "A-1"}, "error: the following required arguments were not provided:"},
      {{"timeline", "A-1", "-q", "x"}, "error: the argument '[ISSUE_IDS]...' cannot be used with '--query <QUERY>'"},
      {{"timeline", "--minutes-per-day", "1.5"},
       "error: invalid value '1.5' for '--minutes-per-day <MINUTES_PER_DAY>': invalid digit found in string"},
      {{"inspect", "X-1", "--summary", "s"}, "error: unexpected argument '--summary' found"},
      {{"link", "A-1"}, "error: the following required arguments were not provided:"},
      {{"nothing"}, "error: unrecognized subcommand 'nothing'"},
  };
  // Only the first line is compared, since usage text follows the error.
  for (const auto& [args, want] : cases) {
    auto r = vorn_issue(args);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(first_line(r.err), want) << args[0];
  }
}

// A group given no subcommand prints its help to stderr and exits 2. Its first line is the group's
// description.
TEST(IssueGrammarErrors, GroupsWithoutSubcommandShowTheirHelp) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "Inspect and modify issues"},
      {{"sprint"}, "Show or update sprint membership for an issue"},
      {{"tag"}, "Add or remove a tag on an issue"},
      {{"attachment"}, "Manage attachments on an issue"},
  };
  for (const auto& [args, about] : cases) {
    auto r = vorn_issue(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(first_line(r.err), about);
  }
}

// Help requested explicitly goes to stdout with exit 0. "gantt" resolves to the timeline usage,
// and each shown default is checked in the help text.
TEST(IssueGrammarErrors, HelpShowsDefaultsAndTheAlias) {
  auto list = vorn_issue({"--help"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_NE(list.out.find("  timeline        Compute a Gantt/timeline model for a set of issues (or a query) [aliases: gantt]\n"),
            std::string::npos)
      << list.out;
  auto gantt = vorn_issue({"gantt", "--help"});
  EXPECT_EQ(gantt.exit_code, 0);
  EXPECT_NE(gantt.out.find("Usage: vorn issue timeline [OPTIONS] [ISSUE_IDS]..."), std::string::npos) << gantt.out;
  EXPECT_NE(gantt.out.find("[default: 480]"), std::string::npos);
  auto history = vorn_issue({"history", "-h"});
  EXPECT_NE(history.out.find("[default: 100]"), std::string::npos) << history.out;
  auto link = vorn_issue({"link", "-h"});
  EXPECT_NE(link.out.find("Usage: vorn issue link [OPTIONS] <ISSUE_ID> <TARGET_ID>"), std::string::npos) << link.out;
  EXPECT_NE(link.out.find("[default: relates]"), std::string::npos);
  auto schedule = vorn_issue({"schedule", "-h"});
  EXPECT_NE(schedule.out.find("[default: Start date]"), std::string::npos);
  EXPECT_NE(schedule.out.find("[default: Due date]"), std::string::npos);
}

}  // namespace
