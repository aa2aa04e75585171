// Reading a whole file that a caller names, when only a regular file may be
// read: never a device, FIFO or directory, and never more than a limit; and
// writing one whole, either over what is there or only where nothing is.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform::os {

// The file's bytes, or the reason it was not read: the system's text
// ("No such file or directory", "Is a directory"), "not a regular file", or
// "larger than the N-byte limit". Links are followed. The type is checked
// before opening, so that no device or FIFO is ever opened, and again on
// the open file in case the path was swapped meanwhile; at most limit + 1
// bytes are read, so a file that grows while it is read is caught too.
std::expected<std::string, std::string> read_regular_file(const std::string& path,
                                                          std::optional<std::uint64_t> limit = std::nullopt);

// Replaces the file's content with the bytes. A regular file (or a new one)
// is written beside itself and renamed over, so a failed write leaves the old
// content; its permissions carry over, set-id bits never do. Anything else (a
// link, a device) is truncated and written in place. Throws std::system_error.
void replace_file(const std::string& path, std::string_view bytes);

// Writes the bytes to a file that this call creates. When anything already
// stands at the path (a file, a directory, a link even if it leads nowhere),
// nothing is written through it and the result is false. A file that this
// call created and then failed to fill is removed. Throws std::system_error.
[[nodiscard]] bool create_new_file(const std::string& path, std::string_view bytes);

// Whether a name that someone else chose is one file-name component that
// stays in the working directory: no "/", "\\", ":" (drive letters,
// alternate streams), NUL or other control character, and not "", "." or "..".
bool is_plain_file_name(std::string_view name);

}  // namespace platform::os
