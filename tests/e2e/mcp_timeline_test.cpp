// get_issue_timeline through `vorn mcp stdio`: how the issues are chosen,
// the requests in order, and the entries computed from fields and links.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_youtrack.hpp"
#include "mcp_driver.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::FakeYouTrack;
using vorn::testing::Json;
using vorn::testing::McpDriver;
using vorn::testing::Response;

// Exact field selection appended to every single-issue GET; the tests compare request targets as
// whole strings, so any change to the fields the tool asks for must be made here too.
const std::string issue_query =
    "?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name,minutes)),"
    "links(direction,linkType(name,sourceToTarget,targetToSource),issues(idReadable))";

constexpr std::int64_t march_1 = 1709251200000;   // 2024-03-01 00:00 UTC
constexpr std::int64_t april_10 = 1712707200000;  // 2024-04-10 00:00 UTC
// Used as a start date so that adding any large estimation pushes the end past what a signed
// 64-bit millisecond count can hold (see E-9).
constexpr std::int64_t last_second = 253402300799000;  // 9999-12-31 23:59:59 UTC

// Builds one custom field in the name-plus-value shape; the value may be a number, an object, a
// list or null.
Json field(std::string name, Json value) { return {{"name", name}, {"value", value}}; }
Json start(Json ms) { return field("Start date", ms); }
Json due(std::int64_t ms) { return field("Due date", ms); }
// An estimation is an object carrying minutes. E-10 shows that a bare number under the same field
// name is not read as an estimation.
Json estimation(std::int64_t minutes) {
  return field("Estimation", {{"minutes", minutes}, {"presentation", std::to_string(minutes) + "m"}});
}

// Builds one link entry. The linkType name joins both verbs with a slash, and direction tells
// which of the two verbs applies from the viewing issue's side.
Json link(std::string direction, std::string outward, std::string inward, std::vector<std::string> ids) {
  Json issues = Json::array();
  for (auto& id : ids) issues.push_back({{"idReadable", id}});
  return {{"direction", direction},
          {"linkType", {{"name", outward + "/" + inward}, {"sourceToTarget", outward}, {"targetToSource", inward}}},
          {"issues", issues}};
}

struct Fixture {
  FakeYouTrack yt;
  // The driver runs the tool binary against the fake server's base URL, so every HTTP call the
  // tool makes is recorded by yt.
  McpDriver mcp{VORN_BINARY, {.base_url = yt.base_url()}};

  // Registers the canned reply for one issue. The summary "about <id>" is what the expected
  // entries spell out, and links default to an empty array.
  void issue(const std::string& id, Json fields, Json links = Json::array()) {
    yt.on_json("GET", "/api/issues/" + id,
               {{"idReadable", id}, {"summary", "about " + id}, {"customFields", fields}, {"links", links}});
  }

  // Returns request targets (path plus query) in the order the fake received them, so tests can
  // check order, encoding and where a run stopped.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : yt.requests()) out.push_back(r.target);
    return out;
  }

  // Calls the tool and returns its entries. A failed call records a test failure and yields an
  // empty array, and the result object must hold exactly one key.
  Json entries(Json args) {
    const auto answer = mcp.call("get_issue_timeline", args);
    EXPECT_TRUE(answer.ok()) << args.dump() << ": " << answer.message.dump();
    if (!answer.ok()) return Json::array();
    const Json result = answer.json();
    EXPECT_EQ(result.size(), 1u) << result.dump();
    return result["entries"];
  }
};

// Every malformed selection is rejected with JSON-RPC invalid-params (-32602), and across all
// cases the fake records no request.
TEST(McpTimeline, SelectionIsCheckedBeforeAnyRequest) {
  Fixture f;
  const std::string neither = "provide a non-empty query or issue_ids";
  const std::string both = "provide either query or issue_ids, not both";
  const std::string bad_id = "`issue_ids` must not be empty, \".\" or \"..\"";
  // Blank or null values count as missing for the "neither" check. Yet any non-null query beside
  // any non-null issue_ids counts as both, even "" beside ["A-1"] or "x" beside [].
  const std::pair<Json, std::string> cases[] = {
      {Json::object(), neither},
      {{{"query", " \t "}}, neither},
      {{{"query", nullptr}, {"issue_ids", nullptr}}, neither},
      {{{"issue_ids", Json::array()}}, neither},
      {{{"query", ""}, {"issue_ids", {"A-1"}}}, both},
      {{{"query", "x"}, {"issue_ids", Json::array()}}, both},
      {{{"issue_ids", {"A-1", ".."}}}, bad_id},
      {{{"issue_ids", {""}}}, bad_id},
  };
  for (const auto& [args, message] : cases) {
    const auto answer = f.mcp.call("get_issue_timeline", args);
    EXPECT_EQ(answer.error_code(), -32602) << args.dump();
    EXPECT_EQ(answer.error_message(), message) << args.dump();
  }
  // dry_run is refused with the same code even when the selection itself is valid.
  const auto dry = f.mcp.call("get_issue_timeline", {{"issue_ids", {"A-1"}}, {"dry_run", true}});
  EXPECT_EQ(dry.error_code(), -32602);
  EXPECT_TRUE(f.yt.requests().empty());
}

