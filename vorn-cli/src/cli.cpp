#include "cli.hpp"

#include <charconv>

#include "build_info.hpp"

namespace vorn::cli {

namespace pc = platform::cli;
using pc::Arg;
using pc::Command;

namespace {

constexpr const char* check_long_about =
    R"(Query the Generic Package registry for whether a newer build is available.

A `vorn` binary tracks one of two release trains, baked in at build time:

  release  Tagged `v<semver>` releases. Pick this to run a service on published releases.
  latest   A moving build republished on every `main` push. Its version number only
           changes at release bumps, so builds are told apart by their checksum, not
           their semver.

`--train release` is the documented way to move to tagged releases; `--train` overrides
the baked train for a single invocation only.

On the release train this compares the running version against the highest published release. On the latest train it compares the published `latest` checksum against the running binary, because the version number alone cannot reveal a new `main` build.)";

constexpr const char* update_long_about =
    R"(Replace the running binary with the latest build on its train.

A `vorn` binary tracks one of two release trains, baked in at build time:

  release  Tagged `v<semver>` releases. Pick this to run a service on published releases.
  latest   A moving build republished on every `main` push. Its version number only
           changes at release bumps, so builds are told apart by their checksum, not
           their semver.

`--train release` is the documented way to move to tagged releases; `--train` overrides
the baked train for a single invocation only.

On the release train this installs the highest published release and short-circuits when it is not newer than the running binary. On the latest train it installs the current `latest` build unconditionally.)";

Arg json_flag(const char* help) { return Arg::flag("json", "json", help); }

Arg u32_option(const char* id, const char* long_name, const char* value_name, const char* help) {
  return Arg::option(id, long_name, value_name, help).of_type(pc::ValueType::u32);
}

Arg train_option(const char* help) {
  return Arg::option("train", "train", "TRAIN", help)
      .values({{"release", "Tagged `v<semver>` releases; updates to the highest published release"},
               {"latest", "The moving `latest` build published on every `main` push"}});
}

Command with(Command c, std::vector<Arg> args) {
  for (auto& a : args) c.arg(std::move(a));
  return c;
}

Command list_command() {
  return with(Command("list", "List issues with optional filters"),
              {
                  Arg::option("sprint", "sprint", "SPRINT", "Sprint name to filter by").short_flag('s'),
                  Arg::option("assignee", "assignee", "ASSIGNEE",
                              "Assignee filter (\"me\", \"unassigned\", or a username)")
                      .short_flag('a'),
                  Arg::option("issue_type", "type", "ISSUE_TYPE", "Issue type filter (e.g. Bug, Task)").short_flag('t'),
                  Arg::option("query", "query", "QUERY",
                              "Raw YouTrack search query (bypasses --sprint / --assignee / --type)")
                      .short_flag('q')
                      .conflicts({"sprint", "assignee", "issue_type"}),
                  u32_option("top", "top", "TOP",
                             "Return at most this many issues in a single request (disables auto-pagination)"),
                  u32_option("skip", "skip", "SKIP",
                             "Skip this many issues before returning the page (disables auto-pagination)"),
                  Arg::flag("all", "all", "No-op: auto-pagination is now the default. Kept for backwards compatibility")
                      .hide()
                      .conflicts({"top", "skip"}),
                  Arg::flag("include_resolved", "include-resolved",
                            "Include resolved (closed) issues. Default hides them via the `#Unresolved` filter"),
                  Arg::option("group_by", "group-by", "GROUP_BY",
                              "Group rows by the given key before rendering. Default groups by project")
                      .values({{"project", "Group rows by project (extracted from the issue id prefix). Default"},
                               {"none", "Preserve the server's response order; no grouping"}})
                      .default_to("project"),
                  Arg::flag("custom_fields", "custom-fields",
                            "In --json output, also include the raw `customFields` array per issue. Custom fields are "
                            "always emitted as flattened top-level keys; this flag adds the original array on top, it "
                            "does not replace the flattened keys"),
                  json_flag("Emit JSON instead of a table"),
              });
}

