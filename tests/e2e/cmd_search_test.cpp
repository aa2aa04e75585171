/*
 * End-to-end checks of `vorn search` run as the real binary against a fake YouTrack configured as
 * instance "work". Each test routes GET /api/issues, runs the command, then compares stdout, the
 * exit code and the query parameters the fake recorded. Env answers every issue's sprints route
 * with an empty array, and the JSON test overrides it for one issue to see sprints added to the
 * printed issues.
 */
#include <gtest/gtest.h>

#include "cli_env.hpp"
#include "fake_youtrack.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::Json;

struct Env : vorn::testing::CliEnv {
  vorn::testing::FakeYouTrack yt;

  Env() : CliEnv(VORN_BINARY) {
    configure("work", "url: " + yt.base_url() + "\ntoken: t\n");
    yt.on_json("GET", "/api/issues/*/sprints", Json::array());
  }
  std::vector<vorn::testing::RecordedRequest> searches() const { return yt.requests_to("GET", "/api/issues"); }
};

TEST(SearchCommand, NoMatchNamesTheJoinedWords) {
  Env s;
  s.yt.on_list("GET", "/api/issues", {});
  // Several words are joined with one space into a single query parameter, and that same joined
  // text is quoted in the no-match message.
  auto r = s.run({"search", "login", "page"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "No issues match `login page`.\n");
  ASSERT_EQ(s.searches().size(), 1u);
  EXPECT_EQ(s.searches()[0].query_param("query"), "login page");
}

TEST(SearchCommand, OneLinePerIssueInServerOrder) {
  Env s;
  s.yt.on_list("GET", "/api/issues",
               {{{"idReadable", "B-2"}, {"summary", "two"}}, {{"idReadable", "A-1"}, {"summary", "one"}}});
  // The argument goes out as typed, with its leading and trailing spaces kept in the query.
  auto r = s.run({"search", " padded "});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "B-2\ttwo\nA-1\tone\n");
  EXPECT_EQ(s.searches()[0].query_param("query"), " padded ");
}

TEST(SearchCommand, TopReadsOnePageAndJsonPrintsTheIssues) {
  Env s;
  s.yt.on_list("GET", "/api/issues", {{{"idReadable", "A-1"}, {"summary", "one"}}});
  s.yt.on_json("GET", "/api/issues/A-1/sprints", Json::array({{{"id", "s"}, {"name", "S"}}}));
  auto r = s.run({"search", "x", "--top", "5", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto out = Json::parse(r.out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["idReadable"], "A-1");
  EXPECT_EQ(out[0]["sprints"][0]["name"], "S");
  ASSERT_EQ(s.searches().size(), 1u);
  // --top 5 yields exactly one request with $top=5 and no $skip, so only one page is read.
  EXPECT_EQ(s.searches()[0].query_param("$top"), "5");
  EXPECT_EQ(s.searches()[0].query_param("$skip"), std::nullopt);
}

TEST(SearchCommand, FailureCarriesTheSearchContext) {
  Env s;
  s.yt.on("GET", "/api/issues", vorn::testing::Response::error(404, "Not Found"));
  auto r = s.run({"search", "x"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // rfind at position 0 checks that stderr begins with the context line; the cause text after it
  // is not pinned.
  EXPECT_EQ(r.err.rfind("Error: search\n\nCaused by:\n", 0), 0u) << r.err;
}

}  // namespace
