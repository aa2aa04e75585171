// `vorn version` as the real binary against a fake package registry (the
// fake YouTrack's routes): the banner, the release lookup on both trains
// and the self-update, always run on a copy of the binary.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_youtrack.hpp"
#include "process.hpp"

namespace VORN_UNITY_ID {

namespace fs = std::filesystem;
using vorn::testing::FakeYouTrack;
using vorn::testing::Json;
using vorn::testing::ProcessResult;
using vorn::testing::Response;
using vorn::testing::run_process;
using vorn::testing::sent;

// Package path under the registry base; every --url given in these tests is the fake's base URL
// plus this path.
constexpr const char* kPackage = "/api/packages/ostrander/generic/vornkit";
// Asset name appended to the release or latest path in every download and sidecar URL.
constexpr const char* kAsset = "vorn-windows-x86_64.exe";

// New builds: one that prints its banner, one that fails its smoke test.
constexpr const char* kNewBuild = "#!/bin/sh\necho \"vorn 0.14.0 (0123456789ab, built 2026-01-01T00:00:00Z)\"\n";
// Digest that the mismatch case shows the binary computing for kNewBuild.
constexpr const char* kNewBuildSha = "37c2d437b42bd047ce342c071f1cf2c92ae8ccccd469a16b9314a65f5c22c1c4";
constexpr const char* kBadBuild = "#!/bin/sh\necho \"broken build\" >&2\nexit 3\n";
// Digest served as kBadBuild's sidecar so the bad build passes verification and reaches the smoke
// test.
constexpr const char* kBadBuildSha = "5adfeede8d5d167de080f8dabc13b412b1a7d758da245a05ffc5ed116171b1c8";

// Upper-cases letters one byte at a time, casting through unsigned char so bytes above 127 are
// valid input to toupper.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The version and banner this build was made with.
const std::string& banner() {
  // Computed once by running the binary under test with --version; the static keeps later calls
  // from starting it again.
  static const std::string b = [] {
    auto r = run_process(VORN_BINARY, {.args = {"--version"}});
    // Drops the 5-character "vorn " prefix and the trailing newline, so "vorn 1.2.3 (...)\n" gives
    // "1.2.3 (...)".
    return r.out.substr(5, r.out.size() - 6);  // "vorn " ... "\n"
  }();
  return b;
}
// Text up to the banner's first space, e.g. "1.2.3" from "1.2.3 (abc, built ...)".
std::string running_version() { return banner().substr(0, banner().find(' ')); }

// Wraps the fake server as a package registry: one version list route plus file routes, each with
// a .sha256 sidecar.
struct Registry {
  FakeYouTrack http;
  std::string base() const { return http.base_url() + kPackage; }
  std::string path(const std::string& rest) const { return std::string(kPackage) + rest; }
  // Each call replaces the list answer; the route is the path only, while the recorded request
  // also carries ?type=generic&q=vornkit.
  void list(std::vector<Json> entries) {
    http.on("GET", "/api/v1/packages/ostrander", Response::json(Json(std::move(entries))));
  }
  // Serves the bytes as octet-stream and the sidecar text at the same path with .sha256 appended.
  void file(const std::string& rest, std::string bytes, std::string sidecar) {
    http.on("GET", path(rest), Response::text(std::move(bytes), "application/octet-stream"));
    http.on("GET", path(rest) + ".sha256", Response::text(std::move(sidecar)));
  }
};

// The name parameter lets a row add an entry for another package, which the lookup must ignore.
Json entry(const std::string& version, const std::string& name = "vornkit") {
  return {{"id", 7}, {"name", name}, {"version", version}, {"type", "generic"}};
}

// A copy of the binary in a directory of its own, the only one an update may touch.
struct Installed {
  vorn::testing::TempDir dir;
  std::string exe = dir.file("vorn");
  // Stat of the copy taken right after install, the reference for untouched().
  struct stat before {};