TEST(McpTimeline, QuerySelectsTheIssuesInYouTracksOrder) {
  Fixture f;
  // The id search lists Q-2 before Q-1, and the entries keep that order rather than sorting.
  f.yt.on_list("GET", "/api/issues", {Json{{"idReadable", "Q-2"}}, Json{{"idReadable", "Q-1"}}});
  f.issue("Q-1", Json::array());
  f.issue("Q-2", Json::array());

  auto entries = f.entries({{"query", " project: Q #Unresolved"}});
  ASSERT_EQ(entries.size(), 2u);
  // An issue without custom fields or links yields only id, summary and the two lists that are
  // present even when empty.
  EXPECT_EQ(entries[0].dump(), R"({"id":"Q-2","summary":"about Q-2","dependencies":[],"children":[]})");
  EXPECT_EQ(entries[1]["id"], "Q-1");
  // The query goes out untrimmed and percent-encoded.
  EXPECT_EQ(f.targets(), (std::vector<std::string>{
                             "/api/issues?fields=idReadable&query=%20project%3A%20Q%20%23Unresolved&$top=100&$skip=0",
                             "/api/issues/Q-2" + issue_query, "/api/issues/Q-1" + issue_query}));

  // An empty search result means no per-issue reads follow: one request in total, and the answer
  // text is the object pretty-printed with two-space indentation.
  f.yt.on_list("GET", "/api/issues", {});
  f.yt.clear_requests();
  const auto answer = f.mcp.call("get_issue_timeline", {{"query", "nothing"}});
  ASSERT_TRUE(answer.ok()) << answer.message.dump();
  EXPECT_EQ(answer.text(), "{\n  \"entries\": []\n}");
  EXPECT_EQ(f.yt.requests().size(), 1u);
}

TEST(McpTimeline, IdsAreReadInTheGivenOrderAndOneFailureFailsAll) {
  Fixture f;
  // Ids without their own route fall to this wildcard reply. The entry id is therefore taken from
  // the response (W-1), not from the requested id.
  f.yt.on_json("GET", "/api/issues/*", {{"idReadable", "W-1"}});
  f.yt.on("GET", "/api/issues/U-404", Response::error(404, "Not Found", "Entity with id U-404 not found"));
  f.issue("B-1", Json::array());
  f.issue("B-2", Json::array());

  // Duplicates are fetched and listed again. The odd id is sent percent-encoded, with '/' as %2F
  // and ü as its UTF-8 bytes.
  auto entries = f.entries({{"issue_ids", {"B-2", "B-1", "B-2", "x y/ü"}}});
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0]["id"], "B-2");
  EXPECT_EQ(entries[1]["id"], "B-1");
  EXPECT_EQ(entries[2]["id"], "B-2");
  EXPECT_EQ(entries[3]["id"], "W-1");
  EXPECT_EQ(f.targets(), (std::vector<std::string>{"/api/issues/B-2" + issue_query, "/api/issues/B-1" + issue_query,
                                                   "/api/issues/B-2" + issue_query,
                                                   "/api/issues/x%20y%2F%C3%BC" + issue_query}));

  f.yt.clear_requests();
  // Reads run one after another and stop at the first failure, so B-2 is never requested. The
  // whole call then fails with -32603, carrying status, full URL and body.
  auto answer = f.mcp.call("get_issue_timeline", {{"issue_ids", {"B-1", "U-404", "B-2"}}});
  EXPECT_EQ(answer.error_code(), -32603);
  EXPECT_EQ(answer.error_message(), "HTTP 404 Not Found from " + f.yt.base_url() + "/api/issues/U-404" + issue_query +
                                        R"(: {"error":"Not Found","error_description":"Entity with id U-404 not found"})");
  EXPECT_EQ(f.targets(), (std::vector<std::string>{"/api/issues/B-1" + issue_query, "/api/issues/U-404" + issue_query}));

  // A reply without idReadable fails decoding, which also aborts the call with -32603.
  f.yt.on_json("GET", "/api/issues/V-1", {{"summary", "no id"}});
  answer = f.mcp.call("get_issue_timeline", {{"issue_ids", {"V-1"}}});
  EXPECT_EQ(answer.error_code(), -32603);
  EXPECT_TRUE(answer.error_message().starts_with("decode response from " + f.yt.base_url() + "/api/issues/V-1"))
      << answer.error_message();
}

