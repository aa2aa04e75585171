// `vorn version update`: the train's build downloaded, checked against its
// published SHA-256, swapped in for the running executable and smoke-tested;
// a new build that fails its smoke test is swapped out again.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "build_info.hpp"
#include "commands/version/registry.hpp"
#include "commands/version/version.hpp"
#include "platform/error.hpp"
#include "platform/log/log.hpp"
#include "platform/os/files.hpp"
#include "platform/os/digest.hpp"
#include "platform/os/os.hpp"
#include "platform/text.hpp"
#include "presentation.hpp"
#include "tallow/errors.hpp"

namespace vorn::commands::version::update {

namespace fs = std::filesystem;

namespace {

// Keeps probe names distinct within one process even when the clock gives the same nanosecond
// twice.
std::atomic<std::uint64_t> probe_counter{0};

std::string shown(const fs::path& path) { return platform::text::lossy_utf8(path.string()); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns the first whitespace-delimited word, or empty for blank text. It is used to take a
// version from a banner and a digest from a sidecar line.
std::string_view first_word(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && is_space(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && !is_space(text[end])) ++end;
  return text.substr(start, end - start);
}

// Proves that the executable's directory is writable by creating a uniquely named probe with
// create_new_file and removing it again. A false result is treated as a name already taken, so up
// to three names are tried before the final file_exists error. permission_denied becomes a message
// with advice, and any other system_error is rethrown under a "probe write access" context.
void check_writable(const fs::path& dir) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before the epoch counts as zero, so the name never holds a negative number.
    const auto nanos = now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    const fs::path probe = dir / fmt::format(".vorn-update-probe-{}-{}-{}", ::getpid(), nanos, probe_counter++);
    try {
      if (platform::os::create_new_file(probe.string(), "")) {
        std::error_code ignored;
        fs::remove(probe, ignored);
        return;
      }
    } catch (const std::system_error& e) {
      if (e.code() == std::errc::permission_denied)
        throw std::runtime_error(fmt::format(
            "permission denied: cannot write to {}. Re-run from an Administrator prompt, or move the binary to a "
            "directory you own (e.g. `%USERPROFILE%\\bin\\vorn.exe`).",
            shown(dir)));
      // The bare throw inside the lambda rethrows the caught system_error wrapped in the context.
      platform::with_context(fmt::format("probe write access for {}", shown(dir)), [&] { throw; });
    }
  }
  platform::with_context(fmt::format("probe write access for {}", shown(dir)), [] {
    throw std::system_error(std::make_error_code(std::errc::file_exists));
  });
}

// The download URL, or none when the running release is already current.
std::optional<std::string> choose_url(const std::string& base, Train train, bool force) {
  // The latest train always downloads the moving build without any version comparison, so --force
  // makes no difference there.
  if (train == Train::latest) return build_download_url(base, build::asset_name);
  const auto latest = platform::with_context(fmt::format("resolve latest release from {}", base),
                                             [&] { return fetch_latest_version(base); });
  if (!latest)
    throw std::runtime_error(fmt::format("no published `v<semver>` release found at {} for the release train", base));
  // Unless forced, the release train stops when the newest release is not above the running one:
  // running 1.4.0 with a newest 1.4.0 prints "Already up to date", while a newest 1.5.0 gives
  // base/v1.5.0/asset. If the running version does not parse, the newest release is installed.
  if (!force) {
    const auto running = parse_published_version(build::version);
    if (running && *latest <= *running) {
      presentation::print_line(fmt::format(
          "Already up to date (running: {}). Pass `--force` to reinstall anyway.", build::version));
      return std::nullopt;
    }
  }
  return build_release_url(base, *latest, build::asset_name);
}

std::string download(const std::string& url) {
  // A whole build gets the ten-minute budget; an HTTP error is raised under the "download url"
  // context, and the body is moved out.
  registry::Response response = registry::get(url, registry::kBuildDownload);
  platform::with_context(fmt::format("download {}", url), [&] { registry::require_success(response); });
  return std::move(response.body);
}

void verify_checksum(const std::string& url, std::string_view bytes) {
  const std::string sidecar = fmt::format("{}.sha256", url);
  // The sidecar is the build URL plus ".sha256", fetched with the short time limit. Only 2xx
  // counts, so even a 3xx without a Location is rejected.
  const registry::Response response = registry::get(sidecar);
  if (response.status < 200 || response.status > 299)
    throw std::runtime_error(
        fmt::format("no checksum sidecar at {} (HTTP {})", sidecar, tallow::status_text(response.status)));
  const std::string text = platform::text::lossy_utf8(response.body);
  const auto expected = parse_sha256_sidecar(text);
  if (!expected)
    throw std::runtime_error(fmt::format("sidecar at {} did not contain a SHA-256 digest: {}", sidecar,
                                         platform::text::trim(text)));
  const std::string actual = platform::os::sha256_hex(bytes);
  // The expected digest comes lowercased from first_hex_64, and the comparison with the computed
  // digest is exact.
  if (actual != *expected)
    throw std::runtime_error(fmt::format(
        "checksum mismatch: expected {} (from {}), got {}. Refusing to install. Re-run `vorn version update` later, "
        "or fetch the binary manually.",
        *expected, sidecar, actual));
  platform::log::debug("vorn::commands::version::update", fmt::format("checksum verified: {}", actual));
}

// Beside the executable, with its extension (if any) replaced.
fs::path sibling(const fs::path& exe, const char* extension) {
  fs::path p = exe;
  // For example, "vorn.exe" with ".new" gives "vorn.new", and "vorn" gives "vorn.new".
  p.replace_extension(extension);
  return p;
}

// A stale staging file is removed first, then the bytes go into a newly created file. It takes the
// executable's permission bits masked to fs::perms::all, so read, write and execute bits carry
// over.
void write_staging(const fs::path& staging, std::string_view bytes, const fs::path& exe) {
  platform::with_context(fmt::format("write {}", shown(staging)), [&] {
    std::error_code ignored;
    fs::remove(staging, ignored);
    // Never written through whatever may have appeared at the name meanwhile.
    if (!platform::os::create_new_file(staging.string(), bytes))
      throw std::system_error(std::make_error_code(std::errc::file_exists));
    // The new build runs as the old one did; set-id bits are not carried.
    fs::permissions(staging, fs::status(exe).permissions() & fs::perms::all);
  });
}

std::string exit_text(const platform::os::CapturedRun& run) {
  // A process that did not exit normally reports the signal number held in code.
  if (!run.exited) return fmt::format("signal: {}", run.code);
  const auto code = static_cast<std::uint32_t>(run.code);
  // Codes with the high bit set are shown in hex, e.g. 0xc0000005, and all others in decimal.
  if (code & 0x80000000u) return fmt::format("exit code: {:#x}", code);
  return fmt::format("exit code: {}", run.code);
}

// The smoke test runs the installed file with --version. A signal or a nonzero exit fails with the
// trimmed stderr, and empty stdout fails too; otherwise the trimmed stdout, the new banner, is
// returned.
std::string verify_installed_binary(const fs::path& exe) {
  const auto run = platform::with_context(fmt::format("spawn {} --version", shown(exe)),
                                          [&] { return platform::os::run_captured(exe, {"--version"}); });
  if (!run.exited || run.code != 0) {
    std::string err(platform::text::trim(platform::text::lossy_utf8(run.err)));
    throw std::runtime_error(
        fmt::format("{} --version exited with {}: {}", shown(exe), exit_text(run), err.empty() ? "no stderr" : err));
  }
  std::string out(platform::text::trim(platform::text::lossy_utf8(run.out)));
  if (out.empty())
    throw std::runtime_error(fmt::format("{} --version produced no output (expected the version banner)", shown(exe)));
  return out;
}

}  // namespace

