// The issue tools through the real `vorn mcp stdio` against the fake
// YouTrack: the requests each tool sends, its result text and its errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_youtrack.hpp"
#include "mcp_driver.hpp"
#include "mcp_expect.hpp"
#include "process.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::FakeYouTrack;
using vorn::testing::Json;
using vorn::testing::McpDriver;
using vorn::testing::Response;

// Fields that `search_issues` puts in its query string. The targets below are compared verbatim,
// so this must change whenever the tool's field list changes. Unlike the write fields, it also
// asks for `assignee`.
constexpr std::string_view kSearchFields =
    "idReadable,summary,customFields(name,value(login,fullName,presentation,name)),assignee(fullName,login)";
// Fields that create and update ask for on their POST. The created or updated issue in the answer
// is read back through this list.
constexpr std::string_view kWriteFields = "idReadable,summary,customFields(name,value(login,fullName,presentation,name))";
// Fields asked for on every page of `get_issue_activities`. The paging test appends `$top` and
// `$skip` to this text for each expected request.
constexpr std::string_view kActivityFields =
    "id,timestamp,author(login,fullName),category(id),field(name,customField(name)),"
    "added(name,id,localizedName,shortName,text),removed(name,id,localizedName,shortName,text)";

// Builds the message a tool reports when YouTrack answers with an error status: "HTTP <phrase>
// from <base url><target>: <body as sent>". For example, 404 on "/api/issues/X" with body
// {"error":"Not Found","error_description":""} gives "HTTP 404 Not Found from <base>/api/issues/X:
// {...}". The body is the JSON that `Response::error` sends, with an empty `error_description`
// when no description was given.
std::string status_text(const FakeYouTrack& yt, int status, std::string_view target, const Json& body) {
  // Only 403 and 404 get a reason phrase here; any other status would be written as the bare
  // number, so this helper fits only those two.
  const std::string phrase = status == 404 ? "404 Not Found" : status == 403 ? "403 Forbidden" : std::to_string(status);
  return "HTTP " + phrase + " from " + yt.base_url() + std::string(target) + ": " + body.dump();
}

// ---------------------------------------------------------------- search

TEST(McpIssueSearch, SendsQueryAndPagingAsGiven) {
  // The fake answers every search with an empty list, so each case checks only the request it
  // caused.
  FakeYouTrack yt;
  yt.on_json("GET", "/api/issues", Json::array());
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});
  // `query=` is always present, even when no query is given: the first case expects the target to
  // end right after `=`.
  const std::string base = "GET /api/issues?fields=" + std::string(kSearchFields) + "&query=";
  // The query is percent-encoded, with '#' as %23, ' ' as %20 and ':' as %3A. `$top` and `$skip`
  // are added only when given, in that order, and a `top` of 0 is still sent.
  const struct {
    Json args;
    std::string target;
  } cases[] = {
      {Json::object(), base},
      {{{"query", "#Unresolved for: me"}}, base + "%23Unresolved%20for%3A%20me"},
      {{{"query", "a"}, {"top", 5}, {"skip", 10}}, base + "a&$top=5&$skip=10"},
      {{{"skip", 10}}, base + "&$skip=10"},
      {{{"top", 0}}, base + "&$top=0"},
  };
  for (const auto& c : cases) {
    // Clearing before each call makes the check see only that case's request and not the ones
    // before it.
    yt.clear_requests();
    const auto answer = mcp.call("search_issues", c.args);
    ASSERT_TRUE(answer.ok()) << answer.message.dump();
    EXPECT_EQ(answer.text(), "[]");
    EXPECT_EQ(sent(yt), std::vector<std::string>{c.target}) << c.args.dump();
  }
}

