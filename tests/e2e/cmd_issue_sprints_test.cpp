// `vorn issue sprint show|set`, `issue tag add|remove` and `issue apply`
// against the fake YouTrack.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_env.hpp"
#include "fake_youtrack.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::Json;
using vorn::testing::Response;

// Fixture that runs the vorn binary with a "work" profile pointed at its own fake server; each
// test builds a fresh one, so recorded requests never carry over between tests.
struct Env : vorn::testing::CliEnv {
  vorn::testing::FakeYouTrack yt;

  // extra is appended to the profile as further config lines, such as board_name or
  // default_sprint. An empty token gives a profile without one, which every command here refuses
  // before sending anything.
  explicit Env(std::string extra = "", std::string token = "t") : CliEnv(VORN_BINARY) {
    configure("work", "url: " + yt.base_url() + "\ntoken: '" + token + "'\n" + extra);
    // Every command POST succeeds with an empty text body unless a test installs a refusal, so the
    // writing paths need no setup of their own.
    yt.on("POST", "/api/commands", Response::text("", "text/plain"));
  }
  // "METHOD target body" of every request, in order.
  std::vector<std::string> trail() const {
    std::vector<std::string> out;
    // A request with an empty body gets no trailing space, so GET lines read "GET /api/..." while
    // POST lines carry their JSON after one space.
    for (const auto& r : yt.requests()) out.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
    return out;
  }
};

using Trail = std::vector<std::string>;

// Builds the trail line that one command POST should leave: the query text plus one {"idReadable":
// id} object per issue, in the given order. For example, commands_post("tag wip", {"A-1"}) expects
// a body whose issues array holds only A-1.
std::string commands_post(const std::string& query, const std::vector<std::string>& ids) {
  Json issues = Json::array();
  for (const auto& id : ids) issues.push_back({{"idReadable", id}});
  return "POST /api/commands " + Json{{"query", query}, {"issues", issues}}.dump();
}

// Builds a sprint record as the server returns it. start and finish are left out entirely when
// null, so a test can tell a missing date from one that is present.
Json sprint(std::string id, std::string name, bool current, Json start = nullptr, Json finish = nullptr) {
  Json s = {{"id", std::move(id)}, {"name", std::move(name)}, {"isCurrent", current}};
  if (!start.is_null()) s["start"] = start;
  if (!finish.is_null()) s["finish"] = finish;
  return s;
}

// ---- sprint show ----

TEST(IssueSprintShow, ListsTheSprintsMarkingTheCurrentOneWhateverTheFlags) {
  Env s;
  s.yt.on_json("GET", "/api/issues/*/sprints",
               Json::array({sprint("1-1", "S1", false), sprint("1-2", "S2", true)}));
  // No flag, -q and --dry-run must give the same output and the same single GET, so this read
  // command ignores both quiet and dry-run.
  for (auto flags : std::vector<std::vector<std::string>>{{}, {"-q"}, {"--dry-run"}}) {
    // Clearing on each pass makes the trail hold only that run's requests.
    s.yt.clear_requests();
    std::vector<std::string> args = flags;
    args.insert(args.end(), {"issue", "sprint", "show", "A 1/2"});
    auto r = s.run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Sprints for issue 'A 1/2':\n  S1\n* S2 [current]\n");
    // The issue id "A 1/2" must reach the path percent-encoded, with the space as %20 and the
    // slash as %2F, so that it stays one path segment.
    EXPECT_EQ(s.trail(), (Trail{"GET /api/issues/A%201%2F2/sprints?fields=id,name,isCurrent,start,finish,archived"}));
  }
}

