// The `vorn` command line: the whole grammar tree and the records a
// successful parse is turned into.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/article/article.hpp"
#include "commands/issue/issue.hpp"
#include "commands/project/project.hpp"
#include "commands/sprint/sprint.hpp"
#include "commands/work/work.hpp"
#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"

namespace vorn::cli {

// The variable whose directives replace the -v table.
inline constexpr const char* log_filter_variable = "VORN_LOG";

struct AuthLoginArgs { std::string base_url; };
struct AuthListArgs { bool json = false; };
struct AuthUseArgs { std::string name; };
struct AuthLogoutArgs { std::optional<std::string> name; bool force = false; };
struct AuthVerifyArgs { bool json = false; };
using AuthCommands = std::variant<AuthLoginArgs, AuthListArgs, AuthUseArgs, AuthLogoutArgs, AuthVerifyArgs>;

enum class ListGroupBy { project, none };

struct ListArgs {
  std::optional<std::string> sprint;
  std::optional<std::string> assignee;
  std::optional<std::string> issue_type;
  std::optional<std::string> query;
  std::optional<std::uint32_t> top;
  std::optional<std::uint32_t> skip;
  bool all = false;
  bool include_resolved = false;
  ListGroupBy group_by = ListGroupBy::project;
  bool custom_fields = false;
  bool json = false;
};

struct BoardListArgs { bool json = false; };
using BoardCommands = std::variant<BoardListArgs>;

struct ConfigSetArgs { std::string key; std::string value; };
struct ConfigView {};
struct ConfigShow {};
using ConfigCommands = std::variant<ConfigSetArgs, ConfigView, ConfigShow>;

struct UserMeArgs { bool json = false; };
struct UserListArgs { std::optional<std::string> query; std::uint32_t top = 50; bool json = false; };
struct UserShowArgs { std::string login; bool json = false; };
using UserCommands = std::variant<UserMeArgs, UserListArgs, UserShowArgs>;

struct ServerVersionArgs { bool json = false; };
using ServerCommands = std::variant<ServerVersionArgs>;

struct OpenArgs { std::string issue_id; bool browser = false; };
struct SearchArgs { std::vector<std::string> query; std::optional<std::uint32_t> top; bool json = false; };

enum class Shell { bash, elvish, fish, powershell, zsh };
struct CompletionsArgs { Shell shell = Shell::bash; };

enum class Train { release, latest };
struct VersionShow {};
struct CheckArgs { std::optional<std::string> url; std::optional<Train> train; };
struct UpdateArgs { std::optional<std::string> url; std::optional<Train> train; bool dry_run = false; bool force = false; };
using VersionCommands = std::variant<VersionShow, CheckArgs, UpdateArgs>;

struct McpServeArgs {
  std::optional<std::string> bind_addr;
  std::optional<std::string> public_base_url;
  std::optional<std::string> database_url;
};
struct McpStdioArgs { std::optional<std::string> base_url; };
using McpCommands = std::variant<McpServeArgs, McpStdioArgs>;

// One variant per top-level command, in the order of the help listing.
struct Auth { AuthCommands command; };
struct List { ListArgs args; };
struct Board { BoardCommands command; };
struct Sprint { commands::sprint::SprintCommands command; };
struct Issue { commands::issue::IssueCommands command; };
struct Config { ConfigCommands command; };
struct Work { commands::work::WorkCommands command; };
struct User { UserCommands command; };
struct Project { commands::project::ProjectCommands command; };
struct Server { ServerCommands command; };
struct Article { commands::article::ArticleCommands command; };
struct Open { OpenArgs args; };
struct Search { SearchArgs args; };
struct Completions { CompletionsArgs args; };
struct Version { std::optional<VersionCommands> command; };
struct Mcp { McpCommands command; };

using Commands = std::variant<Auth, List, Board, Sprint, Issue, Config, Work, User, Project, Server, Article, Open,
                              Search, Completions, Version, Mcp>;

struct Cli {
  std::optional<std::filesystem::path> config;
  std::optional<std::string> instance;
  bool quiet = false;
  bool dry_run = false;
  std::uint8_t verbose = 0;
  Commands command;
};

// The complete tree; environment fallbacks are read now.
platform::cli::Command vorn_command();

// The record of a successful parse; an error only when grammar and records disagree.
std::expected<Cli, std::string> build_cli(const platform::cli::Matches& matches);

std::string_view shell_name(Shell shell);
std::string_view train_name(Train train);

}  // namespace vorn::cli