// A search result gets a `sprints` list per issue from a separate request. A failed sprint lookup
// drops that issue's sprints but not the issue itself.
TEST(McpIssueSearch, FillsSprintsPerIssueAndSkipsAFailedLookup) {
  FakeYouTrack yt;
  // The first issue carries `$type` and a null description. The second has a space in its id, so
  // its sprint path must be percent-encoded.
  yt.on_json("GET", "/api/issues",
             Json::parse(R"([
               {"$type":"Issue","idReadable":"A-1","summary":"One","description":null,
                "customFields":[{"name":"Assignee","value":{"login":"jo","fullName":"Jo"}}]},
               {"idReadable":"A 2","summary":"Two","customFields":[]}])"));
  yt.on_json("GET", "/api/issues/A-1/sprints", Json::parse(R"([{"id":"s1","name":"Sprint 1"}])"));
  // Only the second issue's sprint lookup fails, with 403.
  yt.on("GET", "/api/issues/A%202/sprints", Response::error(403, "Forbidden"));
  // The log filter is raised to `warn` for `tallow::api` so that the warning about the skipped
  // lookup reaches stderr, where the end of the test looks for it.
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url(), .env = {{"VORN_LOG", "tallow::api=warn"}}});

  const auto answer = mcp.call("search_issues", {{"query", "project: A"}});
  ASSERT_TRUE(answer.ok()) << answer.message.dump();
  // `$type` is dropped and a null description becomes "". Each sprint gets defaults for the keys
  // it lacked: `isCurrent` false, `start` and `finish` null, `archived` false. The issue whose
  // lookup failed has no `sprints` key at all, rather than an empty list.
  EXPECT_EQ(answer.text(), R"([
  {
    "idReadable": "A-1",
    "summary": "One",
    "description": "",
    "customFields": [
      {
        "name": "Assignee",
        "value": {
          "login": "jo",
          "fullName": "Jo"
        }
      }
    ],
    "sprints": [
      {
        "id": "s1",
        "name": "Sprint 1",
        "isCurrent": false,
        "start": null,
        "finish": null,
        "archived": false
      }
    ]
  },
  {
    "idReadable": "A 2",
    "summary": "Two",
    "description": "",
    "customFields": []
  }
])");
  // The first request is the search. After it comes one sprint request per issue, in result order,
  // each asking only for `id,name`.
  const auto requests = sent(yt);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1], "GET /api/issues/A-1/sprints?fields=id,name");
  EXPECT_EQ(requests[2], "GET /api/issues/A%202/sprints?fields=id,name");

  // stderr is read only after the process has ended, so the log check follows `finish`.
  const auto done = mcp.finish();
  EXPECT_NE(done.err.find("could not fetch sprints for issue; continuing"), std::string::npos) << done.err;
  EXPECT_NE(done.err.find("A 2"), std::string::npos) << done.err;
}

// A failed search is reported as an internal error (-32603), and its message is the status text of
// the search request itself.
TEST(McpIssueSearch, AFailedSearchIsAnInternalError) {
  FakeYouTrack yt;
  yt.on("GET", "/api/issues", Response::error(403, "Forbidden", "no access"));
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});
  const auto answer = mcp.call("search_issues", {{"query", "x"}});
  EXPECT_EQ(answer.error_code(), -32603);
  EXPECT_EQ(answer.error_message(),
            status_text(yt, 403, "/api/issues?fields=" + std::string(kSearchFields) + "&query=x",
                        {{"error", "Forbidden"}, {"error_description", "no access"}}));
}

// ---------------------------------------------------------------- get_issue

