#include "platform/os/os.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/text.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace platform::os {

std::optional<std::string> env(const std::string& name) {
#ifdef _WIN32
  // The wide environment is the real one on Windows; convert it to UTF-8.
  std::wstring wname(name.begin(), name.end());
  DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(wname.c_str(), value.data(), size);
  value.resize(size);
  int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(), static_cast<int>(value.size()),
                                  nullptr, 0, nullptr, nullptr);
  if (bytes <= 0 && !value.empty()) return std::nullopt;
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), out.data(), bytes, nullptr, nullptr);
  return out;
#else
  const char* value = std::getenv(name.c_str());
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
  if (argv.empty()) throw std::system_error(EINVAL, std::generic_category());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int report[2];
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
    setsid();
    pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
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
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) throw std::system_error(error, std::generic_category());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::system_error(ECHILD, std::generic_category());
}

#endif

}  // namespace platform::os
