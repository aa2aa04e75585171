// The `user` family: YouTrack users.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"

namespace tallow::model {
struct User;
}

namespace vorn::commands::user {

struct UserMeArgs { bool json = false; };
struct UserListArgs { std::optional<std::string> query; std::uint32_t top = 50; bool json = false; };
struct UserShowArgs { std::string login; bool json = false; };
using UserCommands = std::variant<UserMeArgs, UserListArgs, UserShowArgs>;

// Adds the family's subcommands to `vorn user`.
void add_subcommands(platform::cli::Command& command);

// Builds the chosen subcommand from the parse result of `user`.
std::expected<UserCommands, std::string> from_matches(const platform::cli::Matches& matches);

void run(const UserCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);

// The login, then the full name in parentheses when there is one.
void print_user_line(const tallow::model::User& user);

}  // namespace vorn::commands::user
