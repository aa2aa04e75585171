// `vorn version check`: whether the registry holds a newer build on the train.
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "build_info.hpp"
#include "commands/version/registry.hpp"
#include "commands/version/version.hpp"
#include "platform/error.hpp"
#include "platform/log/log.hpp"
#include "platform/os/digest.hpp"
#include "platform/os/files.hpp"
#include "platform/os/os.hpp"
#include "platform/text.hpp"
#include "presentation.hpp"
#include "tallow/errors.hpp"

namespace vorn::commands::version::check {

namespace {

// This is the log target for the debug messages below.
constexpr std::string_view kTarget = "vorn::commands::version::check";

// The registry being out of reach is news, not a failure of the command.
void could_not_check() {
  // It is called only from catch handlers, so the joined chain describes the exception being
  // handled. The command then ends normally instead of failing.
  presentation::print_line(fmt::format("Could not check for updates from the package registry: {}",
                                       fmt::join(platform::current_error_chain(), ": ")));
}

void check_release(const std::string& base) {
  const auto running = SemVer::parse(build::version);
  // An unparseable running version is a real error and is thrown, unlike a registry that cannot be
  // reached.
  if (!running) throw std::runtime_error(fmt::format("running version {} is not valid semver", build::version));
  std::optional<SemVer> latest;
  // Only the fetch sits inside the try. A registry failure prints the notice and returns, while
  // errors from describe_release would still propagate.
  try {
    latest = fetch_latest_version(base);
  } catch (const std::exception&) {
    could_not_check();
    return;
  }
  presentation::print_line(describe_release(*running, latest));
}

void check_latest(const std::string& base) {
  std::optional<std::string> published;
  try {
    // The latest train compares checksums, not versions: it fetches the sidecar for this build's
    // asset name under the resolved base.
    published = fetch_sidecar_digest(build_download_url(base, build::asset_name));
  } catch (const std::exception&) {
    could_not_check();
    return;
  }
  presentation::print_line(describe_latest(build::commit, running_digest(), published));
}

}  // namespace

std::string describe_release(const SemVer& running, const std::optional<SemVer>& latest) {
  // Only a strictly newer version is announced. Running 1.3.0 against a latest of 1.2.0, or a
  // latest of nullopt, reports up to date.
  if (latest && *latest > running)
    return fmt::format("New version available on the release train: {} (running: {})\nRun `vorn version update` to install.",
                       latest->to_string(), running.to_string());
  return fmt::format("Up to date (release train, running: {}).", running.to_string());
}

std::string describe_latest(std::string_view commit, const std::optional<std::string>& running_digest,
                            const std::optional<std::string>& published_digest) {
  // Equal digests mean up to date. A missing published digest is checked before a missing running
  // one, so when both are absent the sidecar message wins.
  if (running_digest && published_digest) {
    if (*running_digest == *published_digest) return fmt::format("Up to date (latest train, build {}).", commit);
    return fmt::format("New build available on the latest train (running {}).\nRun `vorn version update` to install.",
                       commit);
  }
  if (!published_digest)
    return fmt::format("Could not determine freshness on the latest train (running {}): the published `latest` build "
                       "has no checksum sidecar to compare against.",
                       commit);
  return fmt::format("Could not determine freshness on the latest train (running {}): the running binary could not "
                     "be read to hash it.",
                     commit);
}

std::optional<std::string> fetch_sidecar_digest(const std::string& file_url) {
  // The sidecar sits at the file URL plus ".sha256".
  const std::string sidecar = fmt::format("{}.sha256", file_url);
  const registry::Response response = registry::get(sidecar);
  // Any status outside 200 to 299 is logged at debug level and returns nullopt, which
  // describe_latest reports as a missing sidecar. Exceptions from registry::get are not caught
  // here and reach check_latest.
  if (response.status < 200 || response.status > 299) {
    platform::log::debug(kTarget, fmt::format("no checksum sidecar at {} (HTTP {})", sidecar,
                                              tallow::status_text(response.status)));
    return std::nullopt;
  }
  // The body is turned into UTF-8 lossily before parsing, so stray bytes do not stop the parse.
  // Whatever the parser returns is passed back unchanged.
  return update::parse_sha256_sidecar(platform::text::lossy_utf8(response.body));
}

// Each failure is logged at debug level and becomes nullopt, so describe_latest can explain it
// instead of the command failing.
std::optional<std::string> running_digest() {
  std::string path;
  try {
    path = platform::os::current_executable().string();
  } catch (const std::exception& e) {
    platform::log::debug(kTarget, fmt::format("cannot locate the running binary: {}", e.what()));
    return std::nullopt;
  }
  auto bytes = platform::os::read_regular_file(path);
  if (!bytes) {
    platform::log::debug(kTarget, fmt::format("cannot read {}: {}", path, bytes.error()));
    return std::nullopt;
  }
  // The whole executable is read into memory and hashed in one pass.
  return platform::os::sha256_hex(*bytes);
}

void run(const CheckArgs& args) {
  const std::string base = resolve_base(args.url);
  // An explicit --train overrides the build's own train. The release train compares versions; any
  // other train compares digests.
  if (resolve_train(args.train, build::train) == Train::release)
    check_release(base);
  else
    check_latest(base);
}

}  // namespace vorn::commands::version::check
