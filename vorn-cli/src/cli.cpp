/*
 * Defines the whole `vorn` grammar and turns a parse result into a Cli record. The families table
 * is the single list of top-level commands. vorn_command walks it to add each family's grammar
 * under the root, and build_cli walks it again to find the chosen family by name and call its
 * builder. Each builder, made by `bound`, converts the family's sub-matches into its argument
 * record and wraps that record in a Run closure. The caller parses with the tree from
 * vorn_command, passes the root matches to build_cli, and later calls Cli::run with the global
 * config and instance.
 */
#include "cli.hpp"

#include "build_info.hpp"
#include "commands/article/article.hpp"
#include "commands/auth/auth.hpp"
#include "commands/board/board.hpp"
#include "commands/completions/completions.hpp"
#include "commands/config/config.hpp"
#include "commands/issue/issue.hpp"
#include "commands/list/list.hpp"
#include "commands/mcp/mcp.hpp"
#include "commands/open/open.hpp"
#include "commands/project/project.hpp"
#include "commands/search/search.hpp"
#include "commands/server/server.hpp"
#include "commands/sprint/sprint.hpp"
#include "commands/user/user.hpp"
#include "commands/version/version.hpp"
#include "commands/work/work.hpp"

namespace vorn::cli {

namespace pc = platform::cli;
using pc::Arg;
using pc::Command;

namespace {

// Builds a family's record and binds it to the family's run.
template <auto from_matches, auto run>
std::expected<Run, std::string> bound(const pc::Matches& matches) {
  // A record that cannot be built from the matches ends the whole build here, and its message
  // becomes build_cli's error unchanged.
  auto record = from_matches(matches);
  if (!record) return std::unexpected(std::move(record.error()));
  // The record is moved into the closure, so the Run owns its arguments and stays valid after the
  // matches are gone.
  return [record = std::move(*record)](const std::optional<std::filesystem::path>& config,
                                       const std::optional<std::string>& instance) { run(record, config, instance); };
}

// One row per top-level command. name is both the subcommand's name in the tree and the key
// build_cli matches on, grammar fills in the subcommand's own arguments, and build turns its
// matches into a Run.
struct Family {
  const char* name;
  const char* about;
  void (*grammar)(Command&);
  std::expected<Run, std::string> (*build)(const pc::Matches&);
};

namespace c = commands;

// The top-level commands in the order of the help listing.
constexpr Family families[] = {
    {"auth", "Authenticate against a YouTrack instance", c::auth::add_subcommands,
     bound<c::auth::from_matches, c::auth::run>},
    {"list", "List issues with optional filters", c::list::add_arguments, bound<c::list::from_matches, c::list::run>},
    {"board", "Manage agile boards", c::board::add_subcommands, bound<c::board::from_matches, c::board::run>},
    {"sprint", "Manage sprints", c::sprint::add_subcommands, bound<c::sprint::from_matches, c::sprint::run>},
    {"issue", "Inspect and modify issues", c::issue::add_subcommands, bound<c::issue::from_matches, c::issue::run>},
    {"config", "Manage CLI configuration", c::config::add_subcommands,
     bound<c::config::from_matches, c::config::run>},
    {"work", "Manage work items", c::work::add_subcommands, bound<c::work::from_matches, c::work::run>},
    {"user", "Look up YouTrack users", c::user::add_subcommands, bound<c::user::from_matches, c::user::run>},
    {"project", "Inspect YouTrack projects", c::project::add_subcommands,
     bound<c::project::from_matches, c::project::run>},
    {"server", "Inspect the YouTrack server itself", c::server::add_subcommands,
     bound<c::server::from_matches, c::server::run>},
    {"article", "Manage YouTrack Knowledge Base articles (pull / edit / push as Markdown)",
     c::article::add_subcommands, bound<c::article::from_matches, c::article::run>},
    {"open", "Print (or open in a browser) the YouTrack URL for an issue", c::open::add_arguments,
     bound<c::open::from_matches, c::open::run>},
    {"search", "Free-text issue search (shorthand for `list --query`)", c::search::add_arguments,
     bound<c::search::from_matches, c::search::run>},
    {"completions", "Print shell completions for the given shell", c::completions::add_arguments,
     bound<c::completions::from_matches, c::completions::run>},
    {"version", "Show version, check for updates, or replace the running binary", c::version::add_subcommands,
     bound<c::version::from_matches, c::version::run>},
    {"mcp", "Run the YouTrack MCP server (web service or stdio transport)", c::mcp::add_subcommands,
     bound<c::mcp::from_matches, c::mcp::run>},
};

}  // namespace

// The five options below are marked global, and build_cli reads them from the root matches
// whichever family was chosen.
Command vorn_command() {
  Command root("vorn", "Command-line interface for YouTrack");
  // When --config is absent, VORNKIT_CONFIG supplies the value; the path type only shapes parsing,
  // and build_cli converts the text to a filesystem path.
  root.arg(Arg::option("config", "config", "CONFIG",
                       "Path to a single config file (bypasses the instance store; mostly for tests)")
               .of_type(pc::ValueType::path)
               .env_fallback("VORNKIT_CONFIG")
               .make_global());
  root.arg(Arg::option("instance", "instance", "INSTANCE",
                       "Instance name to use, overriding the default for this command only")
               .env_fallback("VORNKIT_INSTANCE")
               .make_global());
  root.arg(Arg::flag("quiet", "quiet", "Suppress non-error output (mutations still print errors)")
               .short_flag('q')
               .make_global());
  // The option is addressed by the id "dry_run" while users type --dry-run; build_cli must use the
  // id.
  root.arg(Arg::flag("dry_run", "dry-run", "Show what a mutation would do without actually sending it").make_global());
  // A count, so -vvv gives 3; the help text names the filter variable, e.g. "`VORN_LOG` overrides
  // this".
  root.arg(Arg::count("verbose", "verbose",
                      std::string("Verbosity: -v = info, -vv = debug, -vvv = trace. `") + log_filter_variable +
                          "` overrides this")
               .short_flag('v')
               .make_global());

  // Families are added in table order, which is the order of the help listing.
  for (const Family& f : families) {
    Command family(f.name, f.about);
    f.grammar(family);
    // Every command with subcommands requires one, except `version`.
    if (!family.subcommands.empty() && family.name != "version") family.require_subcommand();
    root.subcommand(std::move(family));
  }
  // With a subcommand required at the root, a bare `vorn` is refused by the parser before
  // build_cli runs.
  root.require_subcommand();
  // The banner text is what the parser shows for the version request.
  root.version = std::string(build::banner);
  return root;
}

// Matches the chosen subcommand against the 16 families by a linear scan and runs that family's
// builder on the subcommand's own matches. The global fields come from the root matches m.
std::expected<Cli, std::string> build_cli(const pc::Matches& m) {
  const std::string* name = m.subcommand_name();
  if (!name) return std::unexpected("a subcommand is required but one was not provided");
  for (const Family& f : families) {
    if (*name != f.name) continue;
    // The subcommand's matches, not the root's, are passed, since each family's from_matches reads
    // its own arguments.
    auto run = f.build(*m.subcommand());
    if (!run) return std::unexpected(std::move(run.error()));
    // command views the family's string literal, so it stays valid for the whole program.
    return Cli{
        .config = m.value("config").transform([](const std::string& p) { return std::filesystem::path(p); }),
        .instance = m.value("instance"),
        .quiet = m.flag("quiet"),
        .dry_run = m.flag("dry_run"),
        .verbose = m.count("verbose"),
        .command = f.name,
        .run = std::move(*run),
    };
  }
  // Reached only when the parsed name is in no row of the table.
  return std::unexpected("the subcommand '" + *name + "' wasn't recognized");
}

}  // namespace vorn::cli
