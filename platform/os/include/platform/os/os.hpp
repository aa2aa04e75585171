// Operating-system services behind one seam: environment, executable path,
// child processes, replacing an executable and the default browser.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::os {

// The variable's value; nullopt when it is unset or not valid Unicode.
std::optional<std::string> env(const std::string& name);
// The same, with an empty value counted as unset.
std::optional<std::string> env_nonempty(const std::string& name);

std::filesystem::path current_executable();

// How a program that was waited for ended, and what it wrote.
struct CapturedRun {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // the exit code, or the signal number
  std::string out;
  std::string err;
};

// Runs the program with the arguments, standard input empty and both outputs
// captured, and waits for it. Throws std::system_error when it cannot start.
CapturedRun run_captured(const std::filesystem::path& program, const std::vector<std::string>& args);

// Puts the file at `staged` in place of `target` by a rename in its
// directory, also while `target` is the running executable; the file that
// stood at `target` is then found at `backup` (replaced if present), so that
// it can be renamed back. When the swap fails, `target` is unchanged. Throws
// std::system_error.
void swap_in(const std::filesystem::path& staged, const std::filesystem::path& target,
             const std::filesystem::path& backup);

// Starts argv[0] (searched on PATH) with the arguments and does not wait for
// it; throws std::system_error when the program cannot be started.
void spawn_detached(const std::vector<std::string>& argv);

// The command that opens url in the default browser: on Windows the command
// interpreter's `start` with an empty window title, the URL's "&", "|" and
// "^" percent-encoded so that it cannot run commands; elsewhere xdg-open.
std::vector<std::string> browser_command(std::string_view url);

}  // namespace platform::os
