/*
 * Checks `vorn server version` against a fake YouTrack: the one-line summary built from the server
 * config's version and build, the JSON form, and the error context when the config read fails.
 * Each run must make exactly one request, asking only for the version and build fields.
 */
#include <gtest/gtest.h>

#include "cli_env.hpp"
#include "fake_youtrack.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::Json;

struct Env : vorn::testing::CliEnv {
  vorn::testing::FakeYouTrack yt;

  // The stored URL may differ from what the client sends (trailing '/').
  explicit Env(std::string url_suffix = "") : CliEnv(VORN_BINARY) {
    // url_suffix is added to the stored URL, so a case can store it with a trailing slash and
    // expect it printed back exactly as stored.
    configure("work", "url: " + yt.base_url() + url_suffix + "\ntoken: t\n");
  }
};

TEST(ServerVersion, SummaryLine) {
  // Missing fields print "unknown" in place of version and build, while empty strings print as
  // empty, leaving two spaces before "at".
  struct Case {
    Json config;
    std::string suffix;
    std::string expected;  // "@" stands for the stored URL
  } cases[] = {
      {{{"version", "2024.3"}, {"build", "41234"}}, "", "YouTrack 2024.3 (build 41234) at @\n"},
      {Json::object(), "/", "YouTrack unknown at @\n"},
      {{{"version", ""}, {"build", ""}}, "", "YouTrack  at @\n"},
  };
  for (const auto& c : cases) {
    Env s(c.suffix);
    s.yt.on_json("GET", "/api/config", c.config);
    auto r = s.run({"server", "version"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto expected = c.expected;
    expected.replace(expected.find('@'), 1, s.yt.base_url() + c.suffix);
    EXPECT_EQ(r.out, expected);
    ASSERT_EQ(s.yt.requests().size(), 1u);
    EXPECT_EQ(s.yt.requests()[0].target, "/api/config?fields=version,build");
  }
}

TEST(ServerVersion, Json) {
  Env s;
  s.yt.on_json("GET", "/api/config", {{"build", "7"}});
  auto r = s.run({"server", "version", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // A missing version comes out as null rather than being dropped, and keys keep
  // version-then-build order with two-space indentation.
  EXPECT_EQ(r.out, "{\n  \"version\": null,\n  \"build\": \"7\"\n}\n");
}

TEST(ServerVersion, FailedReadCarriesItsContext) {
  Env s;
  s.yt.on("GET", "/api/config", vorn::testing::Response::error(404, "Not Found"));
  auto r = s.run({"server", "version"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: read server config\n\nCaused by:\n", 0), 0u) << r.err;
}

}  // namespace
