// The pure parts of the release lookup: semantic-version order, the
// registry URLs, the sidecar reader, the hop check and the update report.
#include <gtest/gtest.h>

#include "commands/version/registry.hpp"
#include "commands/version/version.hpp"

namespace VORN_UNITY_ID {

namespace v = vorn::commands::version;
using v::SemVer;

// Parses a version the test expects to be valid. On failure it reports the text and returns the
// default SemVer so the test can go on.
SemVer sv(const char* text) {
  auto parsed = SemVer::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(SemVer{});
}

// Accepted: three numeric parts without leading zeros, plus optional dot-separated pre-release and
// build parts. A major part of 18446744073709551615, the largest 64-bit unsigned value, parses,
// and one more is refused.
TEST(VersionLookup, SemVerParsesOnlyTheStandardForm) {
  for (const char* good : {"0.0.0", "1.2.3", "10.20.30", "1.2.3-rc.1", "1.2.3-0.a-b", "1.0.0+001", "1.0.0-x+b.2",
                           "18446744073709551615.0.0"})
    EXPECT_TRUE(SemVer::parse(good)) << good;
  // Refused: missing or extra parts, leading zeros (even in a numeric pre-release identifier),
  // empty identifiers, underscores, a v prefix, surrounding spaces and a sign.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", "1.2.3-", "1.2.3+",
                          "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", " 1.2.3", "1.2.3 ", "-1.2.3", "1.2.x",
                          "18446744073709551616.0.0"})
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  // to_string rebuilds the full text, pre-release and build parts included.
  EXPECT_EQ(sv("1.2.3-rc.1+b.7").to_string(), "1.2.3-rc.1+b.7");
}

TEST(VersionLookup, SemVerPrecedence) {
  // Ascending, as SemVer 2.0.0 orders pre-releases, then build metadata last.
  const char* order[] = {"0.9.9",         "1.0.0-0",      "1.0.0-2",     "1.0.0-10",     "1.0.0-alpha",
                         "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
                         "1.0.0-rc.1",    "1.0.0",        "1.0.0+1",     "1.0.0+2",      "1.0.0+10",
                         "1.0.0+a",       "1.0.1",        "1.10.0",      "2.0.0"};
  // Each adjacent pair is checked both ways, so < and > are both exercised. Numeric identifiers
  // compare as numbers (2 before 10) and come before alphanumeric ones.
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
    EXPECT_LT(sv(order[i]), sv(order[i + 1])) << order[i] << " < " << order[i + 1];
    EXPECT_GT(sv(order[i + 1]), sv(order[i]));
  }
  EXPECT_EQ(sv("1.0.0+b"), sv("1.0.0+b"));
}

TEST(VersionLookup, HighestPublishedVersionOfThePackage) {
  const std::vector<v::PackageEntry> entries = {
      {"vornkit", "v0.14.0"}, {"vornkit", "0.13.5"}, {"vornkit", "banana"}, {"vornkit", "V0.20.0"},
      {"other", "9.0.0"},     {"vornkit", "vv1.0.0"}};
  EXPECT_EQ(v::max_published_version(entries, "vornkit")->to_string(), "0.14.0");
  EXPECT_EQ(v::max_published_version(entries, std::nullopt)->to_string(), "9.0.0");
  EXPECT_FALSE(v::max_published_version(entries, "nothing"));
  EXPECT_FALSE(v::max_published_version({}, "vornkit"));
  // rc.10 beats rc.2 because numeric identifiers compare as numbers. The v on rc.2 has no effect
  // on order.
  EXPECT_EQ(v::max_published_version({{"p", "1.0.0-rc.1"}, {"p", "v1.0.0-rc.2"}, {"p", "1.0.0-rc.10"}}, "p")->to_string(),
            "1.0.0-rc.10");
}

