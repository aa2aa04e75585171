/*
 * End-to-end tests of `vorn completions <shell>`. The binary runs with an empty home and config
 * directory to print each shell's completion script, which is saved in the test's temporary
 * directory. Shells are then located on PATH, and a test skips when its shell is absent. bash, zsh
 * and fish syntax-check their scripts. Driver programs for bash, fish and elvish load the script,
 * complete every line of the shared cases table, and print one sorted, space-joined line of
 * candidates per case, compared against the expected strings.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "process.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::run_process;
using vorn::testing::TempDir;

// Walks PATH entry by entry and returns the first executable file named name, falling back to
// /usr/bin:/bin when PATH is unset. The loop runs while start <= size, so a trailing colon still
// yields a final empty entry. An empty entry makes a candidate with no parent path, which is
// skipped, so the current directory is never searched.
std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = rest.find(':', start);
    if (end == std::string::npos) end = rest.size();
    std::filesystem::path candidate = std::filesystem::path(rest.substr(start, end - start)) / name;
    if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

class Completions : public ::testing::Test {
 protected:
  // Written with no configuration at all: the command needs none.
  std::string script(const std::string& shell) {
    // VORNKIT_CONFIG and VORNKIT_INSTANCE are given no value, and HOME and XDG_CONFIG_HOME point
    // at the empty temp directory, so no configuration from outside the test can be found.
    auto r = run_process(VORN_BINARY, {.args = {"completions", shell},
                                       .env = {{"XDG_CONFIG_HOME", dir.path()}, {"HOME", dir.path()},
                                               {"VORNKIT_CONFIG", std::nullopt}, {"VORNKIT_INSTANCE", std::nullopt}}});
    // Failing these marks the test failed, but the script file is still written, so later checks
    // report what was produced.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string file = dir.file("completions." + shell);
    // Binary mode keeps the script's bytes exactly as the binary printed them.
    std::ofstream(file, std::ios::binary) << r.out;
    return file;
  }

  // Runs the shell on a script, skipping the test when the shell is absent.
  std::optional<vorn::testing::ProcessResult> run_shell(const std::string& shell, std::vector<std::string> args) {
    auto program = find_program(shell);
    if (!program) return std::nullopt;
    return run_process(*program, {.args = std::move(args)});
  }

  TempDir dir;
};

TEST_F(Completions, EveryShellGetsAScriptWithoutConfiguration) {
  // Only a loose content check here: each script must mention the program and the completions
  // command. Whether it parses is left to the tests below.
  for (const char* shell : {"bash", "elvish", "fish", "powershell", "zsh"}) {
    std::ifstream in(script(shell));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("vorn"), std::string::npos) << shell;
    EXPECT_NE(text.find("completions"), std::string::npos) << shell;
  }
}

TEST_F(Completions, ShellsAcceptTheirScripts) {
  struct Check {
    std::string shell;
    std::vector<std::string> args;
  };
  int ran = 0;
  // Each shell's parse-only flag checks the script's syntax without running it.
  for (const auto& c : {Check{"bash", {"-n"}}, Check{"zsh", {"-n"}}, Check{"fish", {"--no-execute"}}}) {
    auto args = c.args;
    args.push_back(script(c.shell));
    auto r = run_shell(c.shell, args);
    if (!r) continue;
    ++ran;
    EXPECT_EQ(r->exit_code, 0) << c.shell << ": " << r->err;
  }
  // The test skips only when none of the three shells exists; a missing one is just not counted.
  if (ran == 0) GTEST_SKIP() << "no shell to check with";
}

// Word lists completed as the shell would, with the words expected back.
struct Case {
  std::string line;  // words before the cursor; a trailing blank starts a new word
  // Every candidate for the line, sorted and joined by single spaces.
  std::string expected;
};

// Each line ends in a partial word or a blank. For example, "vorn issue attachment " expects all
// four subcommands in sorted order, "add get list remove".
const std::vector<Case> cases = {
    {"vorn boa", "board"},
    {"vorn --config /tmp/c.yml board ", "list"},
    {"vorn -v board list --j", "--json"},
    {"vorn completions p", "powershell"},
    {"vorn version update --train ", "latest release"},
    {"vorn mcp s", "serve stdio"},
    {"vorn issue ga", "gantt"},
    {"vorn issue gantt --minutes-", "--minutes-per-day"},
    {"vorn issue attachment ", "add get list remove"},
};

TEST_F(Completions, BashCompletesTheTree) {
  std::string file = script("bash");
  // complete -p prints how _vorn was registered; it becomes the first output line and is checked
  // against the expected registration.
  std::string driver = "source '" + file + "'\ncomplete -p vorn\n";
  // read -ra drops a trailing blank, so an empty word is appended to put the cursor on a new word.
  // COMP_CWORD is the last index. COMPREPLY is sorted and joined onto one line with paste -sd' '.
  for (const auto& c : cases)
    driver += "read -ra COMP_WORDS <<< '" + c.line + "'\n" +
              (c.line.ends_with(' ') ? "COMP_WORDS+=('')\n" : "") +
              "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); _vorn\n"
              "printf '%s\\n' \"$(printf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd' ')\"\n";
  auto r = run_shell("bash", {"-c", driver});
  if (!r) GTEST_SKIP() << "bash is not installed";
  ASSERT_EQ(r->exit_code, 0) << r->err;
  std::string expected = "complete -o bashdefault -o default -F _vorn vorn\n";
  for (const auto& c : cases) expected += c.expected + "\n";
  EXPECT_EQ(r->out, expected);
}

TEST_F(Completions, FishCompletesTheTree) {
  // complete -C prints the candidates fish would offer for the line, each possibly followed by a
  // tab and a description. The replace cuts off the description before sorting and joining.
  std::string driver = "source '" + script("fish") + "'\n";
  for (const auto& c : cases)
    driver += "complete -C '" + c.line + "' | string replace -r '\\t.*' '' | sort | string join ' '\n";
  // --no-config keeps the user's fish configuration out of the run.
  auto r = run_shell("fish", {"--no-config", "-c", driver});
  if (!r) GTEST_SKIP() << "fish is not installed";
  ASSERT_EQ(r->exit_code, 0) << r->err;
  std::string expected;
  for (const auto& c : cases) expected += c.expected + "\n";
  EXPECT_EQ(r->out, expected);
}

// Outside its line editor elvish has no edit: module, so the completer is
// bound to a variable of its own.
TEST_F(Completions, ElvishCompletesTheTree) {
  std::ifstream in(script("elvish"));
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::string hook = "set edit:completion:arg-completer[vorn] = ";
  auto at = text.find(hook);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, hook.size(), "var completer = ");
  for (const auto& c : cases) {
    std::vector<std::string> words;
    std::size_t start = 0;
    // Splits on single spaces, so "vorn board " yields the words vorn, board and an empty last
    // word, like a cursor standing on a new word.
    for (std::size_t end; (end = c.line.find(' ', start)) != std::string::npos; start = end + 1)
      words.push_back(c.line.substr(start, end - start));
    words.push_back(c.line.substr(start));
    text += "echo ($completer";
    for (const auto& w : words) text += " '" + w + "'";
    // The driver keeps only candidates starting with the last word, then sorts them with order and
    // joins them. This gives one line per case, the same shape as the other drivers.
    text += " | each {|w| if (str:has-prefix $w '" + words.back() + "') { put $w } } | order | str:join ' ')\n";
  }
  std::string file = dir.file("driver.elv");
  std::ofstream(file, std::ios::binary) << text;
  // -norc skips the user's rc file.
  auto r = run_shell("elvish", {"-norc", file});
  if (!r) GTEST_SKIP() << "elvish is not installed";
  ASSERT_EQ(r->exit_code, 0) << r->err;
  std::string expected;
  for (const auto& c : cases) expected += c.expected + "\n";
  EXPECT_EQ(r->out, expected);
}

}  // namespace
