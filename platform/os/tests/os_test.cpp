/*
 * Covers the process and environment helpers. These are env and env_nonempty, the executable path,
 * detached and captured child processes, browser_command, and swap_in. It also tests the
 * descriptor limit, both on the live process and through the pure raised_soft_limit rule. The
 * child processes are run with /bin/sh inside a temporary directory.
 */
#include "platform/os/os.hpp"
#include "platform/os/resources.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <fstream>
#include <system_error>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "process.hpp"

namespace VORN_UNITY_ID {

using namespace platform::os;

TEST(Env, UnsetInvalidAndEmptyValues) {
  setenv("VORN_OS_TEST", "value", 1);
  EXPECT_EQ(env("VORN_OS_TEST"), "value");
  setenv("VORN_OS_TEST", "", 1);
  EXPECT_EQ(env("VORN_OS_TEST"), "");
  // env returns an empty value as it is, while env_nonempty treats it as absent.
  EXPECT_EQ(env_nonempty("VORN_OS_TEST"), std::nullopt);
  setenv("VORN_OS_TEST", "bad\xff", 1);
  // A value that is not valid UTF-8 reads as absent, just like an unset variable.
  EXPECT_EQ(env("VORN_OS_TEST"), std::nullopt);
  unsetenv("VORN_OS_TEST");
  EXPECT_EQ(env("VORN_OS_TEST"), std::nullopt);
}

TEST(CurrentExecutable, NamesThisTestProgram) {
  // This relies on the test binary being built under this name.
  EXPECT_EQ(current_executable().filename(), "platform_os_tests");
}

TEST(SpawnDetached, StartsWithoutWaitingAndReportsAMissingProgram) {
  vorn::testing::TempDir dir;
  auto gate = dir.file("gate");
  auto marker = dir.file("started");
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  // The program blocks on the fifo until we open it: returning first shows
  // that the spawn did not wait for it.
  spawn_detached({"/bin/sh", "-c", "read x < \"$0\"; echo hi > \"$1\"", gate, marker});
  // This is checked while the child is still blocked reading the fifo.
  EXPECT_FALSE(std::filesystem::exists(marker));
  {
    // Opening the fifo for writing lets the child's read proceed, and closing it at the end of the
    // scope delivers the line.
    std::ofstream release(gate);
    release << "go\n";
  }
  // Polls up to 500 times at 20 ms, about ten seconds, for the child to write the marker.
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(std::filesystem::exists(marker));

  try {
    // A missing program is reported by spawn_detached itself, as std::system_error with ENOENT.
    spawn_detached({"/nonexistent/browser", "x"});
    FAIL() << "expected an error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
}

TEST(BrowserCommand, PassesTheUrlAsOneArgument) {
  // The URL holds &, | and ^, which a shell would treat specially. It must still arrive unchanged
  // as the single second argument.
  auto command = browser_command("https://yt.example/issue/A-1?x=1&y=|^");
  ASSERT_EQ(command.size(), 2u);
  EXPECT_EQ(command[0], "xdg-open");
  EXPECT_EQ(command[1], "https://yt.example/issue/A-1?x=1&y=|^");
}

TEST(RunCaptured, BothOutputsAndHowItEnded) {
  auto run = run_captured("/bin/sh", {"-c", "echo out; echo err >&2; read x; echo \"[$x]\"; exit 3"});
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(run.out, "out\n[]\n");  // standard input is empty
  EXPECT_EQ(run.err, "err\n");
  // A child killed by a signal reports exited as false and carries the signal number, 9 here, in
  // code.
  auto killed = run_captured("/bin/sh", {"-c", "kill -9 $$"});
  EXPECT_FALSE(killed.exited);
  EXPECT_EQ(killed.code, 9);
  // Failing to start the program throws; it is not reported as a finished run.
  EXPECT_THROW(run_captured("/nonexistent/program", {}), std::system_error);
}

TEST(SwapIn, TheOldFileStaysReachableAndAFailedSwapChangesNothing) {
  vorn::testing::TempDir dir;
  auto write = [](const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; };
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string target = dir.file("app"), staged = dir.file("app.new"), backup = dir.file("app.old");
  write(target, "old");
  write(staged, "new");
  write(backup, "stale");
  // The backup held stale text before and now holds the old target, so an existing backup is
  // replaced.
  swap_in(staged, target, backup);
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(read(backup), "old");
  EXPECT_FALSE(std::filesystem::exists(staged));

  // A missing staged file throws. The test expects the target unchanged and no backup file left
  // behind.
  EXPECT_THROW(swap_in(dir.file("missing"), target, backup), std::system_error);
  EXPECT_EQ(read(target), "new");
  EXPECT_FALSE(std::filesystem::exists(backup));
}

}  // namespace

namespace VORN_UNITY_ID {

TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne) {
  const auto before = platform::os::descriptor_limit();
  ASSERT_TRUE(before);
  // The hard limit must exceed 64, so that lowering the soft limit to 64 leaves room to raise it
  // again.
  ASSERT_GT(before->hard, 64u);
  struct rlimit lowered {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lowered), 0);
  lowered.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(platform::os::descriptor_limit()->soft, 64u);
  const auto raised = platform::os::raise_descriptor_limit();
  ASSERT_TRUE(raised);
  // The soft limit is expected to reach the hard limit itself, and the hard limit must not change.
  EXPECT_EQ(raised->soft, before->hard);
  EXPECT_EQ(raised->hard, before->hard);
}

// The soft limit asked for is the hard one, held to what the kernel takes,
// and never below the soft limit in force (macOS's OPEN_MAX can be less).
TEST(Resources, ARaisedSoftLimitIsTheHardOneHeldToTheKernelsCapNeverLower) {
  constexpr auto kUnlimited = std::numeric_limits<std::uint64_t>::max();
  const struct {
    platform::os::DescriptorLimit now;
    std::optional<std::uint64_t> kernel_cap;
    std::uint64_t soft;
  } cases[] = {
      {{256, 4096}, std::nullopt, 4096},
      {{1024, 1024}, std::nullopt, 1024},
      {{256, kUnlimited}, std::nullopt, kUnlimited},
      {{256, kUnlimited}, 10240, 10240},
      {{256, 4096}, 10240, 4096},
      {{24576, kUnlimited}, 10240, 24576},
      {{24576, 65536}, 10240, 24576},
  };
  // The last two rows show the max at work: a soft limit already above the 10240 cap is kept
  // rather than lowered.
  for (const auto& c : cases)
    EXPECT_EQ(platform::os::raised_soft_limit(c.now, c.kernel_cap), c.soft) << c.now.soft << " " << c.now.hard;
}

}  // namespace
