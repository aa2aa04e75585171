// The `open` command: an issue's YouTrack URL, printed or shown in a browser.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"

namespace vorn::commands::open {

struct OpenArgs { std::string issue_id; bool browser = false; };

// Adds the arguments of `vorn open`.
void add_arguments(platform::cli::Command& command);

// Builds the arguments from the parse result of `open`.
std::expected<OpenArgs, std::string> from_matches(const platform::cli::Matches& matches);

void run(const OpenArgs& args, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);

// "<base>/issue/<id>": every trailing '/' of the base dropped, the id as one
// encoded path segment.
std::string issue_url(std::string_view base_url, std::string_view issue_id);

// Starts the default browser on the URL without waiting for it.
void spawn_browser(const std::string& url);

}  // namespace vorn::commands::open
