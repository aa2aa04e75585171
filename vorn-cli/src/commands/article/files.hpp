// What the article subcommands that write files share.
#pragma once

#include <filesystem>
#include <string_view>

namespace vorn::commands::article {

// Puts the whole text at the path through a temporary file renamed over it,
// so an interrupted write never leaves half a file; a failure carries the
// context "rewrite {}" (the path).
void write_back(const std::filesystem::path& path, std::string_view text);

// A confirmation or DRY-RUN line and its line end; nothing under quiet.
void say(std::string_view line);

}  // namespace vorn::commands::article
