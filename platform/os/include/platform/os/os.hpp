// Operating-system services behind one seam: environment, executable path,
// detached processes and the default browser.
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

// Starts argv[0] (searched on PATH) with the arguments and does not wait for
// it; throws std::system_error when the program cannot be started.
void spawn_detached(const std::vector<std::string>& argv);

// The command that opens url in the default browser: on Windows the command
// interpreter's `start` with an empty window title, the URL's "&", "|" and
// "^" percent-encoded so that it cannot run commands; elsewhere xdg-open.
std::vector<std::string> browser_command(std::string_view url);

}  // namespace platform::os
