/*
 * Implements process-level OS services once for POSIX and once for Windows: UTF-8 environment
 * lookup, the running executable's path, the browser command, detached program starts, captured
 * program runs and swapping a file over an executable. System-call failures surface as
 * std::system_error with the OS code, while env reports problems as nullopt instead. The functions
 * share no state besides the process environment, and none requires another to be called first.
 */
#include "platform/os/os.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "platform/text.hpp"

#ifdef _WIN32
#include <thread>

#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace platform::os {

std::optional<std::string> env(const std::string& name) {
#ifdef _WIN32
  // The wide environment is the real one on Windows; convert it to UTF-8.
  std::wstring wname(name.begin(), name.end());
  // With no buffer the call returns the size needed, terminating null included, and 0 when there
  // is no value. The second call returns the length without the null, which the resize drops.
  DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(wname.c_str(), value.data(), size);
  value.resize(size);
  // WC_ERR_INVALID_CHARS makes the sizing call fail on unpaired surrogates, reported as nullopt;
  // an empty value passes.
  int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(), static_cast<int>(value.size()),
                                  nullptr, 0, nullptr, nullptr);
  if (bytes <= 0 && !value.empty()) return std::nullopt;
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), out.data(), bytes, nullptr, nullptr);
  return out;
#else
  const char* value = std::getenv(name.c_str());
  // A value that fails platform::text::valid_utf8 is treated as unset.
  if (!value || !platform::text::valid_utf8(value)) return std::nullopt;
  return std::string(value);
#endif
}

std::optional<std::string> env_nonempty(const std::string& name) {
  auto value = env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::filesystem::path current_executable() {
#ifdef _WIN32
  // Doubles the buffer while the result fills it, since a full buffer is how GetModuleFileNameW
  // signals truncation; n below the size means the whole path fit.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
#else
  // Reads the link that /proc keeps to the running binary; read_symlink throws
  // std::filesystem_error when it cannot be read.
  return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

std::vector<std::string> browser_command(std::string_view url) {
#ifdef _WIN32
  std::string safe;
  for (char c : url) {
    if (c == '&')
      safe += "%26";
    else if (c == '|')
      safe += "%7C";
    else if (c == '^')
      safe += "%5E";
    else
      safe += c;
  }
  return {"cmd", "/C", "start", "", safe};
#else
  return {"xdg-open", std::string(url)};
#endif
}

#ifdef _WIN32

// Each argument is wrapped in double quotes and widened byte by byte. The child gets no console,
// and both returned handles are closed at once because nothing waits on it.
void spawn_detached(const std::vector<std::string>& argv) {
  std::wstring line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i) line += L' ';
    std::wstring arg(argv[i].begin(), argv[i].end());
    line += L'"' + arg + L'"';
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | DETACHED_PROCESS, nullptr,
                      nullptr, &si, &pi))
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

#else