// A stored due date wins and sets end_date_stored; otherwise the end is computed from start and
// estimation.
TEST(McpTimeline, EndDatesAreStoredOrComputedFromTheEstimation) {
  Fixture f;
  f.issue("E-1", {start(march_1), estimation(960)});
  f.issue("E-2", {start(march_1), estimation(961)});
  f.issue("E-3", {start(march_1), estimation(961), due(april_10)});
  f.issue("E-4", {start(march_1), estimation(0)});
  f.issue("E-5", {due(april_10)});
  f.issue("E-6", {estimation(480)});
  // E-7: a start value wrapped as {"value": ms} is still read as the start date.
  f.issue("E-7", {start({{"value", march_1}}), estimation(480)});
  f.issue("E-8", {start(march_1), estimation(-5)});
  // Ends that leave the 64-bit range are left out, not wrapped around.
  f.issue("E-9", {start(last_second), estimation(9'000'000'000'000'000'000)});
  // E-10: a start one hour into the day still gives the UTC date 2024-03-01.
  f.issue("E-10", {start(march_1 + 3'600'000), field("Estimation", 960)});  // a bare number is no estimation

  const auto entries = f.entries({{"issue_ids", {"E-1", "E-2", "E-3", "E-4", "E-5", "E-6", "E-7", "E-8", "E-9", "E-10"}}});
  // The dates fit end = start + ceil(minutes / 480) days: 480 gives 1 day (03-02), 960 gives 2
  // (03-03) and 961 gives 3 (03-04). There is no end_date without a start, with a zero or negative
  // estimation, or when the end overflows.
  const Json expected = Json::parse(R"([
    {"id":"E-1","summary":"about E-1","start_date":"2024-03-01","estimation_minutes":960,"end_date":"2024-03-03","end_date_stored":false,"dependencies":[],"children":[]},
    {"id":"E-2","summary":"about E-2","start_date":"2024-03-01","estimation_minutes":961,"end_date":"2024-03-04","end_date_stored":false,"dependencies":[],"children":[]},
    {"id":"E-3","summary":"about E-3","start_date":"2024-03-01","estimation_minutes":961,"end_date":"2024-04-10","end_date_stored":true,"dependencies":[],"children":[]},
    {"id":"E-4","summary":"about E-4","start_date":"2024-03-01","estimation_minutes":0,"dependencies":[],"children":[]},
    {"id":"E-5","summary":"about E-5","end_date":"2024-04-10","end_date_stored":true,"dependencies":[],"children":[]},
    {"id":"E-6","summary":"about E-6","estimation_minutes":480,"dependencies":[],"children":[]},
    {"id":"E-7","summary":"about E-7","start_date":"2024-03-01","estimation_minutes":480,"end_date":"2024-03-02","end_date_stored":false,"dependencies":[],"children":[]},
    {"id":"E-8","summary":"about E-8","start_date":"2024-03-01","estimation_minutes":-5,"dependencies":[],"children":[]},
    {"id":"E-9","summary":"about E-9","start_date":"9999-12-31","estimation_minutes":9000000000000000000,"dependencies":[],"children":[]},
    {"id":"E-10","summary":"about E-10","start_date":"2024-03-01","dependencies":[],"children":[]}
  ])");
  EXPECT_EQ(entries, expected);
}

// M-1 has 3 minutes. A per_day of 2 gives ceil(3/2) = 2 days (03-03), 3 gives 1 day (03-02), and 1
// or anything below gives 3 days (03-04).
TEST(McpTimeline, MinutesPerDayTurnsAnEstimationIntoDays) {
  Fixture f;
  f.issue("M-1", {start(march_1), estimation(3)});
  // With INT64_MAX minutes and a small per_day, the day count leaves the date range, so end_date
  // is absent and value() returns "". Only a per_day of INT64_MAX brings it down to 1 day.
  f.issue("M-2", {start(march_1), estimation(INT64_MAX)});
  struct Case {
    std::int64_t per_day;
    std::string end_1, end_2;
  } cases[] = {
      {0, "2024-03-04", ""},  // below 2 counts as 1: a day per minute
      {-7, "2024-03-04", ""},
      {1, "2024-03-04", ""},
      {2, "2024-03-03", ""},
      {3, "2024-03-02", ""},
      {INT64_MAX, "2024-03-02", "2024-03-02"},  // the remainder rounding must not overflow
  };
  for (const auto& c : cases) {
    const auto entries = f.entries({{"issue_ids", {"M-1", "M-2"}}, {"minutes_per_day", c.per_day}});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].value("end_date", ""), c.end_1) << c.per_day;
    EXPECT_EQ(entries[1].value("end_date", ""), c.end_2) << c.per_day;
  }
}