std::optional<std::string> first_hex_64(std::string_view candidate) {
  const std::string word = platform::text::ascii_lower(first_word(candidate));
  // The first word, lowercased, must be exactly 64 hex digits, so "ABCD…" (64 digits) followed by
  // a file name passes as lowercase, and a 63-digit word fails.
  if (word.size() != 64) return std::nullopt;
  for (char c : word)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return word;
}

// Two layouts are tried. First comes the text after the last '=', as in "SHA256 (file) = <hex>".
// Then each line's first word, as in "<hex>  file", with CRLF endings handled. Empty text gives
// none.
std::optional<std::string> parse_sha256_sidecar(std::string_view text) {
  if (auto eq = text.rfind('='); eq != std::string_view::npos)
    if (auto digest = first_hex_64(platform::text::trim(text.substr(eq + 1)))) return digest;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto digest = first_hex_64(platform::text::trim(line))) return digest;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::string format_update_result(const fs::path& path, std::string_view old_banner, std::string_view new_banner) {
  const std::string_view old_word = first_word(old_banner), new_word = first_word(new_banner);
  // Differing versions give one line: banners "1.4.0 (abc)" and "1.5.0 (def)" yield "Updated
  // <path> 1.4.0 -> 1.5.0". Equal first words, as with a rebuilt latest build, show both full
  // banners instead.
  if (!old_word.empty() && !new_word.empty() && old_word != new_word)
    return fmt::format("Updated {} {} -> {}", shown(path), old_word, new_word);
  return fmt::format("Updated {}\n  from: {}\n  to:   {}", shown(path), old_banner, new_banner);
}

