// The grammar of `vorn mcp` and the choice between its two subcommands.
#include "commands/grammar.hpp"
#include "commands/mcp/mcp.hpp"

namespace vorn::commands::mcp {

namespace pc = platform::cli;
using pc::Arg;
using pc::Command;

// Every option is an optional text stored as given. serve hands its three options to
// load_http_config, and stdio resolves its base URL against the environment and the configuration.
void add_subcommands(Command& c) {
  c.subcommand(with(
      Command("serve", "Start the multi-user HTTP web service (OAuth 2.1 + per-user `/mcp`)"),
      {Arg::option("bind_addr", "bind-addr", "BIND_ADDR",
                   "host:port to bind. Falls back to $MARROW_BIND_ADDR, then 0.0.0.0:8080"),
       Arg::option("public_base_url", "public-base-url", "PUBLIC_BASE_URL",
                   "Public HTTPS base URL every issued OAuth URL anchors on. Falls back to $MARROW_PUBLIC_BASE_URL "
                   "(required if neither is set)"),
       Arg::option("database_url", "database-url", "DATABASE_URL",
                   "SQLiteCpp SQLite URL for persistent state. Falls back to $MARROW_DATABASE_URL, then "
                   "sqlite://marrow.db")}));
  c.subcommand(with(Command("stdio", "Run the single-identity stdio transport an MCP client launches"),
                    {Arg::option("base_url", "base-url", "BASE_URL",
                                 "YouTrack base URL. Overrides the active instance and $YOUTRACK_BASE_URL")}));
}

// Picks the variant alternative by subcommand name, reading options from the subcommand's own
// matches. Any name other than serve or stdio goes to unknown(n).
std::expected<McpCommands, std::string> from_matches(const pc::Matches& m) {
  return building([&]() -> McpCommands {
    const pc::Matches& s = sub(m);
    const std::string& n = *m.subcommand_name();
    if (n == "serve") return McpServeArgs{text(s, "bind_addr"), text(s, "public_base_url"), text(s, "database_url")};
    if (n == "stdio") return McpStdioArgs{text(s, "base_url")};
    unknown(n);
  });
}

void run(const McpCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance) {
  // overloaded gives one handler per alternative. Only stdio receives the configuration path and
  // instance, because serve takes nothing but its own arguments.
  std::visit(overloaded{
                 [&](const McpServeArgs& a) { serve(a); },
                 [&](const McpStdioArgs& a) { stdio(a, config, instance); },
             },
             command);
}

}  // namespace vorn::commands::mcp