Command auth_command() {
  Command c("auth", "Authenticate against a YouTrack instance");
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
  return c;
}

Command version_command() {
  Command c("version", "Show version, check for updates, or replace the running binary");
  c.subcommand(Command("show", "Print the version banner (default when no subcommand is given)"));
  Command check = with(Command("check", "Query the Generic Package registry for whether a newer build is available"),
                       {Arg::option("url", "url", "URL",
                                    "Override the package base URL baked at build time via `VORNKIT_UPDATE_URL`"),
                        train_option("Override which release train to check; defaults to the train this binary was "
                                     "built on")});
  check.long_about = check_long_about;
  c.subcommand(std::move(check));
  Command update = with(
      Command("update", "Replace the running binary with the latest build on its train"),
      {Arg::option("url", "url", "URL", "Override the package base URL baked at build time via `VORNKIT_UPDATE_URL`"),
       train_option("Override which release train to pull from; defaults to the train this binary was built on"),
       Arg::flag("dry_run", "dry-run", "Print what would happen without downloading or replacing"),
       Arg::flag("force", "force", "Download and replace even when the remote build is not newer than the running binary")});
  update.long_about = update_long_about;
  c.subcommand(std::move(update));
  return c;
}

Command mcp_command() {
  Command c("mcp", "Run the YouTrack MCP server (web service or stdio transport)");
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
  return c;
}

// A family command whose grammar its own folder declares.
template <class AddFn>
Command family(const char* name, const char* about, AddFn add) {
  Command c(name, about);
  add(c);
  return c;
}

std::optional<std::string> text(const pc::Matches& m, const char* id) { return m.value(id); }

std::optional<std::uint32_t> number(const pc::Matches& m, const char* id) {
  auto v = m.value(id);
  if (!v) return std::nullopt;
  std::uint32_t n = 0;
  std::from_chars(v->data() + (v->starts_with('+') ? 1 : 0), v->data() + v->size(), n);
  return n;
}

struct BuildError {
  std::string message;
};

std::string required(const pc::Matches& m, const char* id) {
  auto v = m.value(id);
  if (!v) throw BuildError{std::string("the following required argument was not provided: ") + id};
  return *v;
}

const pc::Matches& sub(const pc::Matches& m) {
  if (!m.subcommand()) throw BuildError{"a subcommand is required but one was not provided"};
  return *m.subcommand();
}

[[noreturn]] void unknown(const std::string& name) {
  throw BuildError{"the subcommand '" + name + "' wasn't recognized"};
}

template <class T>
T family_value(std::expected<T, std::string> r) {
  if (!r) throw BuildError{r.error()};
  return std::move(*r);
}

std::optional<Train> train(const pc::Matches& m) {
  auto v = m.value("train");
  if (!v) return std::nullopt;
  return *v == "release" ? Train::release : Train::latest;
}

