// The `open` command's handler.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"

namespace vorn::commands::open {

void run(const cli::OpenArgs& args, const std::optional<std::filesystem::path>& config, const std::optional<std::string>& instance);

// "<base>/issue/<id>": every trailing '/' of the base dropped, the id as one
// encoded path segment.
std::string issue_url(std::string_view base_url, std::string_view issue_id);

// Starts the default browser on the URL without waiting for it.
void spawn_browser(const std::string& url);

}  // namespace vorn::commands::open