void run(const UpdateArgs& args) {
  const std::string base = resolve_base(args.url);
  const Train train = resolve_train(args.train, build::train);
  const fs::path exe = platform::with_context("locate current binary", [] { return platform::os::current_executable(); });
  const fs::path dir = exe.parent_path();
  if (dir.empty()) throw std::runtime_error(fmt::format("current binary {} has no parent dir", shown(exe)));
  // Writability is checked before any network access, so an install that could not be replaced
  // fails before downloading.
  check_writable(dir);

  const auto url = choose_url(base, train, args.force);
  if (!url) return;
  // Refused before anything is fetched, a dry run included.
  registry::require_allowed(*url);
  presentation::print_line(fmt::format("Downloading {}", *url));
  // A dry run ends once the URL has been resolved, allowed and printed, so nothing is downloaded
  // or written.
  if (args.dry_run) {
    presentation::print_line("(dry-run) would download and replace the running binary");
    return;
  }
  const std::string bytes = download(*url);
  presentation::print_line("Verifying checksum");
  verify_checksum(*url, bytes);

  // Staging and backup sit in the directory that check_writable has just proved writable.
  const fs::path staging = sibling(exe, ".new");
  const fs::path backup = sibling(exe, ".old");
  write_staging(staging, bytes, exe);
  platform::with_context(fmt::format("swap {} into place at {}", shown(staging), shown(exe)),
                         [&] { platform::os::swap_in(staging, exe, backup); });
  std::error_code ignored;
  // Removes a staging file that swap_in may have left behind; errors here are ignored.
  fs::remove(staging, ignored);

  std::string installed;
  try {
    installed = verify_installed_binary(exe);
  } catch (const std::exception&) {
    // A build that cannot even print its banner must not stay installed.
    std::error_code restore;
    // The backup is renamed back over the executable. Its error goes into restore and into the
    // message instead of being thrown, and the smoke-test failure stays nested under the
    // ContextError.
    fs::rename(backup, exe, restore);
    std::throw_with_nested(platform::ContextError(
        restore ? fmt::format("swap succeeded but smoke test of the new binary at {} failed, and putting the previous "
                              "binary back from {} failed too ({})",
                              shown(exe), shown(backup), restore.message())
                : fmt::format("swap succeeded but smoke test of the new binary at {} failed; the previous binary was "
                              "put back",
                              shown(exe))));
  }
  fs::remove(backup, ignored);  // the running image's file; Windows keeps it until it exits

  std::string_view text = installed;
  // The child prints "vorn <banner>" as show() does, while build::banner lacks the prefix, so it
  // is dropped before the two banners are compared.
  if (text.starts_with("vorn ")) text.remove_prefix(5);
  presentation::print_line(format_update_result(exe, build::banner, text));
}

}  // namespace vorn::commands::version::update
