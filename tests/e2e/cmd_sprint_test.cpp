// `vorn sprint list|current|create|update` as the real binary against the
// fake YouTrack: the board choice, the texts and JSON, the request bodies,
// the date checks and the refusals that send nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd_project_env.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::Json;
using vorn::testing::RecordedRequest;
using vorn::testing::Response;
using vorn::testing::sent;

constexpr std::int64_t kMar1 = 1709251200000;  // 2024-03-01T00:00:00Z
// Boards are read as one page of up to 100 starting at skip 0.
const std::string kBoards = "GET /api/agiles?fields=id,name&$top=100&$skip=0";
// The board id "108 1" appears percent-encoded, its space as %20, in the sprints path.
const std::string kSprints = "GET /api/agiles/108%201/sprints?fields=id,name,isCurrent,start,finish&$top=100&$skip=0";
// Field list appended to every sprint write, so the reply also carries archived.
const std::string kSprintFields = "?fields=id,name,isCurrent,start,finish,archived";

// Sprint record without start, finish or archived; the JSON tests show those printed as null, null
// and false.
Json sprint(const std::string& id, const std::string& name, bool current = false) {
  return {{"id", id}, {"name", name}, {"isCurrent", current}};
}

// Board "Team" (id "108 1") is the configured one.
struct Env : vorn::testing::project_env::Env {
  // The argument is the board setting text for the instance; an empty string leaves no board
  // configured.
  explicit Env(const std::string& board = "board_name: Team\n") : vorn::testing::project_env::Env(board) {
    // Two boards whose names differ only in case, so the tests can show that the board name is
    // matched exactly.
    yt.on_list("GET", "/api/agiles", {Json{{"id", "108-0"}, {"name", "team"}}, Json{{"id", "108 1"}, {"name", "Team"}}});
    // Only Sprint 12 is marked current, and the list keeps the server's order.
    yt.on_list("GET", "/api/agiles/108%201/sprints", {sprint("1-1", "Sprint 9"), sprint("1-2", "Sprint 12", true)});
    // A write answers with what it was sent, archived as YouTrack keeps it.
    const auto echo = [](const RecordedRequest& r) {
      Json s = {{"id", "1-9"}, {"name", "Sprint 12"}, {"isCurrent", false}};
      const Json body = Json::parse(r.body);
      // Every field of the request body overwrites the defaults, so the reply reflects what was
      // sent; archived is then forced to true.
      for (const auto& [k, v] : body.items()) s[k] = v;
      s["archived"] = true;
      return Response::json(s);
    };
    // The create path and the update path with a sprint id share the same echo handler.
    yt.on_handler("POST", "/api/agiles/*/sprints", echo);
    yt.on_handler("POST", "/api/agiles/*/sprints/*", echo);
  }
  // Prepends "sprint" so each case names only the subcommand and its flags.
  vorn::testing::ProcessResult sprint_cmd(std::vector<std::string> args) const {
    args.insert(args.begin(), "sprint");
    return run(std::move(args));
  }
};

