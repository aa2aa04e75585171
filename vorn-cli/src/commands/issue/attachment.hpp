// The pure rules of `vorn issue attachment`: the size text of the list and
// which attachment names may be used as a file name without --output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/files.hpp"

namespace vorn::commands::issue::attachment {

// "512 B", "1.50 KB", "3.00 MB", "5120.00 GB"; negative counts read "0 B".
std::string format_size(std::int64_t bytes);

// The uploader chose the attachment's name: only a plain one is saved
// without --output.
using platform::os::is_plain_file_name;

}  // namespace vorn::commands::issue::attachment