Commands build_commands(const pc::Matches& root) {
  const pc::Matches& m = sub(root);
  const std::string& name = *root.subcommand_name();
  if (name == "auth") {
    const pc::Matches& s = sub(m);
    const std::string& n = *m.subcommand_name();
    if (n == "login") return Auth{AuthLoginArgs{required(s, "base_url")}};
    if (n == "list") return Auth{AuthListArgs{s.flag("json")}};
    if (n == "use") return Auth{AuthUseArgs{required(s, "name")}};
    if (n == "logout") return Auth{AuthLogoutArgs{text(s, "name"), s.flag("force")}};
    if (n == "verify") return Auth{AuthVerifyArgs{s.flag("json")}};
    unknown(n);
  }
  if (name == "list") {
    ListArgs a;
    a.sprint = text(m, "sprint");
    a.assignee = text(m, "assignee");
    a.issue_type = text(m, "issue_type");
    a.query = text(m, "query");
    a.top = number(m, "top");
    a.skip = number(m, "skip");
    a.all = m.flag("all");
    a.include_resolved = m.flag("include_resolved");
    a.group_by = m.value("group_by") == "none" ? ListGroupBy::none : ListGroupBy::project;
    a.custom_fields = m.flag("custom_fields");
    a.json = m.flag("json");
    return List{a};
  }
  if (name == "board") {
    const pc::Matches& s = sub(m);
    if (*m.subcommand_name() == "list") return Board{BoardListArgs{s.flag("json")}};
    unknown(*m.subcommand_name());
  }
  if (name == "sprint") return Sprint{family_value(commands::sprint::from_matches(m))};
  if (name == "issue") return Issue{family_value(commands::issue::from_matches(m))};
  if (name == "config") {
    const pc::Matches& s = sub(m);
    const std::string& n = *m.subcommand_name();
    if (n == "set") return Config{ConfigSetArgs{required(s, "key"), required(s, "value")}};
    if (n == "view") return Config{ConfigView{}};
    if (n == "show") return Config{ConfigShow{}};
    unknown(n);
  }
  if (name == "work") return Work{family_value(commands::work::from_matches(m))};
  if (name == "user") {
    const pc::Matches& s = sub(m);
    const std::string& n = *m.subcommand_name();
    if (n == "me") return User{UserMeArgs{s.flag("json")}};
    if (n == "list") return User{UserListArgs{text(s, "query"), number(s, "top").value_or(50), s.flag("json")}};
    if (n == "show") return User{UserShowArgs{required(s, "login"), s.flag("json")}};
    unknown(n);
  }
  if (name == "project") return Project{family_value(commands::project::from_matches(m))};
  if (name == "server") {
    const pc::Matches& s = sub(m);
    if (*m.subcommand_name() == "version") return Server{ServerVersionArgs{s.flag("json")}};
    unknown(*m.subcommand_name());
  }
  if (name == "article") return Article{family_value(commands::article::from_matches(m))};
  if (name == "open") return Open{OpenArgs{required(m, "issue_id"), m.flag("browser")}};
  if (name == "search") {
    auto words = m.values("query");
    if (words.empty()) throw BuildError{"the following required argument was not provided: query"};
    return Search{SearchArgs{std::move(words), number(m, "top"), m.flag("json")}};
  }
  if (name == "completions") {
    std::string s = required(m, "shell");
    for (Shell shell : {Shell::bash, Shell::elvish, Shell::fish, Shell::powershell, Shell::zsh})
      if (shell_name(shell) == s) return Completions{CompletionsArgs{shell}};
    throw BuildError{"the following required argument was not provided: shell"};
  }
  if (name == "version") {
    const std::string* n = m.subcommand_name();
    if (!n || (*n != "show" && *n != "check" && *n != "update")) return Version{std::nullopt};
    const pc::Matches& s = *m.subcommand();
    if (*n == "show") return Version{VersionShow{}};
    if (*n == "check") return Version{CheckArgs{text(s, "url"), train(s)}};
    return Version{UpdateArgs{text(s, "url"), train(s), s.flag("dry_run"), s.flag("force")}};
  }
  if (name == "mcp") {
    const pc::Matches& s = sub(m);
    const std::string& n = *m.subcommand_name();
    if (n == "serve")
      return Mcp{McpServeArgs{text(s, "bind_addr"), text(s, "public_base_url"), text(s, "database_url")}};
    if (n == "stdio") return Mcp{McpStdioArgs{text(s, "base_url")}};
    unknown(n);
  }
  unknown(name);
}

}  // namespace

std::string_view shell_name(Shell shell) {
  switch (shell) {
    case Shell::bash: return "bash";
    case Shell::elvish: return "elvish";
    case Shell::fish: return "fish";
    case Shell::powershell: return "powershell";
    case Shell::zsh: return "zsh";
  }
  return "bash";
}

std::string_view train_name(Train t) { return t == Train::release ? "release" : "latest"; }

