/*
 * Checks Process, run_process and run_with_terminal against /bin/sh, /bin/cat and /bin/sleep:
 * captured outputs and exit status, environment edits, the time limit, line-by-line talk, input to
 * a child that has already gone, and a missing program. The terminal test runs the child many
 * times while other threads allocate without pause.
 */
#include "process.hpp"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pty.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::ProcessOptions;
using vorn::testing::run_process;

TEST(Process, CapturesOutputsStatusAndInput) {
  // The shell reads its line from stdin_data and exits with 3, so one run checks stdin, stdout,
  // stderr and the status together.
  auto result = run_process("/bin/sh", {.args = {"-c", "read line; echo \"out:$line\"; echo err >&2; exit 3"},
                                        .stdin_data = "hello\n"});
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.out, "out:hello\n");
  EXPECT_EQ(result.err, "err\n");
  EXPECT_FALSE(result.timed_out);
}

TEST(Process, SetsAndRemovesEnvironmentVariables) {
  // Set in this process so the child inherits them unless the options remove them.
  setenv("VORN_TEST_INHERITED", "kept", 1);
  setenv("VORN_TEST_REMOVED", "gone", 1);
  // ${X-unset} prints "unset" only when X is absent, which tells a removed variable apart from an
  // empty one.
  auto result = run_process("/bin/sh", {.args = {"-c", "echo \"$VORN_TEST_INHERITED|${VORN_TEST_REMOVED-unset}|$VORN_TEST_SET\""},
                                        .env = {{"VORN_TEST_REMOVED", std::nullopt}, {"VORN_TEST_SET", "new"}}});
  EXPECT_EQ(result.out, "kept|unset|new\n");

  auto empty = run_process("/bin/sh", {.args = {"-c", "echo \"${VORN_TEST_INHERITED-unset}\""}, .clear_env = true});
  EXPECT_EQ(empty.out, "unset\n");
}

TEST(Process, KillsAProcessThatOutlivesItsTimeLimit) {
  // sleep outlives its 200 ms limit and is killed, so a signal is reported instead of an exit
  // code.
  auto result = run_process("/bin/sleep", {.args = {"30"}, .timeout = std::chrono::milliseconds(200)});
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_EQ(result.exit_code, -1);
}

TEST(Process, TalksLineByLine) {
  vorn::testing::Process process("/bin/cat", {});
  process.write("one\ntwo\n");
  EXPECT_EQ(process.read_line(), "one");
  EXPECT_EQ(process.read_line(), "two");
  // cat still runs with its input open, so the short read runs out of time.
  EXPECT_EQ(process.read_line(std::chrono::milliseconds(50)), std::nullopt);
  process.close_stdin();
  // With stdin closed, cat exits and output ends, so there is no further line.
  EXPECT_EQ(process.read_line(), std::nullopt);
  EXPECT_EQ(process.wait().exit_code, 0);
}

TEST(Process, InputToAChildThatExitsFirstIsDropped) {
  // More than a pipe holds, so the write meets the closed pipe.
  auto result = run_process("/bin/sh", {.args = {"-c", "echo early; exit 2"}, .stdin_data = std::string(1 << 20, 'x')});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out, "early\n");
}

TEST(Process, MissingProgramExits127) {
  EXPECT_EQ(run_process("/nonexistent/program", {}).exit_code, 127);
}

// The test process has threads of its own (the fake server's); one of them
// holding an allocator lock at a fork must not leave the child hanging
// before its first write. Many variables of many sizes make the child's
// environment take many allocations if it is built after the fork.
TEST(Terminal, PromptsWhileOtherThreadsAllocate) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int i = 0; i < 3; ++i)
    busy.emplace_back([&stop, i] {
      // Each thread cycles through 512 slots, freeing and allocating blocks of 16 to 8207 bytes.
      std::vector<std::unique_ptr<char[]>> blocks(512);
      for (std::size_t n = 0; !stop.load(std::memory_order_relaxed); ++n)
        blocks[n % blocks.size()] = std::make_unique<char[]>(16 + (n * 37 + i) % 8192);
    });
  ProcessOptions options{.args = {"-c", "printf 'Token: ' > /dev/tty; read -r t < /dev/tty; echo \"$VORN_TEST_NAME:$t\""},
                         .timeout = std::chrono::seconds(20)};
  options.env["VORN_TEST_NAME"] = "pty";
  // Values of 1 to 3290 characters across 300 variables.
  for (int v = 0; v < 300; ++v) options.env["VORN_TEST_FILL_" + std::to_string(v)] = std::string(1 + v * 11, 'v');
  int missed = 0;
  // Failures are counted over all 40 runs so that the threads are still stopped and joined before
  // the check.
  for (int run = 0; run < 40; ++run) {
    auto r = vorn::testing::run_with_terminal("/bin/sh", options, "Token: ", "secret\n");
    if (!r.prompt_seen || r.out != "pty:secret\n" || r.exit_code != 0) ++missed;
  }
  stop = true;
  for (auto& t : busy) t.join();
  EXPECT_EQ(missed, 0);
}

}  // namespace