void serve_issue(FakeYouTrack& yt) {
  // Serves the issue and each of its side sections. `resolved` and an Estimation with `minutes`
  // check that the issue object passes through unchanged.
  yt.on_json("GET", "/api/issues/A-1",
             Json::parse(R"({"idReadable":"A-1","summary":"Fix it","description":"Steps","resolved":1700000000000,
                             "customFields":[{"name":"Estimation","value":{"minutes":90,"presentation":"1h 30m"}}]})"));
  // Comments and work items are served as paged lists, so their requests carry `$top` and `$skip`.
  yt.on_list("GET", "/api/issues/A-1/comments",
             {Json::parse(R"({"id":"c1","created":1,"text":"hi","author":{"login":"jo","fullName":"Jo"}})")});
  yt.on_list("GET", "/api/issues/A-1/timeTracking/workItems",
             {Json::parse(R"({"date":2,"duration":{"minutes":30,"presentation":"30m"},
                              "author":{"login":"jo","fullName":"Jo"},"text":"work"})")});
  yt.on_json("GET", "/api/issues/A-1/sprints",
             Json::parse(R"([{"id":"s1","name":"S1","isCurrent":true,"start":10,"finish":20,"archived":false}])"));
  // The first link slot has no `direction` and the second is INWARD with no issues. Both still
  // appear in the record, each with the verb for its direction.
  yt.on_json("GET", "/api/issues/A-1/links", Json::parse(R"([
      {"linkType":{"name":"Depend","sourceToTarget":"depends on","targetToSource":"is required for","directed":true},
       "issues":[{"idReadable":"A-2","summary":"Other"}]},
      {"direction":"INWARD",
       "linkType":{"name":"Depend","sourceToTarget":"depends on","targetToSource":"is required for","directed":true},
       "issues":[]}])"));
}

TEST(McpGetIssue, ReadsEverySectionInOrderAndWritesTheRecord) {
  FakeYouTrack yt;
  serve_issue(yt);
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  const auto answer = mcp.call("get_issue", {{"issue_id", "A-1"}});
  ASSERT_TRUE(answer.ok()) << answer.message.dump();
  // The requests come in a fixed order: the issue, comments (page of 100 from 0), work items,
  // sprints, links. Only the issue read asks for `minutes`.
  EXPECT_EQ(sent(yt), (std::vector<std::string>{
                             "GET /api/issues/A-1?fields=idReadable,summary,description,"
                             "customFields(name,value(login,fullName,presentation,name,minutes))",
                             "GET /api/issues/A-1/comments?fields=id,created,updated,text,author(login,fullName)"
                             "&$top=100&$skip=0",
                             "GET /api/issues/A-1/timeTracking/workItems?fields=date,duration(minutes,presentation),"
                             "author(login,fullName),text&$top=100&$skip=0",
                             "GET /api/issues/A-1/sprints?fields=id,name,isCurrent,start,finish,archived",
                             "GET /api/issues/A-1/links?fields=direction,linkType(name,localizedName,sourceToTarget,"
                             "targetToSource,directed),issues(idReadable,summary,resolved)",
                         }));
  const Json record = answer.json();
  // The record's keys are collected in iteration order to check that the sections come out as
  // issue, comments, workItems, sprints, links, warnings. `warnings` appears even when it is
  // empty.
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"issue", "comments", "workItems", "sprints", "links", "warnings"}));
  EXPECT_EQ(record["issue"].dump(),
            R"({"idReadable":"A-1","summary":"Fix it","description":"Steps","resolved":1700000000000,)"
            R"("customFields":[{"name":"Estimation","value":{"minutes":90,"presentation":"1h 30m"}}]})");
  // A comment without `updated` gets it as null.
  EXPECT_EQ(record["comments"].dump(),
            R"([{"id":"c1","created":1,"updated":null,"text":"hi","author":{"login":"jo","fullName":"Jo"}}])");
  EXPECT_EQ(record["workItems"].dump(),
            R"([{"date":2,"duration":{"minutes":30,"presentation":"30m"},"author":{"login":"jo","fullName":"Jo"},)"
            R"("text":"work"}])");
  EXPECT_EQ(record["sprints"][0]["isCurrent"], true);
  ASSERT_EQ(record["links"].size(), 2u);
  // The slot without a direction reads OUTWARD and takes `sourceToTarget` as its verb. The INWARD
  // slot takes `targetToSource`.
  EXPECT_EQ(record["links"][0]["direction"], "OUTWARD");
  EXPECT_EQ(record["links"][0]["verb"], "depends on");
  EXPECT_EQ(record["links"][1]["verb"], "is required for");
  EXPECT_EQ(record["warnings"], Json::array());
}

