/*
 * End-to-end tests of the open subcommand, each run as the real binary inside a fresh temporary
 * directory. run_open writes the given text as config.yml, puts the --config option and the
 * subcommand in front of the caller's arguments, points XDG_CONFIG_HOME at the directory and runs
 * the binary there with any environment overrides. The tests check the printed issue URL, the
 * error for an empty base URL and, with --browser, that a stub xdg-open found through PATH gets
 * the URL as one argument, or that the command fails when PATH has no opener.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "process.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::run_process;
using vorn::testing::TempDir;

// Creates or truncates the file. The temporary stream is flushed and closed at the end of the
// statement, so the file is complete before any process starts.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

vorn::testing::ProcessResult run_open(const TempDir& dir, const std::string& config_text,
                                      std::vector<std::string> args,
                                      std::map<std::string, std::optional<std::string>> env = {}) {
  write_file(dir.file("config.yml"), config_text);
  // The config path and "open" go before the caller's arguments, so flags such as --browser that
  // follow the id are parsed as options of open.
  args.insert(args.begin(), {"--config", dir.file("config.yml"), "open"});
  // This replaces any value the caller passed, so the binary never reads a configuration outside
  // the temporary directory.
  env["XDG_CONFIG_HOME"] = dir.path();
  return run_process(VORN_BINARY, {.args = std::move(args), .env = std::move(env), .cwd = dir.path()});
}

TEST(Open, PrintsTheIssueUrl) {
  struct Case {
    std::string url, id, expected;
  };
  // The token is not needed: no request is made.
  for (const auto& c : {Case{"https://yt.example.com//", "ABC-12", "https://yt.example.com/issue/ABC-12\n"},
                        Case{"https://yt.example.com/youtrack", "AB C/1#x",
                             "https://yt.example.com/youtrack/issue/AB%20C%2F1%23x\n"}}) {
    TempDir dir;
    auto r = run_open(dir, "url: " + c.url + "\ntoken: ''\n", {c.id});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.expected);
  }
}

TEST(Open, FailsWithoutUrl) {
  TempDir dir;
  // The token is set, so the failure comes only from the empty url. Stdout stays empty and stderr
  // names the login command.
  auto r = run_open(dir, "url: ''\ntoken: t\n", {"ABC-1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("url not set; run 'vorn auth login --base-url <url>'"), std::string::npos) << r.err;
}

TEST(Open, BrowserGetsTheUrlAsOneArgument) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("bin"));
  std::string script = dir.file("bin/xdg-open");
  // Records its argument count and each argument on a line of its own.
  write_file(script, "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"$0.args.tmp\"\n"
                     "mv \"$0.args.tmp\" \"$0.args\"\n");
  ::chmod(script.c_str(), 0755);
  // The stub directory comes first, so it is found before any real xdg-open. The system
  // directories stay on PATH so the script's echo and mv still resolve.
  std::string path = dir.file("bin") + ":/usr/bin:/bin";
  // Shell syntax in the configured base reaches the browser as plain text.
  auto r = run_open(dir, "url: 'https://yt.example.com/a b;$(touch pwned)&'\ntoken: t\n",
                    {"X-1;$(touch pwned)&y", "--browser"}, {{"PATH", path}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The configured base is kept verbatim, space and shell characters included. Only the id is
  // percent-encoded: ';' %3B, '$' %24, '(' %28, ' ' %20, ')' %29, '&' %26.
  std::string url = "https://yt.example.com/a b;$(touch pwned)&/issue/X-1%3B%24%28touch%20pwned%29%26y";
  EXPECT_EQ(r.out, url + "\n");
  // The browser is detached; wait for its record.
  for (int i = 0; i < 200 && !std::filesystem::exists(script + ".args"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // The first line "1" is the argument count. It shows the URL was not split at its space or run
  // through a shell.
  EXPECT_EQ(read_file(script + ".args"), "1\n" + url + "\n");
  // "pwned" would appear in the working directory only if a shell had run the $( ) substitution
  // from the base or the id.
  EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));
}

TEST(Open, BrowserThatCannotStartFailsAndPrintsNothing) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("empty"));
  // PATH points at an empty directory, so no opener can be found and the launch fails.
  auto r = run_open(dir, "url: https://yt.example.com\ntoken: t\n", {"ABC-1", "--browser"},
                    {{"PATH", dir.file("empty")}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // The failed launch gives exit code 1 and empty stdout, so the URL is not printed, while stderr
  // still carries the full URL.
  EXPECT_NE(r.err.find("spawn start https://yt.example.com/issue/ABC-1"), std::string::npos) << r.err;
}

}  // namespace
