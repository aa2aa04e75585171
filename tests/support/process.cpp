/*
 * Starts a real executable with pipes for standard input, output and error, and reads both outputs
 * into buffers while a test talks to it or waits for it. The constructor builds argv and the
 * environment before fork, puts the child in its own process group and keeps only the parent's
 * pipe ends. pump is the single reader: read_line and wait both drain output through it. wait
 * reaps the child, kills the whole group at the deadline and caches the result in done_, so a
 * later wait or the destructor does not act on the child again. TempDir and the /proc helpers
 * stand apart from Process.
 */
#include "process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Read by child_environment to start from the test process's own variables.
extern char** environ;

namespace vorn::testing {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

}  // namespace

// The map is keyed by name, so an option overrides an inherited entry and the output comes sorted
// by name: inherited A=1 and B=2 with options {A:"3", B:nullopt} give just "A=3".
std::vector<std::string> child_environment(const ProcessOptions& options) {
  std::map<std::string, std::string> env;
  if (!options.clear_env) {
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      // Only the first '=' splits, so "X=a=b" keeps the value "a=b"; an entry with no '=' is
      // dropped.
      auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  for (const auto& [name, value] : options.env) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

namespace {

// A passed deadline gives 0, so poll returns at once instead of getting a negative timeout, which
// would make it wait forever.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

Process::Process(const std::string& program, const ProcessOptions& options) {
  int in[2], out[2], err[2];
  // O_CLOEXEC closes all six ends in the child at exec; the copies dup2 makes on 0, 1 and 2 do not
  // carry the flag and survive.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) fail("pipe");

  std::vector<std::string> args{program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  // Built before fork; argv and envp point into args and env, which stay alive in the child until
  // execve.
  auto env = child_environment(options);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    // A group of its own lets kill(-pid_) also reach whatever the child starts.
    setpgid(0, 0);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // 126 marks a failed chdir or limit and 127 a failed execve, for example a missing program, as
    // the test for exit 127 expects.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.open_files) {
      const rlimit limit{options.open_files->first, options.open_files->second};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  errfd_ = err[0];
  // Ignored process-wide, so a write to a child that has exited returns EPIPE instead of ending
  // the test process.
  std::signal(SIGPIPE, SIG_IGN);
  // Blocks until the child has read all but what the pipe can hold.
  if (!options.stdin_data.empty()) write(options.stdin_data);
}

Process::~Process() {
  if (!done_) {
    // Signalling the group and then the pid itself also covers a child that has not yet called
    // setpgid.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, errfd_})
    if (fd >= 0) close(fd);
}

void Process::write(const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    auto n = ::write(in_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The child may exit before it reads (an argument error, say): what it
      // printed and its status tell the test, so the rest is not written.
      if (errno == EPIPE) {
        close_stdin();
        return;
      }
      fail("write to child");
    }
    done += static_cast<std::size_t>(n);
  }
}

void Process::close_stdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

// Goes to the child alone, not to its group.
void Process::signal(int signo) { kill(pid_, signo); }

// Reads what is available from both outputs until the deadline, a complete
// line (when asked for) or the end of both.
bool Process::pump(Clock::time_point deadline, bool until_line) {
  for (;;) {
    // Checked before polling, so a line already buffered returns without waiting.
    if (until_line && out_buffer_.find('\n') != std::string::npos) return true;
    pollfd fds[2];
    nfds_t count = 0;
    if (out_ >= 0) fds[count++] = {out_, POLLIN, 0};
    if (errfd_ >= 0) fds[count++] = {errfd_, POLLIN, 0};
    // Both outputs have reached end of file, so nothing more can arrive.
    if (count == 0) return false;
    int ready = poll(fds, count, remaining_ms(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    if (ready == 0) return false;
    for (nfds_t i = 0; i < count; ++i) {
      // POLLHUP is included so that end of file is seen: read then returns 0 and the descriptor is
      // closed.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      auto n = read(fds[i].fd, buf, sizeof buf);
      // A reference to the member, so closing sets out_ or errfd_ to -1 and later polls leave it
      // out.
      int& fd = fds[i].fd == out_ ? out_ : errfd_;
      auto& sink = fds[i].fd == out_ ? out_buffer_ : err_;
      if (n > 0) {
        sink.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
      }
    }
  }
}

std::optional<std::string> Process::read_line(std::chrono::milliseconds timeout) {
  // pump's result is ignored and the buffer decides; a last piece of output without a line feed is
  // never returned and stays in out_buffer_.
  pump(Clock::now() + timeout, true);
  auto nl = out_buffer_.find('\n');
  if (nl == std::string::npos) return std::nullopt;
  auto line = out_buffer_.substr(0, nl);
  out_buffer_.erase(0, nl + 1);
  return line;
}

ProcessResult Process::wait(std::chrono::milliseconds timeout) {
  if (done_) return *done_;
  auto deadline = Clock::now() + timeout;
  ProcessResult result;
  // Output is read before reaping, so a child that fills a pipe is not left blocked on its write
  // until the deadline.
  pump(deadline, false);
  int status = 0;
  struct rusage usage {};
  for (;;) {
    // Polled every 2 ms; the rusage that wait4 fills supplies max_rss_kib.
    auto r = wait4(pid_, &status, WNOHANG, &usage);
    if (r == pid_) break;
    if (r < 0 && errno != EINTR) fail("waitpid");
    if (Clock::now() >= deadline) {
      result.timed_out = true;
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      wait4(pid_, &status, 0, &usage);
      break;
    }
    usleep(2000);
  }
  // Whatever a grandchild still holds open is not waited for.
  pump(Clock::now() + std::chrono::milliseconds(result.timed_out ? 0 : 200), false);
  // A killed child leaves exit_code at -1: sleep killed at its timeout gives signal 9 and
  // exit_code -1.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = std::move(out_buffer_);
  // err_ stays filled, so err() still answers after wait.
  result.err = err_;
  result.max_rss_kib = usage.ru_maxrss;
  done_ = result;
  return result;
}

ProcessResult run_process(const std::string& program, const ProcessOptions& options) {
  Process process(program, options);
  // The child sees end of input; stdin_data has already been written by the constructor.
  process.close_stdin();
  return process.wait(options.timeout);
}

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, which is why pattern is a writable copy.
  auto base = std::filesystem::temp_directory_path() / "vorn-test-XXXXXX";
  std::string pattern = base.string();
  if (!mkdtemp(pattern.data())) fail("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

std::size_t open_descriptors(pid_t pid) {
  const auto dir = "/proc/" + std::to_string(pid) + "/fd";
  namespace fs = std::filesystem;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}));
}

std::size_t status_kib(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon must follow the name directly, so "VmRSS" does not match a longer field name;
    // stoul skips the spaces and stops at " kB", so "VmHWM:   1234 kB" gives 1234.
    if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':')
      return std::stoul(line.substr(field.size() + 1));
  }
  return 0;
}

}  // namespace vorn::testing