// A failed side section still gives a successful answer: its section is empty and its error
// becomes a warning. A failed read of the issue itself is an error, and no side sections are read
// after it.
TEST(McpGetIssue, ASideReadFailureIsAWarningAndAMissingIssueAnError) {
  FakeYouTrack yt;
  serve_issue(yt);
  // Only the comments read fails. Work items, sprints and links are still served by `serve_issue`.
  yt.on("GET", "/api/issues/A-1/comments", Response::error(403, "Forbidden"));
  yt.on("GET", "/api/issues/NOPE-1", Response::error(404, "Not Found", "no issue"));
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  const auto answer = mcp.call("get_issue", {{"issue_id", "A-1"}});
  ASSERT_TRUE(answer.ok()) << answer.message.dump();
  const Json record = answer.json();
  EXPECT_EQ(record["comments"], Json::array());
  EXPECT_EQ(record["workItems"].size(), 1u);
  EXPECT_EQ(record["links"].size(), 2u);
  ASSERT_EQ(record["warnings"].size(), 1u);
  // Each warning is the section name, ": ", then the same status text the tool would have reported
  // as an error.
  EXPECT_EQ(record["warnings"][0],
            "comments: " + status_text(yt, 403,
                                       "/api/issues/A-1/comments?fields=id,created,updated,text,"
                                       "author(login,fullName)&$top=100&$skip=0",
                                       {{"error", "Forbidden"}, {"error_description", ""}}));

  yt.clear_requests();
  const auto missing = mcp.call("get_issue", {{"issue_id", "NOPE-1"}});
  EXPECT_EQ(missing.error_code(), -32603);
  EXPECT_EQ(missing.error_message(),
            status_text(yt, 404,
                        "/api/issues/NOPE-1?fields=idReadable,summary,description,"
                        "customFields(name,value(login,fullName,presentation,name,minutes))",
                        {{"error", "Not Found"}, {"error_description", "no issue"}}));
  // One request only: after the issue read fails, no comments, work items, sprints or links are
  // asked for.
  EXPECT_EQ(yt.requests().size(), 1u);
}

// Answers of a few values repeated to their size: kept values are held as
// their text and written out, issues past the decode budget are refused,
// and the peak stays a small multiple of the answer either way.
TEST(McpGetIssue, LargeAnswersOfSmallValuesStayNearTheirSize) {
  FakeYouTrack yt;
  // Builds a JSON text of at least 8 MiB: the head, the item, then ",item" repeated until the size
  // is reached, then the tail. For example, head "[", item "{}" and tail "]" give
  // "[{},{},...,{}]".
  auto repeated = [](std::string head, std::string_view item, std::string_view tail) {
    head += item;
    while (head.size() < (8u << 20)) head.append(",").append(item);
    return head.append(tail);
  };
  // One issue whose single custom field holds an array of millions of empty objects. Its output is
  // expected, since kept values are held as text.
  yt.on("GET", "/api/issues/BIG-1",
        Response::text(repeated(R"({"idReadable":"BIG-1","customFields":[{"name":"F","value":[)", "{}", "]}]}"),
                       "application/json"));
  // A search answer of many tiny issues. Decoding it is expected to run past the decode budget and
  // be refused.
  yt.on("GET", "/api/issues", Response::text(repeated("[", R"({"idReadable":""})", "]"), "application/json"));
  // `quarantine_size_mb=0` stops AddressSanitizer from holding freed memory back, so the peak
  // measured below reflects memory actually in use.
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url(),
                              .env = {{"ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0:quarantine_size_mb=0"}}});
  // The baseline is the process's peak resident size (VmHWM) before either large call, so the
  // check measures only the growth they cause.
  const std::size_t before = vorn::testing::status_kib(mcp.pid(), "VmHWM");

  const auto kept = mcp.call("get_issue", {{"issue_id", "BIG-1"}});
  ASSERT_TRUE(kept.ok()) << kept.message.dump().substr(0, 300);
  const std::string text = kept.text();
  EXPECT_TRUE(text.starts_with("{\n  \"issue\": {\n    \"idReadable\": \"BIG-1\",")) << text.substr(0, 200);
  // The kept array is written out pretty-printed, one `{}` per line at this depth.
  EXPECT_NE(text.find("\"value\": [\n          {},\n          {},"), std::string::npos) << text.substr(0, 300);

  // The refusal is an internal error whose message names the request and the position where
  // decoding stopped.
  const auto records = mcp.call("search_issues");
  EXPECT_EQ(records.error_code(), -32603);
  const std::string refused = records.error_message();
  EXPECT_TRUE(refused.starts_with("decode response from " + yt.base_url() + "/api/issues?")) << refused;
  EXPECT_NE(refused.find(": memory limit exceeded at line 1 column "), std::string::npos) << refused;

  // The written result of the first is some 40 MiB; its tree alone was
  // near 300 MiB.
  const std::size_t grown_mib = (vorn::testing::status_kib(mcp.pid(), "VmHWM") - before) / 1024;
  // The growth must stay under 8 * 20 = 160 MiB for answers of 8 MiB each, which rules out
  // building the whole decoded tree.
  EXPECT_LT(grown_mib, 8u * 20) << "peak grew by " << grown_mib << " MiB for answers of 8 MiB";
}