TEST(IssueSprintShow, NoSprintAndJsonForm) {
  Env s;
  s.yt.on_json("GET", "/api/issues/A-1/sprints", Json::array());
  auto r = s.run({"issue", "sprint", "show", "A-1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // An empty sprint list still prints the header, followed by an indented "(none)" line.
  EXPECT_EQ(r.out, "Sprints for issue 'A-1':\n  (none)\n");

  // The record is sent with archived before name and with no isCurrent or finish, to show that the
  // JSON output does not follow the input.
  s.yt.on_json("GET", "/api/issues/A-2/sprints",
               Json::array({{{"id", "1-1"}, {"archived", true}, {"name", "S1"}, {"start", 1000}}}));
  r = s.run({"issue", "sprint", "show", "A-2", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The JSON form uses a fixed key order whatever the server sent. It fills a missing isCurrent
  // with false and a missing finish with null.
  EXPECT_EQ(r.out,
            "[\n  {\n    \"id\": \"1-1\",\n    \"name\": \"S1\",\n    \"isCurrent\": false,\n    \"start\": 1000,\n"
            "    \"finish\": null,\n    \"archived\": true\n  }\n]\n");
}

TEST(IssueSprintShow, UnreadableSprintsNameTheStep) {
  Env s;
  s.yt.on("GET", "/api/issues/A-1/sprints", Response::error(404, "Not Found", "no issue"));
  auto r = s.run({"issue", "sprint", "show", "A-1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // rfind(prefix, 0) == 0 is a starts-with check. It pins the step name "list issue sprints" and
  // the start of its HTTP cause, but not the rest of the message.
  EXPECT_EQ(r.err.rfind("Error: list issue sprints\n\nCaused by:\n    HTTP 404", 0), 0u) << r.err;
}

// ---- sprint set ----

TEST(IssueSprintSet, MovesAllIssuesWithOneCommand) {
  Env s;
  auto r = s.run({"issue", "sprint", "set", "A-1", "A-2", "--board", "Main", "--sprint", "Sprint 7"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Sprint updated for A-1, A-2 -> Sprint 7 (Main).\n");
  // Two issues give one POST, not one per issue. The query wraps the board and sprint names in
  // braces, so a name with spaces such as "Sprint 7" goes through as it is.
  EXPECT_EQ(s.trail(), (Trail{commands_post("Board {Main} {Sprint 7}", {"A-1", "A-2"})}));

  s.yt.clear_requests();
  r = s.run({"-q", "issue", "sprint", "set", "A-1", "--board", "Main", "--sprint", "S"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // -q removes the confirmation line, but the command is still sent.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(s.trail(), (Trail{commands_post("Board {Main} {S}", {"A-1"})}));
}

TEST(IssueSprintSet, JsonEnvelopeListsTheIssues) {
  for (bool dry : {false, true}) {
    Env s;
    std::vector<std::string> args{"-q", "issue", "sprint", "set", "A-1", "A-2", "--board", "Main", "--sprint", "Sprint 7",
                                  "--json"};
    if (dry) args.insert(args.begin(), "--dry-run");
    auto r = s.run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The JSON envelope is printed even with -q, and only its dry_run value differs between the
    // two runs.
    EXPECT_EQ(r.out, std::string("{\n  \"issues\": [\n    \"A-1\",\n    \"A-2\"\n  ],\n  \"action\": \"sprint-set\",\n"
                                 "  \"board\": \"Main\",\n  \"sprint\": \"Sprint 7\",\n  \"dry_run\": ") +
                         (dry ? "true" : "false") + ",\n  \"ok\": true\n}\n");
    // Board and sprint are both given, so no lookup is needed and a dry run sends nothing at all.
    EXPECT_EQ(s.trail().size(), dry ? 0u : 1u);
  }
}

// Boards "Main" (id 7-1) and "Ops"; Main's sprints in two pages, the current
// one on the second.
void serve_boards(vorn::testing::FakeYouTrack& yt) {
  // Ops is listed before Main, so the board has to be matched by name and not by position.
  yt.on_list("GET", "/api/agiles", {Json{{"id", "7-0"}, {"name", "Ops"}}, Json{{"id", "7-1"}, {"name", "Main"}}});
  std::vector<Json> sprints;
  // A hundred non-current sprints fill the first page of 100 exactly, which pushes "Now" (s100)
  // onto a second page.
  for (int i = 0; i < 100; ++i) sprints.push_back(sprint("s" + std::to_string(i), "Old " + std::to_string(i), false));
  sprints.push_back(sprint("s100", "Now", true));
  yt.on_list("GET", "/api/agiles/7-1/sprints", sprints);
  yt.on_list("GET", "/api/agiles/7-0/sprints", {});
}

// These are the reads expected when the current sprint must be looked up. Two boards fit one page
// of 100, so the board list is read once. Main's sprints are read at skip 0 and then, because that
// page came back full, at skip 100.
const Trail kCurrentSprintReads = {
    "GET /api/agiles?fields=id,name&$top=100&$skip=0",
    "GET /api/agiles/7-1/sprints?fields=id,name,isCurrent,start,finish&$top=100&$skip=0",
    "GET /api/agiles/7-1/sprints?fields=id,name,isCurrent,start,finish&$top=100&$skip=100",
};

// Resolution order: a non-blank argument wins, then config (board_name or default_sprint), and for
// the sprint alone the board's current sprint. A whitespace-only argument counts as absent, while
// any other value is used untrimmed, e.g. " Main ".
TEST(IssueSprintSet, BoardAndSprintComeFromArgumentsConfigOrTheCurrentSprint) {
  struct Case {
    std::string name;
    std::string config;
    std::vector<std::string> options;
    std::string board, sprint;
    Trail reads;
  } cases[] = {
      {"arguments win over config", "board_name: Cfg\ndefault_sprint: DS\n", {"--board", "Main", "--sprint", "X"}, "Main", "X", {}},
      {"blank --board falls back to config", "board_name: Main\n", {"--board", " ", "--sprint", "X"}, "Main", "X", {}},
      {"untrimmed --board", "", {"--board", " Main ", "--sprint", "X"}, " Main ", "X", {}},
      {"default sprint without reading sprints", "default_sprint: DS\n", {"--board", "Main"}, "Main", "DS", {}},
      {"blank --sprint falls back to default", "default_sprint: DS\n", {"--board", "Main", "--sprint", "\t"}, "Main", "DS", {}},
      {"current sprint of the board", "board_name: Main\n", {}, "Main", "Now", kCurrentSprintReads},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool dry : {false, true}) {
      Env s(c.config);
      serve_boards(s.yt);
      std::vector<std::string> args{"issue", "sprint", "set", "A-1"};
      if (dry) args.insert(args.begin(), "--dry-run");
      args.insert(args.end(), c.options.begin(), c.options.end());
      auto r = s.run(args);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      // The lookup reads for the current sprint happen in dry runs too; only the final POST is
      // left out.
      Trail expected = c.reads;
      if (dry) {
        EXPECT_EQ(r.out, "DRY-RUN: would move A-1 to sprint " + c.sprint + " on board " + c.board + ".\n");
      } else {
        EXPECT_EQ(r.out, "Sprint updated for A-1 -> " + c.sprint + " (" + c.board + ").\n");
        expected.push_back(commands_post("Board {" + c.board + "} {" + c.sprint + "}", {"A-1"}));
      }
      EXPECT_EQ(s.trail(), expected);
    }
  }
}

// When no sprint has isCurrent set, the choice falls first to a sprint whose dates enclose the
// time of the run. Failing that, it falls to the highest trailing number, compared as a number: 12
// beats 9 and 3, although as text "Sprint 9" sorts above "Sprint 12".
TEST(IssueSprintSet, CurrentSprintFollowsDatesThenTrailingNumber) {
  struct Case {
    std::string name;
    std::vector<Json> sprints;
    std::string chosen;
  } cases[] = {
      {"dates enclosing now", {sprint("a", "Past", false, 1000, 2000), sprint("b", "Ongoing", false, 1000, 4102444800000)}, "Ongoing"},
      {"highest trailing number", {sprint("a", "Sprint 9", false), sprint("b", "Sprint 12", false), sprint("c", "Sprint 3", false)}, "Sprint 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env s("board_name: Main\n");
    s.yt.on_list("GET", "/api/agiles", {Json{{"id", "7-1"}, {"name", "Main"}}});
    s.yt.on_list("GET", "/api/agiles/7-1/sprints", c.sprints);
    // --dry-run limits the check to the chosen sprint's name in the output; no POST is involved.
    auto r = s.run({"--dry-run", "issue", "sprint", "set", "A-1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "DRY-RUN: would move A-1 to sprint " + c.chosen + " on board Main.\n");
  }
}

// "no board anywhere" fails before any request. A configured board made only of spaces passes that
// first check and is refused later by the apply step, still before any POST.
TEST(IssueSprintSet, Failures) {
  struct Case {
    std::string name;
    std::string config;
    std::vector<std::string> args;
    std::string err;  // whole report, or its start when it ends in "HTTP "
    bool posted;
  } cases[] = {
      {"no board anywhere", "", {"issue", "sprint", "set", "A-1", "--sprint", "X"},
       "Error: no board specified: pass --board <name> or set `config set board <name>`\n", false},
      {"board that does not exist", "", {"issue", "sprint", "set", "A-1", "--board", "Nope"},
       "Error: list sprints\n\nCaused by:\n    board 'Nope' not found\n", false},
      {"board without sprints", "", {"--dry-run", "issue", "sprint", "set", "A-1", "--board", "Ops"},
       "Error: could not determine current sprint for board 'Ops' (no sprints found); pass --sprint <name>\n", false},
      {"configured board of spaces", "board_name: '  '\n", {"issue", "sprint", "set", "A-1", "--sprint", "X"},
       "Error: apply sprint to issues\n\nCaused by:\n    board name is required\n", false},
      {"refused", "", {"issue", "sprint", "set", "A-1", "--board", "Main", "--sprint", "X"},
       "Error: apply sprint to issues\n\nCaused by:\n    HTTP ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env s(c.config);
    serve_boards(s.yt);
    // Every case gets a refusing command endpoint, so only a case that reaches the POST can fail
    // with an HTTP cause.
    s.yt.on("POST", "/api/commands", Response::error(400, "bad", "no such sprint"));
    auto r = s.run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // Reports ending in "HTTP " are matched as a prefix, because the status text that follows is
    // not pinned.
    if (c.err.ends_with("HTTP ")) EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    else EXPECT_EQ(r.err, c.err);
    // Only the refused case posts, exactly once; every other case fails before writing anything.
    EXPECT_EQ(s.yt.requests_to("POST", "/api/commands").size(), c.posted ? 1u : 0u);
  }
}

TEST(IssueSprintSet, DryRunShowsABlankConfiguredBoardAsItIs) {
  Env s("board_name: '  '\n");
  auto r = s.run({"--dry-run", "issue", "sprint", "set", "A-1", "--sprint", "X"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The two-space board is printed unchanged between "board " and ".", and no request is made
  // because the sprint is given.
  EXPECT_EQ(r.out, "DRY-RUN: would move A-1 to sprint X on board   .\n");
  EXPECT_TRUE(s.yt.requests().empty());
}

// ---- tag add / remove ----

TEST(IssueTag, SendsOneCommandAndConfirms) {
  // Each case pairs a verb and tag with the command text sent, the confirmation, the dry-run line
  // and the JSON action name.
  struct Case {
    std::string verb, tag, command, done, dry, action;
  } cases[] = {
      {"add", "wip", "tag wip", "Tagged A 1 with `wip`.", "DRY-RUN: would tag A 1 with `wip`.", "tag-add"},
      {"remove", "wip", "remove tag wip", "Removed `wip` from A 1.", "DRY-RUN: would remove tag `wip` from A 1.", "tag-remove"},
      {"add", "", "tag ", "Tagged A 1 with ``.", "DRY-RUN: would tag A 1 with ``.", "tag-add"},
  };
  // The empty-tag case still sends "tag " with its trailing space, and the messages show the tag
  // as an empty pair of backticks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Env s;
    // The id "A 1" contains a space and is sent in the body as it is.
    auto r = s.run({"issue", "tag", c.verb, "A 1", c.tag});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.done + "\n");
    EXPECT_EQ(s.trail(), (Trail{commands_post(c.command, {"A 1"})}));

    s.yt.clear_requests();
    r = s.run({"-q", "issue", "tag", c.verb, "A 1", c.tag});
    EXPECT_EQ(r.out, "");
    // A quiet run still posts its one command.
    EXPECT_EQ(s.trail().size(), 1u);

    // Only dry runs follow, so the request list must stay empty from this clear onward.
    s.yt.clear_requests();
    r = s.run({"--dry-run", "issue", "tag", c.verb, "A 1", c.tag});
    EXPECT_EQ(r.out, c.dry + "\n");
    r = s.run({"--dry-run", "-q", "issue", "tag", c.verb, "A 1", c.tag});
    EXPECT_EQ(r.out, "");
    r = s.run({"--dry-run", "-q", "issue", "tag", c.verb, "A 1", c.tag, "--json"});
    // The dry-run JSON names the single issue under "issue", unlike the "issues" list that sprint
    // set prints.
    EXPECT_EQ(r.out, "{\n  \"issue\": \"A 1\",\n  \"action\": \"" + c.action + "\",\n  \"tag\": \"" + c.tag +
                         "\",\n  \"dry_run\": true,\n  \"ok\": true\n}\n");
    EXPECT_TRUE(s.yt.requests().empty());
  }
}

TEST(IssueTag, JsonAfterApplyingAndRefusal) {
  Env s;
  auto r = s.run({"issue", "tag", "add", "A-1", "wip", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"issue\": \"A-1\",\n  \"action\": \"tag-add\",\n  \"tag\": \"wip\",\n  \"dry_run\": false,\n"
                   "  \"ok\": true\n}\n");

  // Replacing the handler makes the next command POST fail with 400.
  s.yt.on("POST", "/api/commands", Response::error(400, "bad", "no tag"));
  r = s.run({"issue", "tag", "remove", "A-1", "wip", "--json"});
  EXPECT_EQ(r.exit_code, 1);
  // A failed command prints no JSON even with --json; the report names both the command text and
  // the issue.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: apply `remove tag wip` to A-1\n\nCaused by:\n    HTTP 400", 0), 0u) << r.err;
}

// ---- apply ----

TEST(IssueApply, SendsTheTextUntrimmedToAllIssuesInOneRequest) {
  Env s;
  // The leading and trailing spaces of the command stay in the query and in the confirmation line.
  auto r = s.run({"issue", "apply", "A-1", "B-2", "--command", " state Done "});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Applied ` state Done ` to A-1, B-2.\n");
  EXPECT_EQ(s.trail(), (Trail{commands_post(" state Done ", {"A-1", "B-2"})}));

  s.yt.clear_requests();
  r = s.run({"-q", "issue", "apply", "A-1", "-c", "tag x"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(s.trail(), (Trail{commands_post("tag x", {"A-1"})}));
}

// Trail prefix of one preview request. A dry-run apply posts the same query-and-issues body to the
// assist endpoint instead of /api/commands, asking for each parsed command's description, error
// and delete flags plus a comment.
constexpr const char* kAssist = "POST /api/commands/assist?fields=commands(description,error,delete),comment ";

TEST(IssueApply, DryRunPrintsYouTrackParseAndWritesNothing) {
  Env s;
  // Two canned replies in turn: the first parses two commands, the second has no commands key at
  // all.
  s.yt.on_sequence(
      "POST", "/api/commands/assist",
      {Response::json({{"commands",
                        {{{"description", "Set <b>State</b> to Done"}, {"error", false}, {"delete", false}},
                         {{"description", "Unknown <i>Sate</i>"}, {"error", true}, {"delete", true}}}},
                       {"comment", "not shown"}}),
       Response::json({{"comment", "nothing"}})});
  auto r = s.run({"--dry-run", "issue", "apply", "A-1", "B-2", "-c", "state Done Sate"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Markup tags are stripped from the descriptions. A command flagged error prints as "ERROR:" and
  // any other as "would:", and the comment field is not printed.
  EXPECT_EQ(r.out,
            "DRY-RUN: would POST /api/commands with `state Done Sate` on 2 issue(s): A-1, B-2\n"
            "  would: Set State to Done\n"
            "  ERROR: Unknown Sate\n");

  r = s.run({"--dry-run", "issue", "apply", "A-1", "-c", "zzz"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "DRY-RUN: would POST /api/commands with `zzz` on 1 issue(s): A-1\n"
            "  YouTrack parsed no commands from that string.\n");

  // A quiet dry run prints nothing but still asks the server to parse, as the third assist line in
  // the trail shows.
  r = s.run({"--dry-run", "-q", "issue", "apply", "A-1", "-c", "zzz"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");

  const std::string body_2 = Json{{"query", "state Done Sate"}, {"issues", {{{"idReadable", "A-1"}}, {{"idReadable", "B-2"}}}}}.dump();
  const std::string body_1 = Json{{"query", "zzz"}, {"issues", {{{"idReadable", "A-1"}}}}}.dump();
  // There are three assist requests and not a single POST to /api/commands, so previews never
  // write.
  EXPECT_EQ(s.trail(), (Trail{kAssist + body_2, kAssist + body_1, kAssist + body_1}));
}

TEST(IssueApply, Failures) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string err;  // whole report, or its start when it ends in "HTTP "
  } cases[] = {
      {"blank command", {"issue", "apply", "A-1", "-c", "   "}, "Error: --command is required\n"},
      {"empty command in a dry run", {"--dry-run", "issue", "apply", "A-1", "-c", ""}, "Error: --command is required\n"},
      {"preview refused", {"--dry-run", "issue", "apply", "A-1", "-c", "state Done"},
       "Error: parse `state Done`\n\nCaused by:\n    HTTP "},
      {"command refused", {"issue", "apply", "A-1", "-c", "state Done"}, "Error: apply `state Done`\n\nCaused by:\n    HTTP "},
  };
  // A whitespace-only or empty command is rejected before any request, even in a dry run. A
  // preview failure is reported under "parse" and a real failure under "apply", each with its HTTP
  // cause.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env s;
    s.yt.on("POST", "/api/commands", Response::error(400, "bad", "Unknown command"));
    // The assist endpoint answers 500 so that the preview case fails.
    s.yt.on("POST", "/api/commands/assist", Response::error(500, "oops"));
    auto r = s.run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    if (c.err.ends_with("HTTP ")) EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    else {
      EXPECT_EQ(r.err, c.err);
      // The no-request check applies only to the early rejections, whose reports are matched
      // whole.
      EXPECT_TRUE(s.yt.requests().empty());
    }
  }
}

// ---- all of them ----

TEST(IssueSprintTagApply, NeedUrlAndTokenEvenInADryRun) {
  // The six commands cover every subcommand tested in this file. The two marked ones would fail
  // for another reason later, so they show that the missing url and token is checked first.
  const std::vector<std::vector<std::string>> commands = {
      {"issue", "sprint", "show", "A-1"},
      {"issue", "sprint", "set", "A-1", "--board", "Main", "--sprint", "S"},
      {"issue", "sprint", "set", "A-1"},  // before the missing board is noticed
      {"issue", "tag", "add", "A-1", "wip"},
      {"issue", "tag", "remove", "A-1", "wip", "--json"},
      {"issue", "apply", "A-1", "-c", " "},  // before the blank command is noticed
  };
  // The empty token leaves the profile without one, and a single fixture serves all six runs.
  Env s("", "");
  for (auto args : commands) {
    args.insert(args.begin(), "--dry-run");
    auto r = s.run(args);
    // args[2] is the subcommand word ("sprint", "tag" or "apply") after the inserted --dry-run and
    // "issue", so a failure names the command that broke.
    EXPECT_EQ(r.exit_code, 1) << args[2];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: url and token must be set; run 'vorn auth login --base-url <url>'\n") << args[2];
  }
  // None of the six runs reaches the server.
  EXPECT_TRUE(s.yt.requests().empty());
}

}  // namespace