Command vorn_command() {
  Command root("vorn", "Command-line interface for YouTrack");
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
  root.arg(Arg::flag("dry_run", "dry-run", "Show what a mutation would do without actually sending it").make_global());
  root.arg(Arg::count("verbose", "verbose",
                      std::string("Verbosity: -v = info, -vv = debug, -vvv = trace. `") + log_filter_variable +
                          "` overrides this")
               .short_flag('v')
               .make_global());

  root.subcommand(auth_command());
  root.subcommand(list_command());
  Command board("board", "Manage agile boards");
  board.subcommand(with(Command("list", "List agile boards"), {json_flag("Emit JSON instead of a table")}));
  root.subcommand(std::move(board));
  root.subcommand(family("sprint", "Manage sprints", commands::sprint::add_subcommands));
  root.subcommand(family("issue", "Inspect and modify issues", commands::issue::add_subcommands));
  Command config("config", "Manage CLI configuration");
  config.subcommand(with(Command("set", "Set a config value (key: url, token, sprint, board)"),
                         {Arg::positional("key", "KEY", "").make_required(),
                          Arg::positional("value", "VALUE", "").make_required()}));
  config.subcommand(Command("view", "Print raw config (token visible)"));
  config.subcommand(Command("show", "Print config with the token masked"));
  root.subcommand(std::move(config));
  root.subcommand(family("work", "Manage work items", commands::work::add_subcommands));
  Command user("user", "Look up YouTrack users");
  user.subcommand(with(Command("me", "Print the user the active token authenticates as"),
                       {json_flag("Emit JSON instead of a one-line summary")}));
  user.subcommand(with(Command("list", "List YouTrack users (by query)"),
                       {Arg::option("query", "query", "QUERY",
                                    "Optional case-insensitive substring filter on login or full name"),
                        u32_option("top", "top", "TOP", "Maximum number of users to return").default_to("50"),
                        json_flag("Emit JSON instead of a table")}));
  user.subcommand(with(Command("show", "Show a single user by login"),
                       {Arg::positional("login", "LOGIN", "").make_required(),
                        json_flag("Emit JSON instead of a key-value listing")}));
  root.subcommand(std::move(user));
  root.subcommand(family("project", "Inspect YouTrack projects", commands::project::add_subcommands));
  Command server("server", "Inspect the YouTrack server itself");
  server.subcommand(with(Command("version", "Show the YouTrack server version and build of the active instance"),
                         {json_flag("Emit JSON instead of a one-line summary")}));
  root.subcommand(std::move(server));
  root.subcommand(family("article", "Manage YouTrack Knowledge Base articles (pull / edit / push as Markdown)",
                         commands::article::add_subcommands));
  root.subcommand(with(Command("open", "Print (or open in a browser) the YouTrack URL for an issue"),
                       {Arg::positional("issue_id", "ISSUE_ID", "").make_required(),
                        Arg::flag("browser", "browser",
                                  "Launch the platform's default browser instead of just printing the URL")}));
  root.subcommand(with(Command("search", "Free-text issue search (shorthand for `list --query`)"),
                       {Arg::positional("query", "QUERY", "Free-text search; joined with spaces if multiple words")
                            .make_required()
                            .many(),
                        u32_option("top", "top", "TOP", "Maximum number of issues to return"),
                        json_flag("Emit JSON instead of a table")}));
  root.subcommand(with(Command("completions", "Print shell completions for the given shell"),
                       {Arg::positional("shell", "SHELL", "Shell to generate completions for")
                            .make_required()
                            .values({{"bash", ""}, {"elvish", ""}, {"fish", ""}, {"powershell", ""}, {"zsh", ""}})}));
  root.subcommand(version_command());
  root.subcommand(mcp_command());

  // Every command with subcommands requires one, except `version`.
  for (auto& c : root.subcommands)
    if (!c.subcommands.empty() && c.name != "version") c.require_subcommand();
  root.require_subcommand();
  root.version = std::string(build::banner);
  return root;
}

std::expected<Cli, std::string> build_cli(const pc::Matches& m) {
  try {
    Cli cli{
        .config = m.value("config").transform([](const std::string& p) { return std::filesystem::path(p); }),
        .instance = m.value("instance"),
        .quiet = m.flag("quiet"),
        .dry_run = m.flag("dry_run"),
        .verbose = m.count("verbose"),
        .command = build_commands(m),
    };
    return cli;
  } catch (const BuildError& e) {
    return std::unexpected(e.message);
  }
}

}  // namespace vorn::cli