// ---------------------------------------------------------------- activities and custom fields

std::vector<Json> activities(int count) {
  // Activities with ids "a0" to "a<count-1>" and timestamp equal to their index, so the last id
  // kept shows where the list was cut.
  std::vector<Json> out;
  for (int i = 0; i < count; ++i) out.push_back({{"id", "a" + std::to_string(i)}, {"timestamp", i}});
  return out;
}

// Pages are 100 each and reading stops once `limit` items are held. With 250 available and a limit
// of 150, pages at 0 and 100 are read and the list is cut to 150. A limit of 0 still reads one
// page. With no limit and 100 available, only one page is read. A limit of 500 reads the empty
// page at 100 before stopping.
TEST(McpIssueActivities, PagesUntilTheLimitAndCutsThere) {
  const struct {
    int available;
    Json args;
    std::vector<std::string> skips;
    std::size_t returned;
  } cases[] = {
      {250, {{"limit", 150}}, {"0", "100"}, 150},
      {250, {{"limit", 0}}, {"0"}, 0},
      {100, Json::object(), {"0"}, 100},
      {100, {{"limit", 500}}, {"0", "100"}, 100},
      {30, {{"limit", 5}}, {"0"}, 5},
  };
  for (const auto& c : cases) {
    FakeYouTrack yt;
    yt.on_list("GET", "/api/issues/A-1/activities", activities(c.available));
    McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});
    Json args = c.args;
    args["issue_id"] = "A-1";
    const auto answer = mcp.call("get_issue_activities", args);
    ASSERT_TRUE(answer.ok()) << answer.message.dump();
    const Json list = answer.json();
    ASSERT_EQ(list.size(), c.returned) << args.dump();
    if (!list.empty()) {
      // The last kept id is "a<returned-1>", so the cut keeps the first items in their order.
      EXPECT_EQ(list.back()["id"], "a" + std::to_string(c.returned - 1));
    }
    std::vector<std::string> expected;
    for (const auto& skip : c.skips) {
      expected.push_back("GET /api/issues/A-1/activities?fields=" + std::string(kActivityFields) +
                         "&$top=100&$skip=" + skip);
    }
    EXPECT_EQ(sent(yt), expected) << args.dump();
  }
}