TEST(McpTimeline, FieldNamesCanBeOverriddenAndMatchExactly) {
  Fixture f;
  // "Beginn" appears twice and the first one wins (03-01, not 03-06). "Ende" holds an empty
  // object, so the end is computed instead: 90 minutes at 60 per day rounds up to 2 days, giving
  // 03-03. Multiple assignees are joined with ", ", and the user with an empty fullName is left
  // out.
  f.issue("F-1", {field("Beginn", march_1), field("Aufwand", {{"minutes", 90}}), field("Ende", Json::object()),
                  field("Beginn", march_1 + 5 * 86'400'000LL),
                  field("Bearbeiter", {{{"login", "a"}, {"fullName", "Ann"}}, {{"login", "b"}, {"fullName", ""}},
                                       {{"login", "c"}, {"fullName", "Cy"}}}),
                  start(april_10), field("Assignee", {{"login", "jo"}, {"fullName", "Jo Smith"}})});

  auto entries = f.entries({{"issue_ids", {"F-1"}},
                            {"start_date_field", "Beginn"},
                            {"estimation_field", "Aufwand"},
                            {"due_date_field", "Ende"},
                            {"assignee_field", "Bearbeiter"},
                            {"minutes_per_day", 60}});
  EXPECT_EQ(entries[0].dump(), R"({"id":"F-1","summary":"about F-1","start_date":"2024-03-01","estimation_minutes":90,)"
                               R"("end_date":"2024-03-03","end_date_stored":false,"assignee":"Ann, Cy",)"
                               R"("dependencies":[],"children":[]})");

  // Defaults; a name that differs only in case does not match.
  entries = f.entries({{"issue_ids", {"F-1"}}});
  // The default names pick the "Start date" and "Assignee" fields from the same issue.
  EXPECT_EQ(entries[0]["start_date"], "2024-04-10");
  EXPECT_EQ(entries[0]["assignee"], "Jo Smith");
  // Lower-case "start date" does not match "Start date", and an empty assignee_field yields no
  // assignee key.
  entries = f.entries({{"issue_ids", {"F-1"}}, {"start_date_field", "start date"}, {"assignee_field", ""}});
  EXPECT_FALSE(entries[0].contains("start_date"));
  EXPECT_FALSE(entries[0].contains("assignee"));
}

// By default, OUTWARD "parent for" gives children and OUTWARD "Depends on" gives dependencies.
// INWARD "parent for" gives the parent from the first such link that has issues, so the empty link
// is skipped and G-2 is not used. The BOTH "relates to" link matches neither default.
TEST(McpTimeline, LinksGiveDependenciesParentAndChildren) {
  Fixture f;
  f.issue("P-1", Json::array(),
          Json::array({
              link("OUTWARD", "parent for", "subtask of", {"C-1", "C-2"}),
              link("OUTWARD", "Depends on", "is required for", {"D-1"}),
              link("INWARD", "Depends on", "is required for", {"D-2"}),
              link("INWARD", "parent for", "subtask of", {}),
              link("INWARD", "parent for", "subtask of", {"G-1"}),
              link("INWARD", "parent for", "subtask of", {"G-2"}),
              link("BOTH", "relates to", "relates to", {"R-1"}),
          }));

  auto entries = f.entries({{"issue_ids", {"P-1"}}});
  EXPECT_EQ(entries[0]["dependencies"], Json({"D-1"}));
  EXPECT_EQ(entries[0]["parent"], "G-1");
  EXPECT_EQ(entries[0]["children"], Json({"C-1", "C-2"}));

  // Link names match whatever their ASCII case; seen from the other side the
  // roles swap.
  entries = f.entries({{"issue_ids", {"P-1"}}, {"dependency_link", "IS REQUIRED FOR"}, {"aggregation_link", "Subtask Of"}});
  EXPECT_EQ(entries[0]["dependencies"], Json({"D-2"}));
  EXPECT_EQ(entries[0]["parent"], "C-1");
  EXPECT_EQ(entries[0]["children"], Json({"G-1", "G-2"}));

  // One verb can feed both lists.
  entries = f.entries({{"issue_ids", {"P-1"}}, {"dependency_link", "relates to"}, {"aggregation_link", "RELATES TO"}});
  EXPECT_EQ(entries[0]["dependencies"], Json({"R-1"}));
  EXPECT_EQ(entries[0]["children"], Json({"R-1"}));
  EXPECT_FALSE(entries[0].contains("parent"));
}

}  // namespace
