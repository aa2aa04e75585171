/*
 * Runs `vorn user me`, `user list` and `user show`. add_subcommands declares the three
 * subcommands, and from_matches reads the chosen one into a UserCommands variant. run loads the
 * active configuration, then dispatches on the variant. Each handler builds its own client,
 * fetches inside a labelled with_context call, and prints JSON through the local print_json.
 * Otherwise it prints one line, a table or a key-value listing.
 */
#include "commands/user/user.hpp"

#include <fmt/format.h>

#include "commands/grammar.hpp"
#include "platform/error.hpp"
#include "platform/term/table.hpp"
#include "presentation.hpp"
#include "spindle/config.hpp"
#include "tallow/api/users.hpp"
#include "tallow/json/record.hpp"
#include "tallow/model/user.hpp"

namespace vorn::commands::user {

namespace pc = platform::cli;
using pc::Arg;
using pc::Command;

void add_subcommands(Command& c) {
  c.subcommand(with(Command("me", "Print the user the active token authenticates as"),
                    {json_flag("Emit JSON instead of a one-line summary")}));
  c.subcommand(with(Command("list", "List YouTrack users (by query)"),
                    {Arg::option("query", "query", "QUERY",
                                 "Optional case-insensitive substring filter on login or full name"),
                     u32_option("top", "top", "TOP", "Maximum number of users to return").default_to("50"),
                     json_flag("Emit JSON instead of a table")}));
  c.subcommand(with(Command("show", "Show a single user by login"),
                    {Arg::positional("login", "LOGIN", "").make_required(),
                     json_flag("Emit JSON instead of a key-value listing")}));
}

std::expected<UserCommands, std::string> from_matches(const pc::Matches& m) {
  return building([&]() -> UserCommands {
    const pc::Matches& s = sub(m);
    const std::string& n = *m.subcommand_name();
    if (n == "me") return UserMeArgs{s.flag("json")};
    // value_or(50) still yields 50 if number returns no value, so top always holds a count.
    if (n == "list") return UserListArgs{text(s, "query"), number(s, "top").value_or(50), s.flag("json")};
    if (n == "show") return UserShowArgs{required(s, "login"), s.flag("json")};
    unknown(n);
  });
}

namespace {

// This is a local wrapper so that every user subcommand prints JSON with the same settings and
// write-failure mode.
template <class T>
void print_json(const T& value) {
  presentation::print_pretty(value, {}, presentation::WriteFailure::reported);
}

}  // namespace

void print_user_line(const tallow::model::User& user) {
  // An empty full name prints only the login. Login "ab" with full name "A B" prints "ab (A B)".
  if (user.full_name.empty()) {
    fmt::print("{}\n", user.login);
  } else {
    fmt::print("{} ({})\n", user.login, user.full_name);
  }
}

void run(const UserCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance) {
  // The configuration is loaded before the subcommand is looked at.
  auto [cfg, source] = spindle::Config::load_active(config, instance);
  std::visit(overloaded{
                 [&](const UserMeArgs& args) {
                   auto client = cfg.client();
                   auto me = platform::with_context("fetch /users/me", [&] { return tallow::api::get_user_me(client); });
                   if (args.json) {
                     print_json(me);
                   } else {
                     print_user_line(me);
                   }
                 },
                 [&](const UserListArgs& args) {
                   auto client = cfg.client();
                   auto users = platform::with_context(
                       "list users", [&] { return tallow::api::list_users(client, args.query, args.top); });
                   if (args.json) {
                     print_json(users);
                   } else if (users.empty()) {
                     fmt::print("No users matched.\n");
                   } else {
                     platform::term::Table table({"LOGIN", "FULL NAME", "EMAIL"});
                     for (const auto& u : users) table.add_row({u.login, u.full_name, u.email});
                     table.print();
                   }
                 },
                 [&](const UserShowArgs& args) {
                   auto client = cfg.client();
                   auto user = platform::with_context(fmt::format("get user {}", args.login),
                                                      [&] { return tallow::api::get_user(client, args.login); });
                   if (args.json) {
                     print_json(user);
                     return;
                   }
                   fmt::print("login:     {}\n", user.login);
                   fmt::print("full name: {}\n", user.full_name);
                   fmt::print("email:     {}\n", user.email);
                   // banned is printed as the words true or false, matching the other fields'
                   // plain-text style.
                   fmt::print("banned:    {}\n", user.banned ? "true" : "false");
                   fmt::print("id:        {}\n", user.id);
                 },
             },
             command);
}

}  // namespace vorn::commands::user