  Installed() {
    fs::copy_file(VORN_BINARY, exe);
    // The mode an update must keep; the update test compares against this same set of bits.
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    ::stat(exe.c_str(), &before);
  }
  ProcessResult run(std::vector<std::string> args) const {
    // Runs the copy rather than VORN_BINARY, so an update can only replace this file.
    return run_process(exe, {.args = std::move(args), .env = {{"VORNKIT_CONFIG", std::nullopt}}});
  }
  // The very file that was installed: the same inode, never written.
  bool untouched() const {
    struct stat now {};
    // Same inode, size and modification time to the nanosecond means the file was neither
    // rewritten nor swapped for another; a failed stat counts as touched.
    return ::stat(exe.c_str(), &now) == 0 && now.st_ino == before.st_ino && now.st_size == before.st_size &&
           now.st_mtim.tv_sec == before.st_mtim.tv_sec && now.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
  }
  // Sorted names in the install directory, used to show that no extra file was left beside the
  // binary.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string content() const {
    std::ifstream in(exe, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
};

// Runs the built binary itself, for cases that never replace anything.
ProcessResult vorn(std::vector<std::string> args) { return run_process(VORN_BINARY, {.args = std::move(args)}); }

// ---------------------------------------------------------------- show

TEST(VersionShow, BannerAndHint) {
  const std::string both = "vorn " + banner() + "\nCheck for a new version with `vorn version check`\n";
  EXPECT_EQ(vorn({"version"}).out, both);
  EXPECT_EQ(vorn({"version", "show"}).out, both);
  // -q drops the hint line but keeps the banner and exit code 0.
  auto quiet = vorn({"-q", "version"});
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.out, "vorn " + banner() + "\n");
  // Banner shape: a three-part version, a 12-hex-digit commit in parentheses and a build time
  // ending in Z.
  EXPECT_TRUE(std::regex_match(banner(), std::regex(R"(\d+\.\d+\.\d+ \([0-9a-f]{12}, built \S+Z\))"))) << banner();
}

// ---------------------------------------------------------------- check

TEST(VersionCheck, ReleaseTrainTakesTheHighestParsableVersionOfThePackage) {
  Registry reg;
  const std::string running = running_version();
  const struct {
    std::vector<Json> entries;
    std::string out;
  } rows[] = {
      {{entry("v0.14.0"), entry("0.13.5"), entry("banana"), entry("V0.20.0"), entry("99.0.0", "other")},
       "New version available on the release train: 0.14.0 (running: " + running +
           ")\nRun `vorn version update` to install.\n"},
      {{entry("v0.14.0"), entry("0.15.0-rc.1"), entry("0.15.0-rc.1+b2")},
       "New version available on the release train: 0.15.0-rc.1+b2 (running: " + running +
           ")\nRun `vorn version update` to install.\n"},
      {{}, "Up to date (release train, running: " + running + ").\n"},
      {{entry(running), entry("0.0.1")}, "Up to date (release train, running: " + running + ").\n"},
  };
  // Across the rows, a lowercase v prefix is accepted but "banana" and V0.20.0 are unparsable and
  // skipped, another package's 99.0.0 is ignored, a pre-release with build metadata beats v0.14.0,
  // and an empty list or a highest version equal to the running one reports up to date.
  for (const auto& row : rows) {
    reg.list(row.entries);
    reg.http.clear_requests();
    // The base is given with surrounding spaces and trailing slashes, which must not change the
    // list URL that is fetched.
    auto r = vorn({"version", "check", "--train", "release", "--url", "  " + reg.base() + "// "});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(sent(reg.http), std::vector<std::string>{"GET /api/v1/packages/ostrander?type=generic&q=vornkit"});
    // The registry lookup carries no Authorization header.
    EXPECT_FALSE(reg.http.requests()[0].header("Authorization"));
  }
}

TEST(VersionCheck, AnUnreachableRegistryIsReportedNotFailed) {
  Registry reg;
  const std::string list = reg.http.base_url() + "/api/v1/packages/ostrander?type=generic&q=vornkit";
  const std::string lead = "Could not check for updates from the package registry: ";
  const struct {
    std::string base;
    Response answer;
    std::string out;
  } rows[] = {
      {reg.base(), Response::error(404, "nope"),
       lead + "version list " + list + ": HTTP status client error (404 Not Found) for url (" + list + ")\n"},
      {reg.base(), Response::text("[{\"name\": \"vornkit\"}]"),
       lead + "parse version list from " + list + ": error decoding response body: missing field `version`"},
      {reg.http.base_url() + "/api/packages/ostrander/GENERIC/vornkit", Response::json(Json::array()),
       lead + "update base " + reg.http.base_url() +
           "/api/packages/ostrander/GENERIC/vornkit is not of the form https://<host>/api/packages/<owner>/generic/<name>\n"},
      {"https://example.test/vornkit", Response::json(Json::array()),
       lead + "update base https://example.test/vornkit is not a Generic Package URL (missing /api/packages/)\n"},
      {"http://192.0.2.1/api/packages/o/generic/vornkit", Response::json(Json::array()),
       lead + "GET http://192.0.2.1/api/v1/packages/o?type=generic&q=vornkit: refusing to fetch "
              "http://192.0.2.1/api/v1/packages/o?type=generic&q=vornkit: only https, or http to a loopback host, is "
              "allowed\n"},
  };
  // Every failure is printed after the same lead and the exit code stays 0; only the start of
  // stdout is pinned, as some messages go on after it.
  for (const auto& row : rows) {
    // The answer is replaced for each row; rows whose base is refused never reach it, as the
    // GENERIC path segment, a base without /api/packages/ and non-loopback http are each rejected
    // by form.
    reg.http.on("GET", "/api/v1/packages/ostrander", row.answer);
    auto r = vorn({"version", "check", "--train", "release", "--url", row.base});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(row.out)) << r.out;
  }
}

