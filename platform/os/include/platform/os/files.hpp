// Reading a whole file that a caller names, when only a regular file may be
// read: never a device, FIFO or directory, and never more than a limit; and
// writing one whole, either over what is there or only where nothing is.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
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

// Creates an empty file that only its owner may read or write (0600, whatever
// the umask) when nothing stands at the path; false when something does.
// Throws std::system_error. On Windows the file gets the folder's default.
[[nodiscard]] bool create_private_file(const std::string& path);

// Creates the directory with its missing parents, each one made here open to
// its owner alone (0700, whatever the umask); those that exist are left as
// they are. Throws std::system_error.
void create_private_directories(const std::filesystem::path& path);

// The permission bits of what the path names (0644), links followed; nullopt
// when nothing is there, and on Windows, which has no such bits.
std::optional<unsigned> permission_bits(const std::string& path);

// Whether a name that someone else chose is one file-name component that
// stays in the working directory: no "/", "\\", ":" (drive letters,
// alternate streams), NUL or other control character, and not "", "." or "..".
bool is_plain_file_name(std::string_view name);

}  // namespace platform::os