// Every activity is written with all its keys. The bare `{"id":"1-3"}` gets timestamp 0, an author
// and a category with empty strings, and null for field, added and removed.
TEST(McpIssueActivities, WritesEveryKeyOfAnActivity) {
  FakeYouTrack yt;
  yt.on_list("GET", "/api/issues/A-1/activities",
             {Json::parse(R"({"id":"1-2","timestamp":5,"author":{"login":"jo","fullName":"Jo"},
                              "category":{"id":"CustomFieldCategory"},
                              "field":{"name":"State","customField":{"name":"State"}},
                              "added":[{"name":"Fixed"}],"removed":[{"name":"Open"}]})"),
              Json::parse(R"({"id":"1-3"})")});
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});
  const auto answer = mcp.call("get_issue_activities", {{"issue_id", "A-1"}});
  ASSERT_TRUE(answer.ok()) << answer.message.dump();
  EXPECT_EQ(answer.json().dump(),
            R"([{"id":"1-2","timestamp":5,"author":{"login":"jo","fullName":"Jo"},"category":{"id":"CustomFieldCategory"},)"
            R"("field":{"name":"State","customField":{"name":"State"}},"added":[{"name":"Fixed"}],"removed":[{"name":"Open"}]},)"
            R"({"id":"1-3","timestamp":0,"author":{"login":"","fullName":""},"category":{"id":""},"field":null,)"
            R"("added":null,"removed":null}])");
}

// Unlike search, this tool keeps `$type` inside values and asks for it. A field without a value
// gets `"value": null`, and an issue with no `customFields` gives an empty list.
TEST(McpIssueCustomFields, ReturnsTheFieldsAsSent) {
  FakeYouTrack yt;
  yt.on_json("GET", "/api/issues/A-1",
             Json::parse(R"({"$type":"Issue","customFields":[
               {"name":"Priority","value":{"$type":"EnumBundleElement","name":"Major"}},
               {"name":"Due","value":1700000000000},{"name":"Tags","value":[]},{"name":"Empty"}]})"));
  yt.on_json("GET", "/api/issues/B-1", Json::parse(R"({"$type":"Issue"})"));
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  const auto answer = mcp.call("list_issue_custom_fields", {{"issue_id", "A-1"}});
  ASSERT_TRUE(answer.ok()) << answer.message.dump();
  EXPECT_EQ(answer.json().dump(),
            R"([{"name":"Priority","value":{"$type":"EnumBundleElement","name":"Major"}},)"
            R"({"name":"Due","value":1700000000000},{"name":"Tags","value":[]},{"name":"Empty","value":null}])");
  EXPECT_EQ(sent(yt), std::vector<std::string>{"GET /api/issues/A-1?fields=customFields(name,value($type,name,"
                                                  "presentation,fullName,login,minutes,text))"});

  const auto none = mcp.call("list_issue_custom_fields", {{"issue_id", "B-1"}});
  ASSERT_TRUE(none.ok()) << none.message.dump();
  EXPECT_EQ(none.text(), "[]");
}

// ---------------------------------------------------------------- create, update, delete

void serve_projects(FakeYouTrack& yt) {
  // Two projects, so the lookup must match by short name: PROJ maps to id 0-7. The created issue
  // the fake returns has no description.
  yt.on_list("GET", "/api/admin/projects",
             {Json{{"id", "0-1"}, {"shortName", "OTHER"}}, Json{{"id", "0-7"}, {"shortName", "PROJ"}}});
  yt.on_json("POST", "/api/issues",
             Json::parse(R"({"idReadable":"PROJ-9","summary":"New","customFields":[{"name":"Type","value":{"name":"Bug"}}]})"));
}

