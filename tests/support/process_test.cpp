#include "process.hpp"

#include <csignal>
#include <gtest/gtest.h>

namespace VORN_UNITY_ID {

using vorn::testing::ProcessOptions;
using vorn::testing::run_process;

TEST(Process, CapturesOutputsStatusAndInput) {
  auto result = run_process("/bin/sh", {.args = {"-c", "read line; echo \"out:$line\"; echo err >&2; exit 3"},
                                        .stdin_data = "hello\n"});
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.out, "out:hello\n");
  EXPECT_EQ(result.err, "err\n");
  EXPECT_FALSE(result.timed_out);
}

TEST(Process, SetsAndRemovesEnvironmentVariables) {
  setenv("VORN_TEST_INHERITED", "kept", 1);
  setenv("VORN_TEST_REMOVED", "gone", 1);
  auto result = run_process("/bin/sh", {.args = {"-c", "echo \"$VORN_TEST_INHERITED|${VORN_TEST_REMOVED-unset}|$VORN_TEST_SET\""},
                                        .env = {{"VORN_TEST_REMOVED", std::nullopt}, {"VORN_TEST_SET", "new"}}});
  EXPECT_EQ(result.out, "kept|unset|new\n");

  auto empty = run_process("/bin/sh", {.args = {"-c", "echo \"${VORN_TEST_INHERITED-unset}\""}, .clear_env = true});
  EXPECT_EQ(empty.out, "unset\n");
}

TEST(Process, KillsAProcessThatOutlivesItsTimeLimit) {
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
  EXPECT_EQ(process.read_line(std::chrono::milliseconds(50)), std::nullopt);
  process.close_stdin();
  EXPECT_EQ(process.read_line(), std::nullopt);
  EXPECT_EQ(process.wait().exit_code, 0);
}

TEST(Process, MissingProgramExits127) {
  EXPECT_EQ(run_process("/nonexistent/program", {}).exit_code, 127);
}

}  // namespace
