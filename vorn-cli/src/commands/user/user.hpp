// The `user` command's handler.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli.hpp"

namespace tallow::model {
struct User;
}

namespace vorn::commands::user {

void run(const cli::UserCommands& command, const std::optional<std::filesystem::path>& config, const std::optional<std::string>& instance);

// The login, then the full name in parentheses when there is one.
void print_user_line(const tallow::model::User& user);

}  // namespace vorn::commands::user
