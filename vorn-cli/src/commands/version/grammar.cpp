// The grammar of `vorn version` and the reading of its parse result.
#include "commands/grammar.hpp"
#include "commands/version/version.hpp"

namespace vorn::commands::version {

namespace pc = platform::cli;
using pc::Arg;
using pc::Command;

namespace {

// The release trains, explained alike in `check` and `update`.
constexpr const char* trains_about =
    R"(A `vorn` binary tracks one of two release trains, baked in at build time:

  release  Tagged `v<semver>` releases. Pick this to run a service on published releases.
  latest   A moving build republished on every `main` push. Its version number only
           changes at release bumps, so builds are told apart by their checksum, not
           their semver.

`--train release` is the documented way to move to tagged releases; `--train` overrides
the baked train for a single invocation only.)";

std::string long_about(const char* first, const char* last) {
  return std::string(first) + "\n\n" + trains_about + "\n\n" + last;
}

constexpr const char* check_long_about_first = "Query the Generic Package registry for whether a newer build is available.";
constexpr const char* check_long_about_last =
    "On the release train this compares the running version against the highest published release. On the latest train it compares the published `latest` checksum against the running binary, because the version number alone cannot reveal a new `main` build.";

constexpr const char* update_long_about_first = "Replace the running binary with the latest build on its train.";
constexpr const char* update_long_about_last =
    "On the release train this installs the highest published release and short-circuits when it is not newer than the running binary. On the latest train it installs the current `latest` build unconditionally.";

Arg train_option(const char* help) {
  return Arg::option("train", "train", "TRAIN", help)
      .values({{"release", "Tagged `v<semver>` releases; updates to the highest published release"},
               {"latest", "The moving `latest` build published on every `main` push"}});
}

std::optional<Train> train(const pc::Matches& m) {
  auto v = m.value("train");
  if (!v) return std::nullopt;
  return *v == "release" ? Train::release : Train::latest;
}

}  // namespace

void add_subcommands(Command& c) {
  c.subcommand(Command("show", "Print the version banner (default when no subcommand is given)"));
  Command check = with(Command("check", "Query the Generic Package registry for whether a newer build is available"),
                       {Arg::option("url", "url", "URL",
                                    "Override the package base URL baked at build time via `VORNKIT_UPDATE_URL`"),
                        train_option("Override which release train to check; defaults to the train this binary was "
                                     "built on")});
  check.long_about = long_about(check_long_about_first, check_long_about_last);
  c.subcommand(std::move(check));
  Command update = with(
      Command("update", "Replace the running binary with the latest build on its train"),
      {Arg::option("url", "url", "URL", "Override the package base URL baked at build time via `VORNKIT_UPDATE_URL`"),
       train_option("Override which release train to pull from; defaults to the train this binary was built on"),
       Arg::flag("dry_run", "dry-run", "Print what would happen without downloading or replacing"),
       Arg::flag("force", "force", "Download and replace even when the remote build is not newer than the running binary")});
  update.long_about = long_about(update_long_about_first, update_long_about_last);
  c.subcommand(std::move(update));
}

std::expected<std::optional<VersionCommands>, std::string> from_matches(const pc::Matches& m) {
  const std::string* n = m.subcommand_name();
  if (!n || (*n != "show" && *n != "check" && *n != "update")) return std::nullopt;
  const pc::Matches& s = *m.subcommand();
  if (*n == "show") return VersionShow{};
  if (*n == "check") return CheckArgs{text(s, "url"), train(s)};
  return UpdateArgs{text(s, "url"), train(s), s.flag("dry_run"), s.flag("force")};
}

}  // namespace vorn::commands::version
