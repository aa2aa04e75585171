// The `version` family: the banner, the update check and the self-update.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/version/semver.hpp"
#include "platform/cli/command.hpp"
#include "platform/cli/parser.hpp"

namespace vorn::commands::version {

enum class Train { release, latest };
struct VersionShow {};
struct CheckArgs { std::optional<std::string> url; std::optional<Train> train; };
struct UpdateArgs { std::optional<std::string> url; std::optional<Train> train; bool dry_run = false; bool force = false; };
using VersionCommands = std::variant<VersionShow, CheckArgs, UpdateArgs>;

// Adds the family's subcommands to `vorn version`.
void add_subcommands(platform::cli::Command& command);

// Builds the chosen subcommand from the parse result of `version`; none
// when it was given without one.
std::expected<std::optional<VersionCommands>, std::string> from_matches(const platform::cli::Matches& matches);

// Needs no configuration; the parameters keep the shape every family shares.
void run(const std::optional<VersionCommands>& command, const std::optional<std::filesystem::path>& config,
         const std::optional<std::string>& instance);

std::string_view train_name(Train train);

// One element of the registry's package list.
struct PackageEntry {
  std::string name;
  std::string version;
};

void show();

// The --url value trimmed, else the baked base URL.
std::string resolve_base(const std::optional<std::string>& url);
// The --train value, else the baked train ("release" or the latest train).
Train resolve_train(std::optional<Train> train, std::string_view baked);

// "<origin>/api/v1/packages/<owner>?type=generic&q=<name>" of a base of the
// form <origin>/api/packages/<owner>/generic/<name>, or why it is not one.
std::expected<std::string, std::string> build_version_list_url(std::string_view base);
// The last segment of the base, trailing '/' removed.
std::string base_package_name(std::string_view base);
std::string build_release_url(std::string_view base, const SemVer& version, std::string_view asset);
std::string build_download_url(std::string_view base, std::string_view asset);

// One leading 'v' dropped, then the rest as a semantic version.
std::optional<SemVer> parse_published_version(std::string_view text);
// The greatest parsable version among the entries of that package (all
// entries without a name); the later entry wins a tie.
std::optional<SemVer> max_published_version(const std::vector<PackageEntry>& entries,
                                            const std::optional<std::string>& name);
// The highest version the registry lists for the base's package.
std::optional<SemVer> fetch_latest_version(std::string_view base);

namespace check {
void run(const CheckArgs& args);
std::string describe_release(const SemVer& running, const std::optional<SemVer>& latest);
std::string describe_latest(std::string_view commit, const std::optional<std::string>& running_digest,
                            const std::optional<std::string>& published_digest);
// The digest in the sidecar of the file at url; none without a usable one.
std::optional<std::string> fetch_sidecar_digest(const std::string& file_url);
std::optional<std::string> running_digest();
}  // namespace check

namespace update {
void run(const UpdateArgs& args);
std::optional<std::string> parse_sha256_sidecar(std::string_view text);
std::optional<std::string> first_hex_64(std::string_view candidate);
std::string format_update_result(const std::filesystem::path& path, std::string_view old_banner,
                                 std::string_view new_banner);
}  // namespace update

}  // namespace vorn::commands::version