// Double fork, so the program is never our child to wait for; a pipe closed
// on exec tells whether it started.
void spawn_detached(const std::vector<std::string>& argv) {
  // An empty argv has no program to run and is refused with EINVAL.
  if (argv.empty()) throw std::system_error(EINVAL, std::generic_category());
  std::vector<char*> args;
  // execvp takes non-const pointers, which it does not write through.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int report[2];
  // Close-on-exec means a successful exec closes the write end, so the parent reads end of file
  // with no bytes, while a failed exec writes its errno first.
  if (pipe2(report, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  pid_t child = fork();
  if (child < 0) {
    int error = errno;
    close(report[0]);
    close(report[1]);
    throw std::system_error(error, std::generic_category());
  }
  if (child == 0) {
    close(report[0]);
    // The intermediate child starts a new session without a controlling terminal, and its child
    // inherits that.
    setsid();
    pid_t grandchild = fork();
    // The intermediate child exits at once, with 1 if the second fork failed, so the program is
    // reparented away and only the intermediate child is left for the parent to reap.
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    // The standard streams go to /dev/null, so the program never writes into the caller's terminal
    // or pipes.
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execvp(args[0], args.data());
    int error = errno;
    (void)!write(report[1], &error, sizeof error);
    _exit(127);
  }
  close(report[1]);
  int status = 0;
  // Reaps the intermediate child, retrying when interrupted.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  // Blocks until the program execs, giving end of file, or writes a full int. A missing program
  // thus arrives as ENOENT and is thrown.
  while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) throw std::system_error(error, std::generic_category());
  // ECHILD reports an intermediate child that failed or was killed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::system_error(ECHILD, std::generic_category());
}

#endif

#ifdef _WIN32

// Moves the old file aside first, then the new one into place.
void swap_in(const std::filesystem::path& staged, const std::filesystem::path& target,
             const std::filesystem::path& backup) {
  // A running executable cannot be overwritten or deleted, but it can be
  // renamed; the old image keeps running from the backup name.
  if (!MoveFileExW(target.c_str(), backup.c_str(), MOVEFILE_REPLACE_EXISTING))
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
  // With flags 0 the move never replaces an existing target; the old target has just been moved
  // away.
  if (!MoveFileExW(staged.c_str(), target.c_str(), 0)) {
    const DWORD error = GetLastError();
    // Moves the old file back so the target is unchanged; this move's own result is ignored, and
    // the first failure is the one thrown.
    MoveFileExW(backup.c_str(), target.c_str(), 0);
    throw std::system_error(static_cast<int>(error), std::system_category());
  }
}

namespace {

// Applies the Windows command-line rule that backslashes matter only before a quote: a\"b becomes
// "a\\\"b", and a trailing backslash is doubled so the closing quote stays a quote.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped.
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

// Without an error flag, invalid UTF-8 becomes replacement characters instead of failing.
std::wstring widened(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Reads until ReadFile fails or returns nothing, which happens once every write end of the pipe is
// closed.
std::string drain(HANDLE pipe) {
  std::string out;
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  return out;
}

}  // namespace

CapturedRun run_captured(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // The pipes are inheritable; the read ends are then made private, so the child gets only the
  // write ends.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_r, out_w, err_r, err_w;
  if (!CreatePipe(&out_r, &out_w, &inherit, 0))
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
  if (!CreatePipe(&err_r, &err_w, &inherit, 0)) {
    const DWORD error = GetLastError();
    CloseHandle(out_r);
    CloseHandle(out_w);
    throw std::system_error(static_cast<int>(error), std::system_category());
  }
  SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
  // With NUL as standard input the child reads end of file at once.
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  std::wstring line = quoted(program.wstring());
  for (const auto& a : args) line += L" " + quoted(widened(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = out_w;
  si.hStdError = err_w;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                      nullptr, &si, &pi);
  // Saved before the CloseHandle calls can change the last error.
  const DWORD start_error = GetLastError();
  // The parent drops its own write ends; otherwise drain would never see the pipes end.
  CloseHandle(out_w);
  CloseHandle(err_w);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) {
    CloseHandle(out_r);
    CloseHandle(err_r);
    throw std::system_error(static_cast<int>(start_error), std::system_category());
  }
  CapturedRun run;
  // One pipe read on a thread of its own, so that neither fills while the other is read.
  std::thread errors([&] { run.err = drain(err_r); });
  run.out = drain(out_r);
  errors.join();
  // The wait comes after both pipes close; exited is always true here, and code is the process's
  // exit code.
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  run.exited = true;
  run.code = static_cast<int>(code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(out_r);
  CloseHandle(err_r);
  return run;
}

#else

void swap_in(const std::filesystem::path& staged, const std::filesystem::path& target,
             const std::filesystem::path& backup) {
  std::error_code ignored;
  // The old backup goes first, since link refuses an existing name.
  std::filesystem::remove(backup, ignored);
  // A second name for the old file, so that it survives the rename over it.
  if (::link(target.c_str(), backup.c_str()) != 0) {
    // When a hard link cannot be made, a copy with the same permissions serves; a failed copy
    // throws before target is touched.
    std::filesystem::copy_file(target, backup, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(backup, std::filesystem::status(target).permissions());
  }
  // rename replaces target in one step; a running program keeps its open file, which now also has
  // the backup name.
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    const int error = errno;
    // On failure the backup is removed and target still names the old file.
    std::filesystem::remove(backup, ignored);
    throw std::system_error(error, std::generic_category());
  }
}

namespace {

// Movable single owner of a descriptor; reset closes it and marks it empty.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The descriptors close on exec, so the spawned program keeps only the copies dup2 makes at 0, 1
// and 2, which do not carry the flag. A throw on the second pipe still closes the first through
// Fd.
void make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  read_end.fd = fds[0];
  write_end.fd = fds[1];
}

}  // namespace

CapturedRun run_captured(const std::filesystem::path& program, const std::vector<std::string>& args) {
  Fd out_r, out_w, err_r, err_w;
  make_pipe(out_r, out_w);
  make_pipe(err_r, err_w);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  // The words are copied so that argv can point at mutable characters; argv[0] is the program
  // path, which is not searched on PATH.
  std::vector<std::string> words;
  words.push_back(program.string());
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself rather than setting errno; on a throw the Fd
  // owners close all four ends.
  if (rc != 0) throw std::system_error(rc, std::generic_category());
  // The parent must close its write ends, or reads would never reach end of file.
  out_w.reset();
  err_w.reset();

  CapturedRun run;
  // Polling both pipes keeps the child from blocking on a full pipe while the other one is being
  // read.
  pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // Any poll failure other than EINTR ends the loop, keeping what was read.
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll ignores negative descriptors, so a stream marked -1 drops out while the other is
      // still read.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exited = WIFEXITED(status);
  // The exit code for a normal exit; otherwise the number of the signal that ended the child.
  run.code = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return run;
}

#endif

}  // namespace platform::os
