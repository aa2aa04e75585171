/*
 * Declares the grammar of `vorn auth`, turns the parse result into one of five args structs, and
 * dispatches each struct to its subcommand's run function. The ids registered in add_subcommands
 * are the keys from_matches reads, so the two must change together. Login and verify also receive
 * the global config path and instance override; list, use and logout receive only their own args.
 * display_name is the shared way to show a user.
 */
#include "commands/auth/auth.hpp"

#include "commands/auth/auth_commands.hpp"
#include "commands/grammar.hpp"

namespace vorn::commands::auth {

namespace pc = platform::cli;
using pc::Arg;
using pc::Command;

// Login's base URL is a required option rather than a positional argument; logout's name is an
// optional positional, so an absent name falls to the default instance.
void add_subcommands(Command& c) {
  c.subcommand(with(Command("login", "Log in to a YouTrack instance and persist the credentials"),
                    {Arg::option("base_url", "base-url", "BASE_URL",
                                 "Base URL of the YouTrack instance (e.g. https://example.youtrack.cloud)")
                         .make_required()}));
  c.subcommand(with(Command("list", "List configured instances, marking the default"),
                    {json_flag("Emit JSON instead of a table")}));
  c.subcommand(with(Command("use", "Switch the default instance (rewrites config.yml)"),
                    {Arg::positional("name", "NAME", "").make_required()}));
  c.subcommand(with(Command("logout", "Remove a configured instance (deletes its config-<name>.yml)"),
                    {Arg::positional("name", "NAME", "Instance name to remove (defaults to the active one)"),
                     Arg::flag("force", "force", "Allow removing the default instance")}));
  c.subcommand(with(Command("verify", "Verify the active token by GET /api/users/me (prints the authenticated user)"),
                    {json_flag("Emit JSON instead of a one-line confirmation")}));
}

// An unrecognised name goes to unknown, matching the article grammar's handling.
std::expected<AuthCommands, std::string> from_matches(const pc::Matches& m) {
  return building([&]() -> AuthCommands {
    const pc::Matches& s = sub(m);
    const std::string& n = *m.subcommand_name();
    if (n == "login") return AuthLoginArgs{required(s, "base_url")};
    if (n == "list") return AuthListArgs{s.flag("json")};
    if (n == "use") return AuthUseArgs{required(s, "name")};
    if (n == "logout") return AuthLogoutArgs{text(s, "name"), s.flag("force")};
    if (n == "verify") return AuthVerifyArgs{s.flag("json")};
    unknown(n);
  });
}

// Example: "admin" with "Site Admin" gives "admin (Site Admin)"; an empty full name is treated the
// same as an absent one.
std::string display_name(const std::string& login, const std::optional<std::string>& full_name) {
  if (full_name && !full_name->empty()) return login + " (" + *full_name + ")";
  return login;
}

// std::visit with overloaded needs one lambda for each variant alternative, so adding a subcommand
// struct without a case here fails to compile.
void run(const AuthCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance) {
  std::visit(overloaded{
                 [&](const AuthLoginArgs& a) { login::run(a, config, instance); },
                 [&](const AuthListArgs& a) { list::run(a); },
                 [&](const AuthUseArgs& a) { use_cmd::run(a); },
                 [&](const AuthLogoutArgs& a) { logout::run(a); },
                 [&](const AuthVerifyArgs& a) { verify::run(a, config, instance); },
             },
             command);
}

}  // namespace vorn::commands::auth
