// The `auth` family: the instance store and the token check.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"

namespace vorn::commands::auth {

struct AuthLoginArgs { std::string base_url; };
struct AuthListArgs { bool json = false; };
struct AuthUseArgs { std::string name; };
struct AuthLogoutArgs { std::optional<std::string> name; bool force = false; };
struct AuthVerifyArgs { bool json = false; };
using AuthCommands = std::variant<AuthLoginArgs, AuthListArgs, AuthUseArgs, AuthLogoutArgs, AuthVerifyArgs>;

// Adds the family's subcommands to `vorn auth`.
void add_subcommands(platform::cli::Command& command);

// Builds the chosen subcommand from the parse result of `auth`.
std::expected<AuthCommands, std::string> from_matches(const platform::cli::Matches& matches);

void run(const AuthCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);

}  // namespace vorn::commands::auth