// The body keys are project, summary, description, then customFields. The summary is sent
// untrimmed. An empty description is left out, but one of spaces is kept. A blank issue type is
// left out. Issue type and assignee are trimmed and become custom fields with their `$type`.
TEST(McpCreateIssue, BodyKeysInOrderAndTheCreatedIssue) {
  FakeYouTrack yt;
  serve_projects(yt);
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});
  const struct {
    Json args;
    std::string body;
  } cases[] = {
      {{{"project_short_name", "PROJ"}, {"summary", " New "}, {"description", ""}},
       R"({"project":{"id":"0-7"},"summary":" New "})"},
      {{{"project_short_name", "PROJ"}, {"summary", "New"}, {"description", "  "}, {"issue_type", "  "}},
       R"({"project":{"id":"0-7"},"summary":"New","description":"  "})"},
      {{{"project_short_name", "PROJ"}, {"summary", "New"}, {"description", "d"}, {"issue_type", " Bug "},
        {"assignee", "\tjo "}},
       R"({"project":{"id":"0-7"},"summary":"New","description":"d","customFields":[)"
       R"({"name":"Type","$type":"SingleEnumIssueCustomField","value":{"name":"Bug"}},)"
       R"({"name":"Assignee","$type":"SingleUserIssueCustomField","value":{"login":"jo"}}]})"},
  };
  for (const auto& c : cases) {
    yt.clear_requests();
    const auto answer = mcp.call("create_issue", c.args);
    ASSERT_TRUE(answer.ok()) << answer.message.dump();
    // The answer is the created issue as returned, with the missing description filled as "".
    EXPECT_EQ(answer.text(), R"({
  "idReadable": "PROJ-9",
  "summary": "New",
  "description": "",
  "customFields": [
    {
      "name": "Type",
      "value": {
        "name": "Bug"
      }
    }
  ]
})");
    const auto posts = yt.requests_to("POST", "/api/issues");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].target, "/api/issues?fields=" + std::string(kWriteFields));
    EXPECT_EQ(Json::parse(posts[0].body).dump(), c.body) << c.args.dump();
    EXPECT_EQ(yt.requests().front().method, "GET");  // the project lookup comes first
  }
}

// A blank summary is reported before the project is checked, and neither check sends a request.
// The lookup uses the project text untrimmed and matches case-sensitively, so " PROJ " and "proj"
// are not found after a GET, and no POST follows.
TEST(McpCreateIssue, ChecksComeBeforeAnyRequestAndTheLookupUsesTheTextAsSent) {
  FakeYouTrack yt;
  serve_projects(yt);
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});
  const struct {
    std::string project, summary, message;
    bool sends;
  } cases[] = {
      {"", "   ", "summary is required", false},
      {" \t", "S", "project short name is required", false},
      {" PROJ ", "S", "project ' PROJ ' not found", true},
      {"proj", "S", "project 'proj' not found", true},
  };
  for (const auto& c : cases) {
    yt.clear_requests();
    const auto answer = mcp.call("create_issue", {{"project_short_name", c.project}, {"summary", c.summary}});
    EXPECT_EQ(answer.error_code(), -32603);
    EXPECT_EQ(answer.error_message(), c.message);
    EXPECT_TRUE(yt.requests_to("POST", "/api/issues").empty());
    EXPECT_EQ(yt.requests().empty(), !c.sends) << c.project;
  }
}

TEST(McpUpdateIssue, PostsOnlyWhatWasGiven) {
  FakeYouTrack yt;
  // Every update answers with the same issue, so the cases differ only in what was sent.
  yt.on_json("POST", "/api/issues/*", Json::parse(R"({"idReadable":"A-1","summary":"S","description":"ignored"})"));
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});
  // Only the given keys are posted, and no arguments gives "{}". An empty summary is still sent.
  // Summary comes before description whatever the argument order. The id is percent-encoded,
  // including '/'.
  const struct {
    Json args;
    std::string target, body;
  } cases[] = {
      {{{"issue_id", "A-1"}}, "/api/issues/A-1", "{}"},
      {{{"issue_id", "A-1"}, {"summary", ""}}, "/api/issues/A-1", R"({"summary":""})"},
      {{{"issue_id", "A 1/x"}, {"description", "d"}, {"summary", "s"}}, "/api/issues/A%201%2Fx",
       R"({"summary":"s","description":"d"})"},
  };
  for (const auto& c : cases) {
    yt.clear_requests();
    const auto answer = mcp.call("update_issue", c.args);
    ASSERT_TRUE(answer.ok()) << answer.message.dump();
    // The answer fills in `customFields` as an empty list, which the returned issue lacked.
    EXPECT_EQ(answer.json().dump(), R"({"idReadable":"A-1","summary":"S","description":"ignored","customFields":[]})");
    ASSERT_EQ(yt.requests().size(), 1u);
    EXPECT_EQ(yt.requests()[0].target, c.target + "?fields=" + std::string(kWriteFields));
    EXPECT_EQ(yt.requests()[0].body, c.body);
  }
}

