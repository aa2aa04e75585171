// The `search` command: free-text issue search.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"

namespace vorn::commands::search {

struct SearchArgs { std::vector<std::string> query; std::optional<std::uint32_t> top; bool json = false; };

// Adds the arguments of `vorn search`.
void add_arguments(platform::cli::Command& command);

// Builds the arguments from the parse result of `search`.
std::expected<SearchArgs, std::string> from_matches(const platform::cli::Matches& matches);

void run(const SearchArgs& args, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);

}  // namespace vorn::commands::search
