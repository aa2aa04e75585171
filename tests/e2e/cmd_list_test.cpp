/*
 * End-to-end tests for the list command. Each test builds an Env, which starts a fake YouTrack
 * server and writes a "work" config pointing at it. The test then scripts the server's answers,
 * runs the CLI binary and checks its stdout, stderr and exit code, along with the requests the
 * server recorded. The helpers below build issue JSON whose customFields are name/value pairs. The
 * cases cover table layout, JSON flattening, grouping order, peak memory on very wide tables,
 * paging parameters, query text and error context.
 */
#include <gtest/gtest.h>

#include "cli_env.hpp"
#include "fake_youtrack.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::Json;
using vorn::testing::RecordedRequest;
using vorn::testing::Response;

// Each test builds its own Env, so server state and config are never shared between tests or
// between loop cases.
struct Env : vorn::testing::CliEnv {
  vorn::testing::FakeYouTrack yt;

  // configure runs in the constructor body, after the yt member is built, so base_url is already
  // valid; extra appends raw config lines such as "board_name: Team\n".
  explicit Env(std::string extra = "") : CliEnv(VORN_BINARY) {
    configure("work", "url: " + yt.base_url() + "\ntoken: t\n" + extra);
  }
  // Matches only the page reads of the issue list, not the per-issue sprint reads; the paging
  // tests rely on this when they expect a size of 1.
  std::vector<RecordedRequest> searches() const { return yt.requests_to("GET", "/api/issues"); }
};

Json field(std::string name, Json value) { return {{"name", std::move(name)}, {"value", std::move(value)}}; }

// An issue with no fields gets an empty customFields array, which the table shows as N/A in every
// field column.
Json issue(std::string id, std::string summary, Json fields = Json::array()) {
  return {{"idReadable", std::move(id)}, {"summary", std::move(summary)}, {"customFields", std::move(fields)}};
}

// Four issues in server order; only A-9 is in a sprint, the sprints of B-1
// cannot be read.
void serve_four(vorn::testing::FakeYouTrack& yt) {
  yt.on_list("GET", "/api/issues",
             {issue("B-2", "second b", Json::array({field("Type", {{"name", "Bug"}}), field("State", {{"name", "Open"}})})),
              issue("A-10", "ten", Json::array({field("Assignee", {{"login", "al"}, {"fullName", "Al Bo"}})})),
              issue("A-9", "nine", Json::array({field("Estimation", {{"presentation", "2h"}}),
                                                 field("Spent time", {{"presentation", "1h"}})})),
              issue("B-1", "first b", Json::array({field("Status", {{"name", "Ignored"}})}))});
  // The wildcard gives every issue an empty sprint list; the more specific routes below take
  // precedence for A-9 and B-1, as the expected table shows.
  yt.on_json("GET", "/api/issues/*/sprints", Json::array());
  yt.on_json("GET", "/api/issues/A-9/sprints",
             Json::array({{{"id", "s1"}, {"name", "S1"}}, {{"id", "s2"}, {"name", "S2"}}}));
  // A failed sprint read does not fail the command: B-1 still prints, with N/A in the Sprint
  // column, and the exit code is 0.
  yt.on("GET", "/api/issues/B-1/sprints", Response::error(404, "Not Found"));
}

// Grouping sorts A-9 before A-10 by number, not by text. Status is read from the "State" field, so
// B-1's "Status" field is ignored. Assignee shows fullName, or "unassigned" when the field is
// absent.
TEST(ListCommand, ReadsEveryIssueAndItsSprintsThenGroupsByProjectAndNumber) {
  Env s;
  serve_four(s.yt);
  auto r = s.run({"list"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "+---+------+------+--------+------------+------------+--------+------------+----------+\n"
            "| # | ID   | Type | Status | Estimation | Spent Time | Sprint | Assignee   | Title    |\n"
            "+=====================================================================================+\n"
            "| 1 | A-9  | N/A  | N/A    | 2h         | 1h         | S1, S2 | unassigned | nine     |\n"
            "|---+------+------+--------+------------+------------+--------+------------+----------|\n"
            "| 2 | A-10 | N/A  | N/A    | N/A        | N/A        | N/A    | Al Bo      | ten      |\n"
            "|---+------+------+--------+------------+------------+--------+------------+----------|\n"
            "| 3 | B-1  | N/A  | N/A    | N/A        | N/A        | N/A    | unassigned | first b  |\n"
            "|---+------+------+--------+------------+------------+--------+------------+----------|\n"
            "| 4 | B-2  | Bug  | Open   | N/A        | N/A        | N/A    | unassigned | second b |\n"
            "+---+------+------+--------+------------+------------+--------+------------+----------+\n"
            "4 issues\n");
  // One page (short), then one sprint read per issue in server order.
  std::vector<std::string> paths;
  // requests() keeps every call in arrival order, including the sprint reads.
  for (const auto& q : s.yt.requests()) paths.push_back(q.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/issues", "/api/issues/B-2/sprints", "/api/issues/A-10/sprints",
                                             "/api/issues/A-9/sprints", "/api/issues/B-1/sprints"}));
  auto search = s.searches().at(0);
  // The default query is unresolved issues assigned to the current user. The page is 100 wide from
  // offset 0, and four results end paging after one read.
  EXPECT_EQ(search.query_param("query"), "#Unresolved for:me");
  EXPECT_EQ(search.query_param("$top"), "100");
  EXPECT_EQ(search.query_param("$skip"), "0");
}

