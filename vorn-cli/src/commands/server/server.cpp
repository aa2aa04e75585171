/*
 * Runs `vorn server version`. It has one subcommand, whose --json flag parses into the
 * single-alternative ServerCommands. run loads the active configuration, reads the server
 * configuration through the client, and prints it as JSON or as one summary line. summary_line
 * takes the configuration and URL as plain values, so it can be used without making a request.
 */
#include "commands/server/server.hpp"

#include <fmt/format.h>

#include "commands/grammar.hpp"
#include "platform/error.hpp"
#include "presentation.hpp"
#include "spindle/config.hpp"
#include "tallow/api/users.hpp"
#include "tallow/json/record.hpp"
#include "tallow/model/server.hpp"

namespace vorn::commands::server {

namespace pc = platform::cli;

void add_subcommands(pc::Command& c) {
  c.subcommand(with(pc::Command("version", "Show the YouTrack server version and build of the active instance"),
                    {json_flag("Emit JSON instead of a one-line summary")}));
}

std::expected<ServerCommands, std::string> from_matches(const pc::Matches& m) {
  return building([&]() -> ServerCommands {
    const pc::Matches& s = sub(m);
    // "version" is the only name recognised here. Any other subcommand name goes to unknown, and
    // the lambda has no return after it.
    if (*m.subcommand_name() == "version") return ServerVersionArgs{s.flag("json")};
    unknown(*m.subcommand_name());
  });
}

std::string summary_line(const tallow::model::ServerConfig& config, std::string_view base_url) {
  // A missing version prints "unknown". For example, version "1.2", build "345" and base_url "B"
  // give "... 1.2 (build 345) at B".
  std::string line = fmt::format("YouTrack {}", config.version ? *config.version : std::string("unknown"));
  // An empty build string is treated like an absent one, so it never prints "(build )". The
  // version gets no such check.
  if (config.build && !config.build->empty()) line += fmt::format(" (build {})", *config.build);
  if (!base_url.empty()) line += fmt::format(" at {}", base_url);
  return line;
}

void run(const ServerCommands& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance) {
  // The variant holds only ServerVersionArgs, so std::get cannot throw bad_variant_access here.
  const auto& args = std::get<ServerVersionArgs>(command);
  auto [cfg, source] = spindle::Config::load_active(config, instance);
  auto client = cfg.client();
  auto server = platform::with_context("read server config", [&] { return tallow::api::get_server_config(client); });
  if (args.json) {
    presentation::print_pretty(server, {}, presentation::WriteFailure::reported);
  } else {
    // The URL as stored, not the client's trimmed copy.
    fmt::print("{}\n", summary_line(server, cfg.url));
  }
}

}  // namespace vorn::commands::server