TEST(VersionCheck, LatestTrainComparesTheSidecarWithTheRunningBinary) {
  Registry reg;
  Installed copy;
  // sha256sum prints the hex digest first, so the first 64 characters are the copy's digest.
  auto sum = run_process("/usr/bin/sha256sum", {.args = {copy.exe}});
  ASSERT_EQ(sum.exit_code, 0);
  const std::string digest = sum.out.substr(0, 64);
  // The 12-character commit taken from just inside the banner's parentheses.
  const std::string commit = banner().substr(banner().find('(') + 1, 12);
  const struct {
    std::optional<std::string> sidecar;
    std::string out;
  } rows[] = {
      {upper(digest) + "  vorn.exe\n", "Up to date (latest train, build " + commit + ").\n"},
      {"sha256 (vorn.exe) = " + std::string(64, 'a') + "\n",
       "New build available on the latest train (running " + commit + ").\nRun `vorn version update` to install.\n"},
      {std::nullopt, "Could not determine freshness on the latest train (running " + commit +
                         "): the published `latest` build has no checksum sidecar to compare against.\n"},
      {"no digest here\n", "Could not determine freshness on the latest train (running " + commit +
                               "): the published `latest` build has no checksum sidecar to compare against.\n"},
  };
  // The sidecar digest in upper case still matches, a different digest in the "sha256 (name) =
  // ..." form means a new build, and a missing sidecar or one with no 64-hex digest both give the
  // same could-not-determine message.
  for (const auto& row : rows) {
    if (row.sidecar)
      reg.http.on("GET", reg.path("/latest/") + kAsset + ".sha256", Response::text(*row.sidecar));
    else
      reg.http.on("GET", reg.path("/latest/") + kAsset + ".sha256", Response::error(404, "none"));
    reg.http.clear_requests();
    // Run from the copy, so the digest compared is that of the running file; only the sidecar is
    // requested, never the binary.
    auto r = copy.run({"version", "check", "--train", "latest", "--url", reg.base()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(sent(reg.http), std::vector<std::string>{"GET " + reg.path("/latest/") + kAsset + ".sha256"});
  }
}

// ---------------------------------------------------------------- update

TEST(VersionUpdate, MatchingUpperCaseSidecarReplacesTheBinaryAndKeepsItsMode) {
  Registry reg;
  reg.list({entry("v0.14.0"), entry("0.13.0")});
  // Sidecar in the `SHA256 (name) = DIGEST` form, with the digest in upper case.
  reg.file(std::string("/v0.14.0/") + kAsset, kNewBuild, "SHA256 (" + std::string(kAsset) + ") = " + upper(kNewBuildSha));
  Installed copy;
  auto r = copy.run({"version", "update", "--train", "release", "--url", reg.base()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string url = reg.base() + "/v0.14.0/" + kAsset;
  // Progress lines, then the replaced path with the old and new versions.
  EXPECT_EQ(r.out, "Downloading " + url + "\nVerifying checksum\nUpdated " + copy.exe + " " + running_version() +
                       " -> 0.14.0\n");
  EXPECT_EQ(copy.content(), kNewBuild);
  EXPECT_EQ(fs::status(copy.exe).permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(copy.files(), std::vector<std::string>{"vorn"});  // no probe, staging or old file left
  // Order of requests: version list, then the binary, then its sidecar.
  EXPECT_EQ(sent(reg.http), (std::vector<std::string>{"GET /api/v1/packages/ostrander?type=generic&q=vornkit",
                                                      "GET " + reg.path("/v0.14.0/") + kAsset,
                                                      "GET " + reg.path("/v0.14.0/") + kAsset + ".sha256"}));
}

TEST(VersionUpdate, NothingIsReplacedUnlessTheChecksumMatches) {
  const std::string file = std::string("/latest/") + kAsset;
  const struct {
    const char* label;
    std::optional<std::string> sidecar;
    std::string err;
  } rows[] = {
      {"mismatch", std::string(64, 'b') + "  " + kAsset,
       "checksum mismatch: expected " + std::string(64, 'b') + " (from {sidecar}), got " + kNewBuildSha +
           ". Refusing to install."},
      {"no digest", "sha256 = not-a-digest\n", "sidecar at {sidecar} did not contain a SHA-256 digest: sha256 = not-a-digest"},
      {"missing", std::nullopt, "no checksum sidecar at {sidecar} (HTTP 404 Not Found)"},
  };
  // Each row gets a fresh registry and install; all three stop after the download and the
  // Verifying line, exit 1 and leave only the original file in place.
  for (const auto& row : rows) {
    Registry reg;
    reg.http.on("GET", reg.path(file), Response::text(kNewBuild, "application/octet-stream"));
    if (row.sidecar) reg.http.on("GET", reg.path(file) + ".sha256", Response::text(*row.sidecar));
    Installed copy;
    auto r = copy.run({"version", "update", "--url", reg.base(), "--train", "latest"});
    EXPECT_EQ(r.exit_code, 1) << row.label;
    EXPECT_EQ(r.out, "Downloading " + reg.base() + file + "\nVerifying checksum\n") << row.label;
    std::string err = row.err;
    // "{sidecar}" is 9 characters, replaced by the sidecar URL built from the base.
    err.replace(err.find("{sidecar}"), 9, reg.base() + file + ".sha256");
    EXPECT_TRUE(r.err.starts_with("Error: " + err)) << row.label << ": " << r.err;
    EXPECT_TRUE(copy.untouched()) << row.label;
    EXPECT_EQ(copy.files(), std::vector<std::string>{"vorn"}) << row.label;
  }
}

TEST(VersionUpdate, DryRunAndAlreadyUpToDateDownloadNothing) {
  Registry reg;
  reg.list({entry("v" + running_version())});
  Installed copy;
  const std::string latest = reg.base() + "/latest/" + kAsset;
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::size_t requests;
  } rows[] = {
      {{"version", "update", "--dry-run", "--train", "latest"},
       "Downloading " + latest + "\n(dry-run) would download and replace the running binary\n", 0},
      {{"--dry-run", "version", "update", "--force", "--train", "latest"},
       "Downloading " + latest + "\n(dry-run) would download and replace the running binary\n", 0},
      {{"version", "update", "--train", "release"},
       "Already up to date (running: " + running_version() + "). Pass `--force` to reinstall anyway.\n", 1},
      {{"version", "update", "--train", "release", "--force", "--dry-run"},
       "Downloading " + reg.base() + "/v" + running_version() + "/" + kAsset +
           "\n(dry-run) would download and replace the running binary\n",
       1},
  };
  // On the latest train dry run makes no request at all, even with --force or with --dry-run
  // before the subcommand; on the release train the list is read once, being up to date stops
  // there without --force, and --force with --dry-run names the running version's asset.
  for (const auto& row : rows) {
    reg.http.clear_requests();
    auto args = row.args;
    args.insert(args.end(), {"--url", reg.base()});
    auto r = copy.run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(reg.http.requests().size(), row.requests);
    EXPECT_TRUE(copy.untouched());
    EXPECT_EQ(copy.files(), std::vector<std::string>{"vorn"});
  }
  // An empty list on the release train is an error for update, whereas check reports it as up to
  // date.
  reg.list({});
  auto none = copy.run({"version", "update", "--train", "release", "--url", reg.base()});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "Error: no published `v<semver>` release found at " + reg.base() + " for the release train\n");
}

// Only https, or http to this machine, on every hop: the base, each redirect
// and the sidecar.
TEST(VersionUpdate, UrlsThatMayNotBeFetchedAreRefused) {
  Registry reg;
  const std::string file = std::string("/latest/") + kAsset;
  Installed copy;

  // A non-loopback http base is refused before any request and prints nothing to stdout, even in
  // dry run.
  auto plain = copy.run({"version", "update", "--dry-run", "--url", "http://192.0.2.1/api/packages/o/generic/v"});
  EXPECT_EQ(plain.exit_code, 1);
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.err, "Error: refusing to fetch http://192.0.2.1/api/packages/o/generic/v/latest/" +
                           std::string(kAsset) + ": only https, or http to a loopback host, is allowed\n");

  // Redirect to a non-loopback http host: only the first request reaches the fake and the redirect
  // target is refused.
  Response away{302, "", "text/plain", {{"Location", "http://192.0.2.1/evil"}}};
  reg.http.on("GET", reg.path(file), away);
  auto redirected = copy.run({"version", "update", "--url", reg.base()});
  EXPECT_EQ(redirected.exit_code, 1);
  EXPECT_NE(redirected.err.find("refusing to fetch http://192.0.2.1/evil: only https"), std::string::npos)
      << redirected.err;
  EXPECT_EQ(reg.http.requests().size(), 1u);

  // A redirect to a file: URL is refused the same way, and the copy stays as installed.
  Response file_scheme{302, "", "text/plain", {{"Location", "file:///etc/passwd"}}};
  reg.http.on("GET", reg.path(file), file_scheme);
  auto local = copy.run({"version", "update", "--url", reg.base()});
  EXPECT_EQ(local.exit_code, 1);
  EXPECT_NE(local.err.find("refusing to fetch file:///etc/passwd"), std::string::npos) << local.err;
  EXPECT_TRUE(copy.untouched());

  // A redirect that stays on this machine is followed.
  Response moved{302, "", "text/plain", {{"Location", "/mirror/new"}}};
  reg.http.on("GET", reg.path(file), moved);
  reg.http.on("GET", "/mirror/new", Response::text(kNewBuild, "application/octet-stream"));
  // The sidecar is served at the original asset path, not at the redirect target, and holds only
  // the bare digest.
  reg.http.on("GET", reg.path(file) + ".sha256", Response::text(std::string(kNewBuildSha) + "\n"));
  auto followed = copy.run({"version", "update", "--url", reg.base()});
  EXPECT_EQ(followed.exit_code, 0) << followed.err;
  EXPECT_EQ(copy.content(), kNewBuild);
}

TEST(VersionUpdate, AFailingSmokeTestPutsTheOldBinaryBack) {
  Registry reg;
  // The bad build passes its checksum, so the swap happens and its --version run fails with exit
  // code 3.
  reg.file(std::string("/latest/") + kAsset, kBadBuild, kBadBuildSha);
  Installed copy;
  auto r = copy.run({"version", "update", "--url", reg.base()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: swap succeeded but smoke test of the new binary at " + copy.exe +
                       " failed; the previous binary was put back\n\nCaused by:\n    " + copy.exe +
                       " --version exited with exit code: 3: broken build\n");
  EXPECT_TRUE(copy.untouched());  // the old file itself, not a copy of it
  EXPECT_EQ(copy.files(), std::vector<std::string>{"vorn"});
  // The restored binary still runs and prints the original banner.
  EXPECT_EQ(copy.run({"--version"}).out, "vorn " + banner() + "\n");
}

}  // namespace