TEST(McpDeleteIssue, EncodesTheIdInThePathAndReturnsItAsSent) {
  FakeYouTrack yt;
  yt.on("DELETE", "/api/issues/*", Response::text(""));
  // The route for GONE-1 is set up to answer 404, while every other id is deleted with an empty
  // body.
  yt.on("DELETE", "/api/issues/GONE-1", Response::error(404, "Not Found"));
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  const auto answer = mcp.call("delete_issue", {{"issue_id", "A 1/x"}});
  ASSERT_TRUE(answer.ok()) << answer.message.dump();
  // The answer echoes the id as given, unencoded.
  EXPECT_EQ(answer.text(), "{\n  \"ok\": true,\n  \"deleted_issue_id\": \"A 1/x\"\n}");
  EXPECT_EQ(sent(yt), std::vector<std::string>{"DELETE /api/issues/A%201%2Fx"});

  const auto missing = mcp.call("delete_issue", {{"issue_id", "GONE-1"}});
  EXPECT_EQ(missing.error_code(), -32603);
  EXPECT_EQ(missing.error_message(),
            status_text(yt, 404, "/api/issues/GONE-1", {{"error", "Not Found"}, {"error_description", ""}}));
}

// ---------------------------------------------------------------- refusals before any request

TEST(McpIssueTools, RefuseIdsThatNameNoIssueAndHonourTheDryRunRule) {
  FakeYouTrack yt;
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});
  for (const std::string tool :
       {"get_issue", "get_issue_activities", "list_issue_custom_fields", "update_issue", "delete_issue"}) {
    // Each of these ids is refused with -32602 before any request, for every tool that takes an
    // issue id.
    for (const std::string id : {"", ".", ".."}) {
      const auto answer = mcp.call(tool, {{"issue_id", id}});
      EXPECT_EQ(answer.error_code(), -32602) << tool << " " << id;
      EXPECT_EQ(answer.error_message(), "`issue_id` must not be empty, \".\" or \"..\"");
    }
  }
  // Read-only tools refuse `dry_run` as a caller's error, even with a valid id.
  for (const std::string tool : {"search_issues", "get_issue", "get_issue_activities", "list_issue_custom_fields"}) {
    const auto answer = mcp.call(tool, {{"issue_id", "A-1"}, {"dry_run", true}});
    EXPECT_EQ(answer.error_code(), -32602) << tool;
  }
  // Each write tool's dry run reports the given arguments. For create the description appears only
  // as `has_description`, and for update the summary and description appear only as `has_summary`
  // and `has_description`.
  vorn::testing::expect_dry_runs(mcp, {
      {"create_issue",
       {{"project_short_name", "P"}, {"summary", "s"}, {"assignee", "jo"}},
       "project=P assignee=jo has_description=false"},
      {"update_issue", {{"issue_id", "A-1"}, {"description", ""}}, "issue_id=A-1 has_summary=false has_description=true"},
      {"delete_issue", {{"issue_id", "A-1"}}, "issue_id=A-1"},
  });
  // Neither the refusals nor the dry runs reached YouTrack.
  EXPECT_TRUE(yt.requests().empty());
}

}  // namespace
