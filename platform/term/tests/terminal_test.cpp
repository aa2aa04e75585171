#include "platform/term/terminal.hpp"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace VORN_UNITY_ID {

// Runs prompt_hidden in a child whose controlling terminal is a fresh
// pseudo-terminal, types `typed` there and returns what the terminal showed
// and what the child read.
struct PromptRun {
  std::string screen;
  std::string result;
  int status = -1;
};

PromptRun run_prompt(const std::string& typed) {
  int pipefd[2];
  EXPECT_EQ(pipe(pipefd), 0);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    close(pipefd[0]);
    try {
      auto line = platform::term::prompt_hidden("API token: ");
      (void)!write(pipefd[1], line.data(), line.size());
      _exit(0);
    } catch (const std::system_error&) {
      _exit(3);
    }
  }
  close(pipefd[1]);
  PromptRun run;
  // Type as soon as the prompt shows: echo must already be off by then.
  char buf[512];
  while (run.screen.find("API token: ") == std::string::npos) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    auto n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    run.screen.append(buf, static_cast<std::size_t>(n));
  }
  (void)!write(master, typed.data(), typed.size());
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    auto n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    run.screen.append(buf, static_cast<std::size_t>(n));
  }
  waitpid(pid, &run.status, 0);
  std::string got;
  while (true) {
    auto n = read(pipefd[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  run.result = got;
  close(pipefd[0]);
  close(master);
  return run;
}

TEST(PromptHidden, ReadsALineFromTheTerminalWithoutEcho) {
  auto run = run_prompt("perm:s3cret\n");
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.result, "perm:s3cret");
  EXPECT_NE(run.screen.find("API token: "), std::string::npos);
  EXPECT_EQ(run.screen.find("s3cret"), std::string::npos) << run.screen;
}

TEST(PromptHidden, FailsWithoutAControllingTerminal) {
  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // a new session has no controlling terminal
    try {
      platform::term::prompt_hidden("API token: ");
      _exit(0);
    } catch (const std::system_error&) {
      _exit(3);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

}  // namespace
