/*
 * End-to-end tests of `vorn board list`, each running the built binary as a child process against
 * a fake YouTrack server. A test registers canned answers on the fake and calls the fixture's run
 * helper. That helper writes a fresh config file pointing at the fake, puts the config path and
 * the subcommand in front of the test's arguments, and launches the binary. The test then checks
 * the exit code, the output text and the requests the fake recorded.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_youtrack.hpp"
#include "process.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::FakeYouTrack;
using vorn::testing::Json;
using vorn::testing::Response;
using vorn::testing::TempDir;

class BoardList : public ::testing::Test {
 protected:
  // Every test expects the token "tok", which run writes into the config unless a test passes
  // another one.
  void SetUp() override { yt.require_token("tok"); }

  // With stdout_file set, standard output goes there instead of the pipe.
  vorn::testing::ProcessResult run(std::vector<std::string> args, const std::string& token = "tok",
                                   const std::string& stdout_file = {}) {
    // The config is rewritten on every call, so one test can switch tokens between runs. The token
    // is single-quoted YAML, so an empty token is written as token: ''.
    std::ofstream(dir.file("config.yml")) << "url: " << yt.base_url() << "/\ntoken: '" << token << "'\n";
    // After this insert, args holds the global config flag, then `board list`, then whatever the
    // test passed, such as --json.
    args.insert(args.begin(), {"--config", dir.file("config.yml"), "board", "list"});
    std::string program = VORN_BINARY;
    if (!stdout_file.empty()) {
      // The shell's exec replaces the shell with the binary, with stdout redirected. $0 is the
      // binary path and $@ is the rest, so run({"--json"}, "tok", "/dev/full") becomes: exec
      // VORN_BINARY --config <dir>/config.yml board list --json >/dev/full.
      args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" >" + stdout_file, program});
      program = "/bin/sh";
    }
    // XDG_CONFIG_HOME is pointed at the test's own temporary directory, so any configuration the
    // binary looks up there is the test's.
    return vorn::testing::run_process(program, {.args = std::move(args), .env = {{"XDG_CONFIG_HOME", dir.path()}}});
  }

  FakeYouTrack yt;
  TempDir dir;
};

TEST_F(BoardList, PrintsTheTableInServerOrder) {
  yt.on_json("GET", "/api/agiles", Json::array({{{"id", "108-1"}, {"name", "Team"}}, {{"id", "108-22"}, {"name", "Ops board"}}}));
  auto r = run({});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Column widths follow the longest cell: the ID column is 6 wide for "108-22". The = rule under
  // the header spans the full table width.
  EXPECT_EQ(r.out,
            "+------------+--------+\n"
            "| BOARD NAME | ID     |\n"
            "+=====================+\n"
            "| Team       | 108-1  |\n"
            "|------------+--------|\n"
            "| Ops board  | 108-22 |\n"
            "+------------+--------+\n");
}

TEST_F(BoardList, EmptyListIsTheBareTable) {
  yt.on_json("GET", "/api/agiles", Json::array());
  auto r = run({});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // With no rows the headers alone set the widths ("BOARD NAME" is 10, "ID" is 2). The closing
  // border follows the header rule directly.
  EXPECT_EQ(r.out, "+------------+----+\n| BOARD NAME | ID |\n+=================+\n+------------+----+\n");
}

TEST_F(BoardList, JsonSendsOneUnpagedRequest) {
  std::vector<Json> boards;
  // 150 boards is more than the $top=100 page used for attachment lists, so a paged fetch would
  // show up as a second request.
  for (int i = 0; i < 150; ++i) boards.push_back({{"id", "1-" + std::to_string(i)}, {"name", "B" + std::to_string(i)}});
  yt.on_list("GET", "/api/agiles", boards);
  auto r = run({"--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out), Json(boards));
  // Beyond structural equality, this pins the layout: two-space indent, and id written before
  // name.
  EXPECT_TRUE(r.out.starts_with("[\n  {\n    \"id\": \"1-0\",\n    \"name\"")) << r.out.substr(0, 40);
  EXPECT_EQ(r.out.back(), '\n');
  auto sent = yt.requests_to("GET", "/api/agiles");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/api/agiles?fields=id,name");
}

// JSON printed as it is laid out still reports a failed write as the
// write's own error, not as a failure to lay it out.
TEST_F(BoardList, JsonThatCannotBeWrittenIsReported) {
  // 2000 entries give enough output that writing to /dev/full fails with ENOSPC.
  yt.on_list("GET", "/api/agiles", std::vector<Json>(2000, {{"id", "1-1"}, {"name", "B"}}));
  auto r = run({"--json"}, "tok", "/dev/full");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: cannot write to file: No space left on device\n");
}

TEST_F(BoardList, Failures) {
  yt.on("GET", "/api/agiles", Response::error(403, "Forbidden", "no access"));
  auto r = run({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("fetch agile boards"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("HTTP 403"), std::string::npos) << r.err;

  yt.clear_requests();
  // An empty token must be refused before anything is sent, which is why the recorded requests
  // stay empty after clear_requests.
  r = run({}, "");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("url and token must be set"), std::string::npos) << r.err;
  EXPECT_TRUE(yt.requests().empty());
}

}  // namespace
