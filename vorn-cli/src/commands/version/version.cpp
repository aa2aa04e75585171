// The handler of `vorn version`, the banner and the registry lookups that
// `check` and `update` share.
#include "commands/version/version.hpp"

#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>

#include "build_info.hpp"
#include "commands/grammar.hpp"
#include "commands/version/registry.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "presentation.hpp"
#include "runtime.hpp"
#include "tallow/json/record.hpp"

// Lets tallow::json decode a PackageEntry from an object in which both "name" and "version" are
// required.
template <>
struct tallow::json::Descriptor<vorn::commands::version::PackageEntry> {
  using R = vorn::commands::version::PackageEntry;
  static constexpr std::string_view expecting = "struct PackageEntry";
  static constexpr auto fields = std::tuple{
      field<&R::name>("name", required, always),
      field<&R::version>("version", required, always),
  };
};

namespace vorn::commands::version {

namespace {

std::string_view without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

// Any train that is not release is named "latest".
std::string_view train_name(Train t) { return t == Train::release ? "release" : "latest"; }

void show() {
  presentation::print_line(fmt::format("vorn {}", build::banner));
  presentation::say("Check for a new version with `vorn version check`");
}

std::string resolve_base(const std::optional<std::string>& url) {
  if (url) {
    std::string trimmed(platform::text::trim(*url));
    // A --url that is empty or only whitespace falls back to the baked URL.
    if (!trimmed.empty()) return trimmed;
  }
  return std::string(build::update_url);
}

Train resolve_train(std::optional<Train> train, std::string_view baked) {
  if (train) return *train;
  // Any baked string other than exactly "release" selects the latest train.
  return baked == "release" ? Train::release : Train::latest;
}

std::expected<std::string, std::string> build_version_list_url(std::string_view base) {
  const std::string_view trimmed = without_trailing_slashes(base);
  constexpr std::string_view marker = "/api/packages/";
  const std::size_t at = trimmed.find(marker);
  if (at == std::string_view::npos)
    return std::unexpected(fmt::format("update base {} is not a Generic Package URL (missing /api/packages/)", base));
  const std::string_view origin = trimmed.substr(0, at);
  std::vector<std::string_view> segments;
  for (std::string_view rest = trimmed.substr(at + marker.size());;) {
    const std::size_t slash = rest.find('/');
    segments.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (segments.size() != 3 || segments[0].empty() || segments[1] != "generic" || segments[2].empty())
    return std::unexpected(fmt::format(
        "update base {} is not of the form https://<host>/api/packages/<owner>/generic/<name>", base));
  return fmt::format("{}/api/v1/packages/{}?type=generic&q={}", origin, segments[0], segments[2]);
}

// The result must equal an entry's name exactly for max_published_version to keep it.
std::string base_package_name(std::string_view base) {
  const std::string_view trimmed = without_trailing_slashes(base);
  const std::size_t slash = trimmed.rfind('/');
  return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::string build_release_url(std::string_view base, const SemVer& version, std::string_view asset) {
  return fmt::format("{}/v{}/{}", without_trailing_slashes(base), version.to_string(), asset);
}

std::string build_download_url(std::string_view base, std::string_view asset) {
  return fmt::format("{}/latest/{}", without_trailing_slashes(base), asset);
}

std::optional<SemVer> parse_published_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  return SemVer::parse(text);
}

std::optional<SemVer> max_published_version(const std::vector<PackageEntry>& entries,
                                            const std::optional<std::string>& name) {
  std::optional<SemVer> best;
  for (const auto& entry : entries) {
    if (name && entry.name != *name) continue;
    auto v = parse_published_version(entry.version);
    // Entries that do not parse are skipped, and >= lets a later equal version replace an earlier
    // one. Versions "v1.2.0", "latest" and "1.10.0" give 1.10.0.
    if (v && (!best || *v >= *best)) best = std::move(v);
  }
  return best;
}

std::optional<SemVer> fetch_latest_version(std::string_view base) {
  auto list_url = build_version_list_url(base);
  if (!list_url) throw std::runtime_error(list_url.error());
  // The list is fetched with the short time limit; an HTTP error is raised under the "version
  // list" context.
  const registry::Response response = registry::get(*list_url);
  platform::with_context(fmt::format("version list {}", *list_url), [&] { registry::require_success(response); });
  auto entries = tallow::json::decode<std::vector<PackageEntry>>(response.body);
  if (!entries) {
    // A decode failure is thrown under two contexts, "parse version list" outermost.
    platform::with_context(fmt::format("parse version list from {}", *list_url), [&] {
      platform::with_context("error decoding response body",
                             [&] { throw std::runtime_error(entries.error().message); });
    });
  }
  // Entries are filtered again to the base's exact package name; none comes back when no entry
  // with that name parses.
  return max_published_version(*entries, base_package_name(base));
}

void run(const std::optional<VersionCommands>& command, const std::optional<std::filesystem::path>&,
         const std::optional<std::string>&) {
  // With no subcommand the banner is shown, the same as `version show`.
  if (!command) {
    show();
  } else {
    std::visit(overloaded{
                   [](const VersionShow&) { show(); },
                   [](const CheckArgs& a) { check::run(a); },
                   [](const UpdateArgs& a) { update::run(a); },
               },
               *command);
  }
  // stdout is flushed after every branch, show included.
  std::fflush(stdout);
}

}  // namespace vorn::commands::version