// In the JSON output, custom field names become top-level keys. A "summary" field does not
// override the real summary, and a nameless field is dropped. The duplicate Priority keeps its
// first key position but takes the later value. sprints is placed before the raw customFields,
// which --custom-fields keeps with all five entries.
TEST(ListCommand, JsonFlattensFieldsAndKeepsServerOrderWithoutGrouping) {
  Env s;
  s.yt.on_list("GET", "/api/issues",
               {issue("X-2", "real summary",
                      Json::array({field("summary", {{"name", "fake"}}), field("Priority", {{"name", "Low"}}),
                                   field("", {{"name", "nameless"}}), field("Type", {{"name", "Task"}}),
                                   field("Priority", {{"name", "High"}})})),
                issue("X-1", "one")});
  s.yt.on_json("GET", "/api/issues/*/sprints", Json::array());
  s.yt.on_json("GET", "/api/issues/X-1/sprints", Json::array({{{"id", "s1"}, {"name", "S1"}}}));
  auto r = s.run({"list", "--json", "--group-by", "none", "--custom-fields"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto out = Json::parse(r.out);
  ASSERT_EQ(out.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : out[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"idReadable", "summary", "Priority", "Type", "sprints", "customFields"}));
  EXPECT_EQ(out[0]["summary"], "real summary");
  EXPECT_EQ(out[0]["Priority"], "High");
  EXPECT_EQ(out[0]["customFields"].size(), 5u);
  EXPECT_EQ(out[0]["customFields"][0]["name"], "summary");
  EXPECT_EQ(out[0]["sprints"], Json::array());
  EXPECT_EQ(out[1]["idReadable"], "X-1");
  EXPECT_EQ(out[1]["sprints"][0]["name"], "S1");
  // The JSON document ends with a newline.
  EXPECT_EQ(r.out.back(), '\n');
}

// Prefixes sort A, AB, NODASH, X. Within X, the ids "1a", "0" and the overflowing number are tied
// and keep their server order, so the sort must be stable. "+2" sorts after them.
TEST(ListCommand, GroupingOrdersByPrefixThenNumberStably) {
  Env s;
  s.yt.on_list("GET", "/api/issues",
               {issue("X-+2", "plus"), issue("X-1a", "tie first"), issue("AB-1", "ab"), issue("X-0", "tie second"),
                issue("NODASH", "n"), issue("X-99999999999999999999", "too big, tie third"), issue("A-3", "a")});
  s.yt.on_json("GET", "/api/issues/*/sprints", Json::array());
  auto r = s.run({"list", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> ids;
  for (const auto& i : Json::parse(r.out)) ids.push_back(i["idReadable"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"A-3", "AB-1", "NODASH", "X-1a", "X-0", "X-99999999999999999999", "X-+2"}));
}

TEST(ListCommand, EmptyResultShowsTheBareTableAndZeroIssues) {
  Env s;
  // With no issues, column widths come from the headers alone. The header and closing border still
  // print, with no rows between them.
  s.yt.on_list("GET", "/api/issues", {});
  auto r = s.run({"list"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "+---+----+------+--------+------------+------------+--------+----------+-------+\n"
            "| # | ID | Type | Status | Estimation | Spent Time | Sprint | Assignee | Title |\n"
            "+==============================================================================+\n"
            "+---+----+------+--------+------------+------------+--------+----------+-------+\n"
            "0 issues\n");
}

// One long title widens every row of the table: printing it must not hold
// the whole table, which is far larger than the answer it shows.
TEST(ListCommand, AWideTableIsPrintedWithoutHoldingItWhole) {
  const auto run_with_title = [](std::size_t title_bytes) {
    Env s;
    std::vector<Json> issues;
    // 150 rows make the single wide title widen every separator line too, so the whole table grows
    // to about 300 lines of 128 KiB each.
    for (int i = 1; i <= 150; ++i) issues.push_back(issue("A-" + std::to_string(i), "short"));
    issues.back()["summary"] = std::string(title_bytes, 'w');
    s.yt.on_list("GET", "/api/issues", issues);
    s.yt.on_json("GET", "/api/issues/*/sprints", Json::array());
    return s.run({"list"});
  };
  const auto narrow = run_with_title(10);
  const auto wide = run_with_title(128 * 1024);
  ASSERT_EQ(narrow.exit_code, 0) << narrow.err;
  ASSERT_EQ(wide.exit_code, 0) << wide.err;
  // 36 MiB is a floor just under that total of roughly 38 MiB.
  ASSERT_GT(wide.out.size(), 36u << 20);
  EXPECT_NE(wide.out.find("| " + std::string(128 * 1024, 'w') + " |"), std::string::npos);
  // Peak memory may rise by less than 16 MiB over the narrow run, far below the output size. This
  // holds only if rows are written out as they are formatted.
  EXPECT_LT(wide.max_rss_kib, narrow.max_rss_kib + 16 * 1024)
      << "peak " << wide.max_rss_kib << " KiB against " << narrow.max_rss_kib << " KiB for a narrow table";
}

TEST(ListCommand, PagingOptionsReadOnePageWithOnlyTheGivenParameters) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> top, skip;
  } cases[] = {
      {{"--top", "5"}, "5", std::nullopt},
      {{"--skip", "200"}, std::nullopt, "200"},
      {{"--top", "1", "--skip", "2"}, "1", "2"},
  };
  // Only the paging options that were given are sent; an absent one reads back as nullopt. An
  // explicit window is read once, with no further pages.
  for (const auto& c : cases) {
    Env s;
    s.yt.on_list("GET", "/api/issues", {issue("A-1", "one")});
    s.yt.on_json("GET", "/api/issues/*/sprints", Json::array());
    std::vector<std::string> args{"list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = s.run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(s.searches().size(), 1u);
    EXPECT_EQ(s.searches()[0].query_param("$top"), c.top);
    EXPECT_EQ(s.searches()[0].query_param("$skip"), c.skip);
  }
}

TEST(ListCommand, QueryText) {
  struct Case {
    std::vector<std::string> args;
    std::string extra_config;
    std::string query;
  } cases[] = {
      {{"--query", "  project: X  ", "--include-resolved"}, "", "project: X"},
      {{"--query", "   "}, "", "#Unresolved for:me"},
      {{"--include-resolved", "-a", "unassigned", "-t", "Bug"}, "", "assignee: unassigned Type: Bug"},
      {{"-s", "Sprint 4"}, "board_name: Team\n", "#Unresolved for:me Board Team: {Sprint 4}"},
  };
  // Cases: query text is trimmed, and a blank query falls back to the default. --include-resolved
  // drops "#Unresolved". An explicit assignee replaces "for:me". A sprint filter adds "Board
  // <board>: {<sprint>}" using board_name from the config.
  for (const auto& c : cases) {
    Env s(c.extra_config);
    s.yt.on_list("GET", "/api/issues", {});
    std::vector<std::string> args{"list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = s.run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(s.searches().size(), 1u);
    EXPECT_EQ(s.searches()[0].query_param("query"), c.query);
  }
}

TEST(ListCommand, SprintFilterNeedsABoard) {
  Env s;
  // No board is configured or passed, so the command fails before any request is sent.
  auto r = s.run({"list", "--sprint", "S1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: sprint filter requires a board: pass --board or set `config set board <name>`\n");
  EXPECT_TRUE(s.yt.requests().empty());
}

TEST(ListCommand, FailedPageReportsTheFetchContext) {
  struct Case {
    std::vector<std::string> args;
    std::string context;
  } cases[] = {{{"list"}, "fetch issues"}, {{"list", "--top", "3"}, "fetch issues page"}};
  for (const auto& c : cases) {
    Env s;
    // The page read fails, so nothing is printed on stdout.
    s.yt.on("GET", "/api/issues", Response::error(404, "Not Found", "gone"));
    auto r = s.run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // rfind with position 0 checks that stderr starts with the context. A plain list reports
    // "fetch issues", while explicit paging reports "fetch issues page". The cause chain that
    // follows must mention the 404 status.
    EXPECT_EQ(r.err.rfind("Error: " + c.context + "\n\nCaused by:\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("404"), std::string::npos) << r.err;
  }
}

}  // namespace
