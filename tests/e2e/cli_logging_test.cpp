// Log set-up of the real binary: filter variable, -v, formats, colour, and
// the error report.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "process.hpp"

namespace VORN_UNITY_ID {

using Env = std::map<std::string, std::optional<std::string>>;

// `open` with a missing configuration file logs its dispatch at debug and then
// fails, so each run shows both a log line (when enabled) and the error report.
vorn::testing::ProcessResult run(std::vector<std::string> flags, Env env) {
  // Names the caller already set keep their values, because try_emplace leaves existing keys
  // alone. Every other logging or config variable is listed with no value. The test's outcome
  // therefore does not depend on the surrounding shell.
  for (const char* name : {"VORN_LOG", "LOG_FORMAT", "NO_COLOR", "VORNKIT_CONFIG", "VORNKIT_INSTANCE"})
    env.try_emplace(name, std::nullopt);
  // The fixed words go after the caller's flags, so flags such as -v or --quiet always come before
  // the subcommand.
  for (const char* word : {"--config", "/nonexistent/vorn-logging-test.yml", "open", "A-1"}) flags.push_back(word);
  return vorn::testing::run_process(VORN_BINARY, {.args = std::move(flags), .env = std::move(env)});
}

// Every run in this file fails with this exact report, which ends with the "Caused by" chain. The
// assertions compare it as a suffix or as the whole of stderr.
constexpr const char* report =
    "Error: config file not found at /nonexistent/vorn-logging-test.yml, please run 'vorn auth login --base-url <url>'\n"
    "\n"
    "Caused by:\n"
    "    No such file or directory\n";

// The table shows how the filter is chosen. A single -v does not reach debug, but -vv and more do.
// A parsable VORN_LOG overrides any -v count, even when it names another target. An unparsable
// VORN_LOG is ignored, so -v decides again.
TEST(CliLogging, FilterFromVariableOrVerbosity) {
  struct Row {
    std::vector<std::string> flags;
    Env env;
    bool debug_shown;
  } rows[] = {
      {{}, {}, false},
      {{"-v"}, {}, false},
      {{"-vv"}, {}, true},
      {{"-vvvv"}, {}, true},
      {{"-vv"}, {{"VORN_LOG", "marrow=trace"}}, false},  // the variable wins
      {{}, {{"VORN_LOG", "vorn=debug"}}, true},
      {{"-vv"}, {{"VORN_LOG", "vorn=loud"}}, true},  // unparsable: -v applies
      {{"-v"}, {{"VORN_LOG", "vorn=loud"}}, false},
  };
  for (const auto& row : rows) {
    auto r = run(row.flags, row.env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with(report)) << r.err;
    // The debug "dispatching command" line is the only signal of the chosen level. The error
    // report is present in every row.
    EXPECT_EQ(r.err.find("dispatching command") != std::string::npos, row.debug_shown) << r.err;
  }
}

TEST(CliLogging, JsonLinesAndColours) {
  auto json = run({"-vv"}, {{"LOG_FORMAT", "json"}});
  // The debug log line is the first line of stderr, and the error report follows it.
  std::string line = json.err.substr(0, json.err.find('\n'));
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  auto j = nlohmann::ordered_json::parse(line);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // ordered_json keeps keys in the order they appear in the line, so this pins the field order,
  // not just the set of fields.
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "fields", "target"}));
  EXPECT_EQ(j["level"], "DEBUG");
  EXPECT_EQ(j["target"], "vorn");
  EXPECT_EQ(j["fields"]["message"], "dispatching command");
  EXPECT_EQ(j["fields"]["command"], "open");

  // The upper-case "JSON" still gives the plain text line, so the format value is matched
  // case-sensitively. NO_COLOR=1 removes every escape sequence.
  auto upper = run({"-vv"}, {{"LOG_FORMAT", "JSON"}, {"NO_COLOR", "1"}});
  EXPECT_NE(upper.err.find(" DEBUG vorn: dispatching command command=open\n"), std::string::npos) << upper.err;
  EXPECT_EQ(upper.err.find('\x1b'), std::string::npos);

  // NO_COLOR set to the empty string does not turn colour off.
  auto coloured = run({"-vv"}, {{"NO_COLOR", ""}});
  EXPECT_NE(coloured.err.find('\x1b'), std::string::npos);
}

TEST(CliLogging, ErrorReportIgnoresQuietAndUsageErrorsLogNothing) {
  auto quiet = run({"--quiet"}, {});
  EXPECT_EQ(quiet.exit_code, 1);
  // Exact equality shows two things. --quiet does not hide the report, and no log line comes
  // before it.
  EXPECT_EQ(quiet.err, report);

  // A bad argument exits with 2 and a parser message at the very start of stderr. No log line
  // comes before it, even with a trace filter and -vvv.
  auto usage = vorn::testing::run_process(VORN_BINARY, {.args = {"-vvv", "list", "--bogus"}, .env = {{"VORN_LOG", "trace"}}});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_TRUE(usage.err.starts_with("error: unexpected argument '--bogus' found\n")) << usage.err;
}

}  // namespace
