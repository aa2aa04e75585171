/*
 * Helpers that the article subcommands use to rewrite a file and to print one confirmation line.
 */
#include "commands/article/files.hpp"

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/os/files.hpp"
#include "runtime.hpp"

namespace vorn::commands::article {

void write_back(const std::filesystem::path& path, std::string_view text) {
  platform::with_context(fmt::format("rewrite {}", path.string()),
                         [&] { platform::os::replace_file(path.string(), text); });
}

// Prints via fmt::print, adding the newline itself.
void say(std::string_view line) {
  if (!runtime::is_quiet()) fmt::print("{}\n", line);
}

}  // namespace vorn::commands::article