TEST(SprintList, MarkerOrderJsonAndTheChosenBoard) {
  Env env;
  auto r = env.sprint_cmd({"list"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Sprints in board 'Team':\n  Sprint 9\n* Sprint 12 [current]\n");
  // Listing needs the board list and then that board's sprints, in that order.
  EXPECT_EQ(sent(env.yt), (std::vector<std::string>{kBoards, kSprints}));

  // A blank --board falls back to the configured board rather than failing.
  auto j = env.sprint_cmd({"list", "--json", "--board", "  "});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  EXPECT_EQ(Json::parse(j.out).dump(),
            R"([{"id":"1-1","name":"Sprint 9","isCurrent":false,"start":null,"finish":null,"archived":false},)"
            R"({"id":"1-2","name":"Sprint 12","isCurrent":true,"start":null,"finish":null,"archived":false}])");

  // Routing sprints for board 108-0 lets --board team pick the lowercase board and print an empty
  // list.
  env.yt.on_list("GET", "/api/agiles/108-0/sprints", {});
  EXPECT_EQ(env.sprint_cmd({"list", "--board", "team"}).out, "Sprints in board 'team':\n");
  EXPECT_EQ(env.sprint_cmd({"list", "--board", "team", "--json"}).out, "[]\n");

  // A leading space is not trimmed from the board name, so no board matches.
  auto spaced = env.sprint_cmd({"list", "--board", " Team"});
  EXPECT_EQ(spaced.exit_code, 1);
  EXPECT_EQ(spaced.err, "Error: list sprints\n\nCaused by:\n    board ' Team' not found\n");
}

TEST(SprintCurrent, MarkedThenTrailingNumberAndNone) {
  Env env;
  EXPECT_EQ(env.sprint_cmd({"current"}).out, "Current sprint for board 'Team': Sprint 12\n");
  // With no sprint marked current the choice falls to the trailing number in the name; here Sprint
  // 12, id 1-1, wins over Sprint 9.
  env.yt.on_list("GET", "/api/agiles/108%201/sprints", {sprint("1-1", "Sprint 12"), sprint("1-2", "Sprint 9")});
  EXPECT_EQ(Json::parse(env.sprint_cmd({"current", "--json"}).out)["id"], "1-1");
  // An empty sprint list gives a message in text mode and null in JSON.
  env.yt.on_list("GET", "/api/agiles/108%201/sprints", {});
  EXPECT_EQ(env.sprint_cmd({"current"}).out, "No sprints found for board 'Team'.\n");
  EXPECT_EQ(env.sprint_cmd({"current", "--json"}).out, "null\n");
}

TEST(SprintCreate, OnePostWithTheNameAsTypedAndTheGivenDates) {
  Env env;
  // The name keeps its surrounding spaces and only --start goes into the body, as midnight UTC in
  // milliseconds, kMar1.
  auto r = env.sprint_cmd({"create", "--name", " S 13 ", "--start", "2024-03-01", "--dry-run", "-q"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Created sprint ' S 13 ' on board 'Team'.\n");
  // Creating reads the board list but not the sprints before the single POST.
  EXPECT_EQ(sent(env.yt), (std::vector<std::string>{kBoards, "POST /api/agiles/108%201/sprints" + kSprintFields}));
  EXPECT_EQ(env.writes(), std::vector<std::string>{"{\"name\":\" S 13 \",\"start\":" + std::to_string(kMar1) + "}"});

  // 1969-12-31 becomes -86400000, one day of milliseconds before the epoch, so dates before 1970
  // are sent as negative values.
  auto j = env.sprint_cmd({"create", "--name", "S", "--finish", "1969-12-31", "--json"});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  // The JSON output is the server's reply, so archived is true from the echo, and start, never
  // given, is null.
  EXPECT_EQ(Json::parse(j.out).dump(),
            R"({"id":"1-9","name":"S","isCurrent":false,"start":null,"finish":-86400000,"archived":true})");
}

TEST(SprintUpdate, OnlyTheGivenChangesToTheFirstSprintOfThatName) {
  Env env;
  // Update looks the sprint up by name in the sprint list and posts to its id, 1-1.
  auto r = env.sprint_cmd({"update", "Sprint 9", "--name", "Sprint 10", "--finish", "2024-03-01"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Updated sprint 'Sprint 10' on board 'Team'.\n");
  EXPECT_EQ(sent(env.yt), (std::vector<std::string>{kBoards, kSprints, "POST /api/agiles/108%201/sprints/1-1" + kSprintFields}));
  // Only the flags given go in the body; start is absent.
  EXPECT_EQ(env.writes(), std::vector<std::string>{"{\"name\":\"Sprint 10\",\"finish\":" + std::to_string(kMar1) + "}"});

  // Clearing the recorded requests makes writes() hold only the second update's body.
  env.yt.clear_requests();
  // An empty --name still counts as a change and is sent as an empty string.
  auto empty = env.sprint_cmd({"update", "Sprint 12", "--name", "", "--json"});
  ASSERT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(env.writes(), std::vector<std::string>{R"({"name":""})"});
  EXPECT_EQ(Json::parse(empty.out)["archived"], true);
}

TEST(SprintCommands, RefusalsAndFailuresInTheirOrder) {
  const struct {
    std::string board;  // the instance's board setting
    std::vector<std::string> args;
    std::string err;
    bool requests;  // whether the board was looked up
  } cases[] = {
      {"", {"list", "--board", " "}, "Error: no board specified: pass --board <name> or set `config set board <name>`\n", false},
      {"", {"create", "--name", "S", "--start", "bad"},
       "Error: no board specified: pass --board <name> or set `config set board <name>`\n", false},
      {"board_name: Team\n", {"create", "--name", "S", "--start", "2024-3-1"},
       "Error: --start\n\nCaused by:\n    expected YYYY-MM-DD, got `2024-3-1`\n", false},
      {"board_name: Team\n", {"update", "S", "--start", "2024-03-01", "--finish", "2023-02-30"},
       "Error: --finish\n\nCaused by:\n    expected YYYY-MM-DD, got `2023-02-30`\n", false},
      {"board_name: Team\n", {"create", "--name", "   "}, "Error: create sprint\n\nCaused by:\n    sprint name is required\n",
       false},
      {"board_name: Nope\n", {"update", "Sprint 9"},
       "Error: update sprint\n\nCaused by:\n    nothing to update: pass at least one of --name, --start, --finish\n", false},
      {"board_name: Team\n", {"update", "sprint 9", "--name", "x"},
       "Error: update sprint\n\nCaused by:\n    sprint 'sprint 9' not found on board 'Team'\n", true},
      {"board_name: Nope\n", {"create", "--name", "x"}, "Error: create sprint\n\nCaused by:\n    board 'Nope' not found\n",
       true},
  };
  // The cases fix the order of checks: a missing board is reported before a bad date, a date is
  // checked for form and calendar validity (2023-02-30 is refused) before any lookup, a blank name
  // and an empty update are refused without requests even for an unknown board, and only a sprint
  // name matched case-sensitively or a board that is not found costs requests.
  for (const auto& c : cases) {
    Env env(c.board);
    auto r = env.sprint_cmd(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(env.writes(), std::vector<std::string>{}) << c.err;
    EXPECT_EQ(env.yt.requests().empty(), !c.requests) << c.err;
  }
}

TEST(SprintCommands, ABoardIdThatWouldNotNameTheBoardIsRefused) {
  Env env;
  // The name matches the configured board, but its id '..' is rejected as an identifier, so no
  // POST is made.
  env.yt.on_list("GET", "/api/agiles", {Json{{"id", ".."}, {"name", "Team"}}});
  auto r = env.sprint_cmd({"create", "--name", "S"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: create sprint\n\nCaused by:\n    invalid identifier '..'\n");
  EXPECT_EQ(env.writes(), std::vector<std::string>{});
}

}  // namespace