TEST(VersionLookup, RegistryUrls) {
  const std::string base = "https://git.example/api/packages/ostrander/generic/vornkit";
  // The list URL keeps what comes before /api/packages/ and inserts /v1. The owner and name move
  // into the query. Trailing slashes on the base are dropped.
  EXPECT_EQ(v::build_version_list_url(base + "//").value(),
            "https://git.example/api/v1/packages/ostrander?type=generic&q=vornkit");
  EXPECT_EQ(v::build_version_list_url("https://h/prefix/api/packages/o/generic/n").value(),
            "https://h/prefix/api/v1/packages/o?type=generic&q=n");
  // An empty owner, an upper-case GENERIC, an extra segment or an empty name each give the form
  // error, quoting the base as passed.
  for (const char* bad : {"https://h/api/packages//generic/n", "https://h/api/packages/o/GENERIC/n",
                          "https://h/api/packages/o/generic/n/extra", "https://h/api/packages/o/generic/"})
    EXPECT_EQ(v::build_version_list_url(bad).error(),
              std::string("update base ") + bad +
                  " is not of the form https://<host>/api/packages/<owner>/generic/<name>");
  EXPECT_EQ(v::build_version_list_url("https://h/x/").error(),
            "update base https://h/x/ is not a Generic Package URL (missing /api/packages/)");
  // The package name is the last path segment. Release URLs put v and the version before the file,
  // and download URLs put latest there, with a trailing slash on the base dropped.
  EXPECT_EQ(v::base_package_name(base + "/"), "vornkit");
  EXPECT_EQ(v::build_release_url(base + "/", sv("0.14.0"), "a.exe"), base + "/v0.14.0/a.exe");
  EXPECT_EQ(v::build_download_url(base, "a.exe"), base + "/latest/a.exe");
  // resolve_base trims white space, and a blank value counts as unset.
  EXPECT_EQ(v::resolve_base(std::string(" \t")), v::resolve_base(std::nullopt));
  EXPECT_EQ(v::resolve_base(std::string(" x ")), "x");
  // The train text is matched case-sensitively, so 'Release' falls back to latest. An engaged
  // first argument wins over the text.
  EXPECT_EQ(v::resolve_train(std::nullopt, "release"), v::Train::release);
  EXPECT_EQ(v::resolve_train(std::nullopt, "Release"), v::Train::latest);
  EXPECT_EQ(v::resolve_train(v::Train::release, "latest"), v::Train::release);
}

// A digest is exactly 64 hex characters, returned lower-cased. It is taken after '=' when a digest
// follows there, otherwise from a line that begins with one, and CRLF endings are accepted.
TEST(VersionLookup, SidecarDigest) {
  const std::string hex(64, 'a');
  const std::string upper(64, 'A');
  const struct {
    std::string text;
    std::optional<std::string> digest;
  } rows[] = {
      {"SHA256 (vorn.exe) = " + upper + "\n", hex},
      {"# checksums\r\n" + hex + "  vorn.exe\r\n", hex},
      {hex, hex},
      {"x = " + hex + " trailing words", hex},
      {"x = other\n" + hex + " file", hex},  // nothing after '=': the lines are read
      {"x = other words\nno digest", std::nullopt},
      {std::string(63, 'a'), std::nullopt},
      {std::string(65, 'a'), std::nullopt},
      {std::string(63, 'a') + "g", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(v::update::parse_sha256_sidecar(row.text), row.digest) << row.text;
}

// Plain http is allowed only for loopback: any 127.x.y.z, [::1], or localhost in any letter case.
// https may reach any host, and the scheme is matched without regard to case. Hosts that merely
// start with a loopback name or address are refused.
TEST(VersionLookup, OnlyHttpsOrLoopbackHttpMayBeFetched) {
  for (const char* ok : {"https://example.com/x", "http://127.0.0.1:8080/x", "http://127.9.9.9/", "http://[::1]:1/",
                         "http://localhost/x", "http://LOCALHOST/x", "HTTPS://example.com"})
    EXPECT_TRUE(v::registry::allowed(ok)) << ok;
  for (const char* bad : {"http://example.com/x", "http://10.0.0.1/", "http://128.0.0.1/", "http://localhost.evil/",
                          "ftp://127.0.0.1/", "file:///etc/passwd", "/relative", "", "http://[::2]/",
                          "http://127.0.0.1.evil.com/"})
    EXPECT_FALSE(v::registry::allowed(bad)) << bad;
}

// When the version words before the first space differ, the report is one line with an arrow. When
// they match, or the new text is empty, both full descriptions go on from and to lines.
TEST(VersionLookup, UpdateReportAndCheckMessages) {
  EXPECT_EQ(v::update::format_update_result("/opt/vorn", "0.13.0 (aaaaaaaaaaaa, built X)", "0.14.0 (b, built Y)"),
            "Updated /opt/vorn 0.13.0 -> 0.14.0");
  EXPECT_EQ(v::update::format_update_result("/opt/vorn", "0.13.0 (a, built X)", "0.13.0 (b, built Y)"),
            "Updated /opt/vorn\n  from: 0.13.0 (a, built X)\n  to:   0.13.0 (b, built Y)");
  EXPECT_EQ(v::update::format_update_result("/opt/vorn", "0.13.0", ""), "Updated /opt/vorn\n  from: 0.13.0\n  to:   ");
  EXPECT_EQ(v::check::describe_release(sv("0.13.0"), sv("0.13.0")), "Up to date (release train, running: 0.13.0).");
  EXPECT_EQ(v::check::describe_latest("c0ffee", std::nullopt, std::string("a")),
            "Could not determine freshness on the latest train (running c0ffee): the running binary could not be "
            "read to hash it.");
}

}  // namespace
