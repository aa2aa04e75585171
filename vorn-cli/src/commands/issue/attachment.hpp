// The pure rules of `vorn issue attachment`: the size text of the list and
// which attachment names may be used as a file name without --output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::commands::issue::attachment {

// "512 B", "1.50 KB", "3.00 MB", "5120.00 GB"; negative counts read "0 B".
std::string format_size(std::int64_t bytes);

// Whether the name is one file-name component that stays in the working
// directory: no "/", "\", ":" (drive letters, alternate streams), NUL or
// other control character, and not "", "." or "..". The uploader chose the
// name, so anything else could write outside the directory.
bool is_plain_file_name(std::string_view name);

}  // namespace vorn::commands::issue::attachment
