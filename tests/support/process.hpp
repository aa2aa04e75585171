// Runs a real executable for end-to-end tests: arguments, environment,
// standard input, captured output, exit status and a time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <sys/types.h>
#include <vector>

namespace vorn::testing {

struct ProcessOptions {
  std::vector<std::string> args;  // without the program itself
  // Changes to the inherited environment: a value sets, nullopt removes.
  std::map<std::string, std::optional<std::string>> env;
  bool clear_env = false;  // start from an empty environment instead
  std::string stdin_data;  // written, then standard input is closed
  std::string cwd;         // empty: the current directory
  std::chrono::milliseconds timeout{30000};
  // The child's limit on open descriptors (soft, hard); unset: inherited.
  std::optional<std::pair<unsigned long, unsigned long>> open_files;
};

struct ProcessResult {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
  long max_rss_kib = 0;  // the child's peak resident memory
};

ProcessResult run_process(const std::string& program, const ProcessOptions& options);

// The child's environment as NAME=VALUE entries. Built before fork: the test
// process has threads, so the child may only make async-signal-safe calls
// (no malloc, no setenv) until it execs.
std::vector<std::string> child_environment(const ProcessOptions& options);

// How many descriptors the process holds open now.
std::size_t open_descriptors(pid_t pid);
// A field of /proc/PID/status in KiB (VmHWM, VmRSS); 0 when it is absent.
std::size_t status_kib(pid_t pid, std::string_view field);

// A process that stays up while a test talks to it over its pipes.
class Process {
 public:
  Process(const std::string& program, const ProcessOptions& options);
  ~Process();  // kills the process if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void write(const std::string& data);
  void close_stdin();
  // The next line of standard output without its line feed; nullopt at end
  // of output or when the time runs out.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the exit, killing the process after the timeout; collects the
  // rest of both outputs.
  ProcessResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void signal(int signo);
  const std::string& err() const { return err_; }

 private:
  bool pump(std::chrono::steady_clock::time_point deadline, bool until_line);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, errfd_ = -1;
  std::string out_buffer_, err_;
  std::optional<ProcessResult> done_;
};

// Path of a fresh empty directory under the system's temporary directory,
// removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace vorn::testing
