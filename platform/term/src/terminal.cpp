/*
 * Tells which standard streams are terminals, reads the column count of standard output, and reads
 * one line with echo off, each in a Windows and a POSIX form chosen at compile time. prompt_hidden
 * goes to the console or controlling terminal directly instead of the standard streams, turns echo
 * off, writes the prompt and reads to the line feed. It then restores the saved mode before a read
 * error is thrown, ends the prompt's line and drops the line ending.
 */
#include "platform/term/terminal.hpp"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace platform::term {

#ifdef _WIN32

bool stdin_is_terminal() { return _isatty(0) != 0; }
bool stdout_is_terminal() { return _isatty(1) != 0; }
bool stderr_is_terminal() { return _isatty(2) != 0; }

std::size_t stdout_columns() {
  if (!stdout_is_terminal()) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  // The width of the visible window, not of the screen buffer.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

std::string prompt_hidden(std::string_view prompt) {
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  // The error code is taken before CloseHandle can overwrite it.
  auto fail = [&] {
    std::error_code ec(static_cast<int>(GetLastError()), std::system_category());
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    throw std::system_error(ec);
  };
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) fail();
  DWORD written = 0;
  WriteConsoleA(out, prompt.data(), static_cast<DWORD>(prompt.size()), &written, nullptr);
  DWORD mode = 0;
  if (!GetConsoleMode(in, &mode)) fail();
  SetConsoleMode(in, (mode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT);
  std::wstring wide;
  wchar_t buffer[256];
  DWORD read = 0;
  bool ok = true;
  while ((ok = ReadConsoleW(in, buffer, 256, &read, nullptr)) && read > 0) {
    wide.append(buffer, read);
    if (wide.find(L'\n') != std::wstring::npos) break;
  }
  // Restored before the read result is checked, so a failed read still leaves echo on.
  SetConsoleMode(in, mode);
  WriteConsoleA(out, "\r\n", 2, &written, nullptr);
  if (!ok) fail();
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r')) wide.pop_back();
  // A first call with no buffer returns the UTF-8 size; the second fills the string.
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string line(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), line.data(), size, nullptr, nullptr);
  // The wide copies of the typed text are cleared before returning.
  SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
  SecureZeroMemory(buffer, sizeof buffer);
  CloseHandle(in);
  CloseHandle(out);
  return line;
}

#else

bool stdin_is_terminal() { return isatty(0) == 1; }
bool stdout_is_terminal() { return isatty(1) == 1; }
bool stderr_is_terminal() { return isatty(2) == 1; }

std::size_t stdout_columns() {
  if (!stdout_is_terminal()) return 0;
  winsize size{};
  if (ioctl(1, TIOCGWINSZ, &size) != 0) return 0;
  // ws_col is 0 when the terminal reports no size, which matches the 0 meaning unknown.
  return size.ws_col;
}

namespace {

// Reads errno, so it must come straight after the failing call.
[[noreturn]] void fail_errno() { throw std::system_error(errno, std::generic_category()); }

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    auto n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno();
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string prompt_hidden(std::string_view prompt) {
  // O_NOCTTY keeps the open from making this terminal the controlling one.
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fail_errno();
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  termios saved{};
  if (tcgetattr(fd, &saved) != 0) fail_errno();
  termios quiet = saved;
  // ECHONL is cleared too so the typed line feed is not echoed; ICANON keeps input line by line.
  quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
  quiet.c_lflag |= ICANON;
  // Echo goes off before the prompt shows, so nothing typed after it is echoed or lost.
  if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) fail_errno();
  try {
    write_all(fd, prompt);
  } catch (...) {
    tcsetattr(fd, TCSAFLUSH, &saved);
    throw;
  }

  std::string line;
  int error = 0;
  for (;;) {
    char c;
    // One byte per read, so nothing past the line feed is taken from the terminal.
    auto n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    // End of input ends the line with what was read so far.
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  // Restored before any read error is thrown.
  tcsetattr(fd, TCSAFLUSH, &saved);
  // The typed line feed was not echoed; end the prompt's line ourselves.
  try {
    write_all(fd, "\n");
  } catch (const std::system_error&) {
  }
  if (error != 0) throw std::system_error(error, std::generic_category());
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

#endif

}  // namespace platform::term
