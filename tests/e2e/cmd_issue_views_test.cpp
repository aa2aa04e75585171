// The read views of `vorn issue`: inspect, history and timeline (gantt), run
// as the real binary against the fake YouTrack.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_env.hpp"
#include "fake_youtrack.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::Json;
using vorn::testing::RecordedRequest;
using vorn::testing::Response;
using vorn::testing::sent;

// The two limits serve as extreme work-item minutes, estimations and start instants in the
// overflow tests.
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t mar5_1430 = 1709649000000;  // 2024-03-05 14:30 UTC
constexpr std::int64_t mar1 = 1709251200000;       // 2024-03-01 00:00 UTC
constexpr std::int64_t jan1 = 1704067200000;       // 2024-01-01 00:00 UTC

// Fixture whose fake server requires the token "tok".
struct Env : vorn::testing::CliEnv {
  vorn::testing::FakeYouTrack yt;

  // An empty token leaves the profile without one; the binary rejects that before any request, as
  // the tests built with Env("") check.
  explicit Env(const std::string& token = "tok") : CliEnv(VORN_BINARY) {
    yt.require_token("tok");
    configure("work", "url: " + yt.base_url() + "\ntoken: '" + token + "'\n");
  }
};

Json field(std::string name, Json value) { return {{"name", std::move(name)}, {"value", std::move(value)}}; }
Json author(std::string login, std::string full) { return {{"login", std::move(login)}, {"fullName", std::move(full)}}; }
// With no newline, find returns npos, so substr returns the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// ---------------------------------------------------------------- inspect

constexpr const char* issue_target =
    "GET /api/issues/A-1?fields=idReadable,summary,description,customFields(name,value(login,fullName,presentation,"
    "name,minutes))";
// The page offset is left open at the end, so tests append "0", "100" and so on.
constexpr const char* comments_target =
    "GET /api/issues/A-1/comments?fields=id,created,updated,text,author(login,fullName)&$top=100&$skip=";
constexpr const char* work_target =
    "GET /api/issues/A-1/timeTracking/workItems?fields=date,duration(minutes,presentation),author(login,fullName),"
    "text&$top=100&$skip=0";
constexpr const char* sprints_target = "GET /api/issues/A-1/sprints?fields=id,name,isCurrent,start,finish,archived";
constexpr const char* links_target =
    "GET /api/issues/A-1/links?fields=direction,linkType(name,localizedName,sourceToTarget,targetToSource,directed),"
    "issues(idReadable,summary,resolved)";

// Every work item is dated mar1, so each one's line starts "2024-03-01 00:00". An empty
// presentation makes the binary format the minutes itself.
Json work_item(std::int64_t minutes, std::string presentation, std::string text, Json who = author("ada", "Ada L")) {
  return {{"date", mar1},
          {"duration", {{"minutes", minutes}, {"presentation", std::move(presentation)}}},
          {"author", std::move(who)},
          {"text", std::move(text)}};
}

// An issue with nothing around it; tests add what they look at.
void serve_bare_issue(vorn::testing::FakeYouTrack& yt, Json fields = Json::array()) {
  // The null description prints as "(none)" in text and as "" in JSON.
  yt.on_json("GET", "/api/issues/A-1",
             {{"idReadable", "A-1"}, {"summary", "Fix the parser"}, {"description", nullptr}, {"customFields", fields}});
  // Empty comment and work-item lists plus empty sprint and link arrays make every section read as
  // empty, with no warnings.
  yt.on_list("GET", "/api/issues/A-1/comments", {});
  yt.on_list("GET", "/api/issues/A-1/timeTracking/workItems", {});
  yt.on_json("GET", "/api/issues/A-1/sprints", Json::array());
  yt.on_json("GET", "/api/issues/A-1/links", Json::array());
}

// What `inspect --json` prints for the issue of serve_bare_issue with these fields.
std::string bare_inspect_json(Json fields) {
  // The keys follow the order that inspect --json prints, and the null description becomes "".
  return Json({{"issue", {{"idReadable", "A-1"}, {"summary", "Fix the parser"}, {"description", ""},
                          {"customFields", std::move(fields)}}},
               {"comments", Json::array()},
               {"workItems", Json::array()},
               {"sprints", Json::array()},
               {"links", Json::array()},
               {"warnings", Json::array()}})
             .dump(2) +
         "\n";
}

TEST(IssueInspect, TextViewOfAFullIssueAndTheRequestsInOrder) {
  Env s;
  serve_bare_issue(s.yt);
  // Replaces the bare issue answer. The fields cover a single name, a list of authors, minutes
  // with a presentation, and a presentation alone. There is no Priority field, so that row prints
  // N/A.
  s.yt.on_json("GET", "/api/issues/A-1",
               {{"idReadable", "A-1"},
                {"summary", "Fix the parser"},
                {"description", "first\r\nsecond\n\n  indented\n"},
                {"customFields", Json::array({field("Type", {{"name", "Bug"}}),
                                              field("State", {{"name", "In Progress"}}),
                                              field("Assignee(s)", Json::array({author("a", "Ada L"), author("b", "Bo K")})),
                                              field("Estimation", {{"minutes", 120}, {"presentation", "2h"}}),
                                              field("Spent time", {{"presentation", "1h 30m"}})})}});
  std::vector<Json> comments;
  // Seven comments one minute apart, starting 14:31. Only the last five are shown, so "first" and
  // "second" never appear.
  const char* texts[] = {"first", "second", "third", "a\n\n  \tb", "fifth", "", "seventh"};
  for (int i = 0; i < 7; ++i) {
    Json c{{"id", "c" + std::to_string(i + 1)}, {"created", mar5_1430 + (i + 1) * 60000}, {"text", texts[i]},
           {"author", author("ada", "Ada L")}};
    comments.push_back(c);
  }
  // The third comment has no created time and prints "-" in place of the date.
  comments[2]["created"] = nullptr;
  // The fifth comment's blank fullName falls back to the login "bo".
  comments[4]["author"] = author("bo", "");
  // The sixth comment's 200-character text is cut to 177 characters plus "...", 180 in all.
  comments[5]["text"] = std::string(200, 'x');
  // The seventh comment's empty author shows as "unknown".
  comments[6]["author"] = Json::object();
  s.yt.on_list("GET", "/api/issues/A-1/comments", comments);
  // Of the six items only the last five are shown, so "dropped" is left out. Blank presentations
  // are built from the minutes: 90 gives "1h 30m", 0 gives an empty string, and 480 gives "1d 2h"
  // because a day counts 360 minutes. A given presentation such as "30m (custom)" is printed as
  // sent.
  s.yt.on_list("GET", "/api/issues/A-1/timeTracking/workItems",
               {work_item(60, "1h", "dropped"), work_item(90, "", "pairing"), work_item(0, "", "zero"),
                work_item(30, "30m (custom)", "review"), work_item(480, "", "a day\nof work"),
                work_item(15, "15m", "solo", author("cy", ""))});
  s.yt.on_json("GET", "/api/issues/A-1/sprints",
               Json::array({{{"id", "s1"}, {"name", "Sprint 4"}, {"isCurrent", false}},
                            {{"id", "s2"}, {"name", "Sprint 5"}, {"isCurrent", true}}}));
  // The four links are: a directed outward link, shown by its localizedName; an inward link with
  // blank names, which falls back to targetToSource; one with no direction and no names, shown as
  // "linked"; and one with no issues, which prints no line. A linked issue with a resolved time
  // gets "[resolved]".
  s.yt.on_json(
      "GET", "/api/issues/A-1/links",
      Json::array({
          {{"direction", "OUTWARD"},
           {"linkType",
            {{"name", "Depend"}, {"localizedName", "Dependency"}, {"sourceToTarget", "depends on"},
             {"targetToSource", "is required for"}, {"directed", true}}},
           {"issues", Json::array({{{"idReadable", "B-2"}, {"summary", "Lexer"}, {"resolved", mar1}},
                                   {{"idReadable", "B-3"}, {"summary", "Tokens"}}})}},
          {{"direction", "INWARD"},
           {"linkType", {{"name", ""}, {"localizedName", ""}, {"targetToSource", "is required for"}}},
           {"issues", Json::array({{{"idReadable", "C-1"}, {"summary", "Build"}}})}},
          {{"linkType", {{"name", ""}, {"targetToSource", ""}}},
           {"issues", Json::array({{{"idReadable", "D-1"}, {"summary", "Loose"}}})}},
          {{"linkType", {{"name", "Relates"}}}, {"issues", Json::array()}},
      }));

  auto r = s.run({"issue", "inspect", "A-1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // CRLF in the description is normalised and each line is indented two spaces; an empty line
  // becomes "  " and the final newline adds no line. Assignee(s) fills the Assignee row, joined
  // with ", ". Runs of whitespace in comments collapse to one space, so "a\n\n  \tb" becomes "a
  // b".
  EXPECT_EQ(r.out,
            "A-1: Fix the parser\n"
            "\n"
            "Description:\n"
            "  first\n"
            "  second\n"
            "  \n"
            "    indented\n"
            "\n"
            "Fields:\n"
            "  Type:        Bug\n"
            "  State:       In Progress\n"
            "  Priority:    N/A\n"
            "  Assignee:    Ada L, Bo K\n"
            "  Estimation:  2h\n"
            "  Spent time:  1h 30m\n"
            "\n"
            "Sprints:\n"
            "  - Sprint 4\n"
            "  - Sprint 5 [current]\n"
            "\n"
            "Recent comments:\n"
            "  - - Ada L: third\n"
            "  - 2024-03-05 14:34 Ada L: a b\n"
            "  - 2024-03-05 14:35 bo: fifth\n"
            "  - 2024-03-05 14:36 Ada L: " +
                std::string(177, 'x') +
                "...\n"
                "  - 2024-03-05 14:37 unknown: seventh\n"
                "\n"
                "Recent work items:\n"
                "  - 2024-03-01 00:00 1h 30m Ada L: pairing\n"
                "  - 2024-03-01 00:00  Ada L: zero\n"
                "  - 2024-03-01 00:00 30m (custom) Ada L: review\n"
                "  - 2024-03-01 00:00 1d 2h Ada L: a day of work\n"
                "  - 2024-03-01 00:00 15m cy: solo\n"
                "\n"
                "Links:\n"
                "  - Dependency: B-2 Lexer [resolved]\n"
                "  - Dependency: B-3 Tokens\n"
                "  - is required for: C-1 Build\n"
                "  - linked: D-1 Loose\n");
  // The requests go out in a fixed order: the issue, the first comment page, work items, sprints
  // and links.
  EXPECT_EQ(sent(s.yt), (std::vector<std::string>{issue_target, std::string(comments_target) + "0", work_target,
                                                  sprints_target, links_target}));
}

TEST(IssueInspect, AnIssueWithNothingAroundItShowsNoneAndNoWarnings) {
  Env s;
  serve_bare_issue(s.yt);
  auto r = s.run({"issue", "inspect", "A-1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Every section prints "(none)", all six field rows read N/A, and no Warnings heading appears.
  EXPECT_EQ(r.out,
            "A-1: Fix the parser\n\nDescription:\n  (none)\n\nFields:\n"
            "  Type:        N/A\n  State:       N/A\n  Priority:    N/A\n"
            "  Assignee:    N/A\n  Estimation:  N/A\n  Spent time:  N/A\n"
            "\nSprints:\n  (none)\n\nRecent comments:\n  (none)\n\nRecent work items:\n  (none)\n\nLinks:\n  (none)\n");

  // --quiet does not suppress the JSON output.
  r = s.run({"--quiet", "issue", "inspect", "A-1", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, bare_inspect_json(Json::array()));
}

TEST(IssueInspect, UnreadableSectionsBecomeWarningsAndTheCommandSucceeds) {
  Env s;
  serve_bare_issue(s.yt);
  // Three kinds of section failure: an HTTP error for comments, a non-JSON body for sprints, and
  // one bad entry among the links.
  s.yt.on("GET", "/api/issues/A-1/comments", Response::error(403, "Forbidden", "no access"));
  s.yt.on("GET", "/api/issues/A-1/sprints", Response::text("not json", "text/plain"));
  s.yt.on_json("GET", "/api/issues/A-1/links",
               Json::array({{{"linkType", {{"name", "Relates"}}}, {"issues", Json::array({{{"idReadable", "B-1"}}})}},
                            "not a link",
                            {{"linkType", {{"name", "Duplicate"}}}, {"issues", Json::array({{{"idReadable", "B-2"}}})}}}));
  auto r = s.run({"issue", "inspect", "A-1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string base = s.yt.base_url();
  // Each warning names its section. An HTTP failure quotes the status, the full URL and the body;
  // substr(4) drops "GET " from the target to build that URL. The bad link entry is skipped by its
  // zero-based index while the other two are kept. A link without a summary leaves a trailing
  // space after its id.
  EXPECT_TRUE(r.out.ends_with(
      "Sprints:\n  (none)\n\nRecent comments:\n  (none)\n\nRecent work items:\n  (none)\n\n"
      "Links:\n  - Relates: B-1 \n  - Duplicate: B-2 \n\nWarnings:\n"
      "  - comments: HTTP 403 Forbidden from " + base + std::string(comments_target).substr(4) +
      "0: {\"error\":\"Forbidden\",\"error_description\":\"no access\"}\n"
      "  - sprints: decode response from " + base + std::string(sprints_target).substr(4) +
      ": expected ident at line 1 column 2\n"
      "  - links: skipped entry 1: invalid type: string \"not a link\", expected struct IssueLink\n"))
      << r.out;

  // The links request itself failing is one warning, the list stays empty.
  s.yt.on("GET", "/api/issues/A-1/links", Response::error(500, "boom"));
  // With the links request itself now failing, the JSON run is expected to keep the other
  // sections' warnings.
  r = s.run({"issue", "inspect", "A-1", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto doc = Json::parse(r.out);
  EXPECT_EQ(doc["links"], Json::array());
  // There are three warnings, for comments, sprints and the links request, with links last.
  ASSERT_EQ(doc["warnings"].size(), 3u) << doc.dump();
  EXPECT_TRUE(doc["warnings"][2].get<std::string>().starts_with("links: HTTP 500 Internal Server Error from ")) << doc.dump();
}

TEST(IssueInspect, CommentPagesFollowFullPagesOnly) {
  struct Case {
    int comments;
    std::vector<std::string> skips;
  };
  // 99 comments fit one short page. Exactly 100 fill the first page, so a second, empty page is
  // read at skip 100. 201 need three pages, the last holding a single comment.
  for (const Case& c : {Case{99, {"0"}}, Case{100, {"0", "100"}}, Case{201, {"0", "100", "200"}}}) {
    Env s;
    serve_bare_issue(s.yt);
    std::vector<Json> list;
    for (int i = 0; i < c.comments; ++i)
      list.push_back({{"id", std::to_string(i)}, {"created", mar1}, {"text", "n" + std::to_string(i)},
                      {"author", author("a", "A")}});
    s.yt.on_list("GET", "/api/issues/A-1/comments", list);
    auto r = s.run({"issue", "inspect", "A-1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> skips;
    for (const auto& q : s.yt.requests_to("GET", "/api/issues/A-1/comments")) skips.push_back(*q.query_param("$skip"));
    EXPECT_EQ(skips, c.skips) << c.comments;
    // The newest comment must be the final line before the work items, even when the comments came
    // in over several pages.
    EXPECT_NE(r.out.find("  - 2024-03-01 00:00 A: n" + std::to_string(c.comments - 1) + "\n\nRecent work items:"),
              std::string::npos)
        << r.out;
    // The JSON form keeps every comment, not just the five recent ones.
    EXPECT_EQ(Json::parse(s.run({"issue", "inspect", "A-1", "--json"}).out)["comments"].size(),
              std::size_t(c.comments));
  }
}

TEST(IssueInspect, JsonLinksCarryDirectionAndVerb) {
  Env s;
  serve_bare_issue(s.yt);
  // Both links share one type; the first gives no direction at all.
  const Json type{{"name", "Depend"}, {"sourceToTarget", "depends on"}, {"targetToSource", "is required for"}};
  s.yt.on_json("GET", "/api/issues/A-1/links",
               Json::array({{{"linkType", type}, {"issues", Json::array()}},
                            {{"direction", "INWARD"}, {"linkType", type}, {"issues", Json::array()}}}));
  auto r = s.run({"issue", "inspect", "A-1", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto links = Json::parse(r.out)["links"];
  ASSERT_EQ(links.size(), 2u);
  // A missing direction reads as OUTWARD. The verb is sourceToTarget for outward links and
  // targetToSource for inward ones.
  EXPECT_EQ(links[0]["direction"], "OUTWARD");
  EXPECT_EQ(links[0]["verb"], "depends on");
  EXPECT_EQ(links[1]["direction"], "INWARD");
  EXPECT_EQ(links[1]["verb"], "is required for");
}

// Minutes come from YouTrack unchecked: seconds that do not fit are shown as
// an empty duration, never as a wrapped one.
TEST(IssueInspect, WorkItemDurationsNeverWrap) {
  struct Case {
    std::int64_t minutes;
    std::string shown;
  };
  // Worked edge: 307445734561825860 × 60 = 18446744073709551600, which is within 2^64 − 1 =
  // 18446744073709551615. In 360-minute days that is 854015929338405 days plus 60 minutes. One
  // more minute gives 18446744073709551660 seconds, which does not fit, so nothing is shown. Zero
  // and negative minutes also show empty.
  const Case cases[] = {
      {90, "1h 30m"},
      {0, ""},
      {-5, ""},
      {307445734561825860, "854015929338405d 1h"},  // the largest whose seconds fit 64 bits
      {307445734561825861, ""},
      {i64_max, ""},
  };
  for (const auto& c : cases) {
    Env s;
    serve_bare_issue(s.yt);
    s.yt.on_list("GET", "/api/issues/A-1/timeTracking/workItems", {work_item(c.minutes, "", "w")});
    auto r = s.run({"issue", "inspect", "A-1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The duration sits between the date and the author, so an empty one leaves two spaces there.
    EXPECT_NE(r.out.find("Recent work items:\n  - 2024-03-01 00:00 " + c.shown + " Ada L: w\n"), std::string::npos)
        << c.minutes << "\n"
        << r.out;
  }
}

// A value nested deep lays out at a hundred times its answer: its pretty
// text is printed as it is written, so peak memory follows the answer and
// not the printed size.
TEST(IssueInspect, JsonOfADeepValueIsPrintedWithoutHoldingItWhole) {
  // Written as text: a child's peak counts what this process held when it
  // forked, so the test keeps no large tree before both runs end.
  const auto value_at_depth = [](std::size_t depth) {
    // 200000 ones separated by commas make 399999 characters, with every "1" at an even index.
    std::string ones(2 * 200'000 - 1, ',');
    for (std::size_t i = 0; i < ones.size(); i += 2) ones[i] = '1';
    // Wraps the list in depth levels of nested arrays; depth 1 is a plain array.
    return std::string(depth, '[') + ones + std::string(depth, ']');
  };
  const auto run_with = [](const std::string& value) {
    Env s;
    serve_bare_issue(s.yt);
    // Sent as raw text so the deep value reaches the binary exactly as built. No description is
    // given, so it prints as "".
    s.yt.on("GET", "/api/issues/A-1",
            Response::text(R"({"idReadable":"A-1","summary":"Fix the parser","customFields":[{"name":"Deep","value":)" +
                               value + "}]}",
                           "application/json"));
    return s.run({"issue", "inspect", "A-1", "--json"});
  };
  const auto flat = run_with(value_at_depth(1));
  // The flat run gives the baseline peak for the same two hundred thousand numbers.
  const auto deep = run_with(value_at_depth(100));
  ASSERT_EQ(flat.exit_code, 0) << flat.err;
  ASSERT_EQ(deep.exit_code, 0) << deep.err;
  const std::string expected = bare_inspect_json(Json::array({field("Deep", Json::parse(value_at_depth(100)))}));
  // The pretty text must exceed 40 MiB (40 << 20 bytes), so that holding it whole would show in
  // the peak.
  ASSERT_GT(expected.size(), 40u << 20);
  EXPECT_EQ(deep.out.size(), expected.size());
  // On a mismatch, only the offset of the first differing byte is reported, not the huge strings.
  EXPECT_TRUE(deep.out == expected) << "the printed text differs from byte "
                                    << std::mismatch(deep.out.begin(), deep.out.end(), expected.begin(),
                                                     expected.end()).first - deep.out.begin();
  // The deep run may peak at most 16 MiB (16 × 1024 KiB) above the flat one.
  EXPECT_LT(deep.max_rss_kib, flat.max_rss_kib + 16 * 1024)
      << "peak " << deep.max_rss_kib << " KiB against " << flat.max_rss_kib << " KiB for a flat value";
}

TEST(IssueInspect, FailingIssueReadStopsEverything) {
  Env s;
  serve_bare_issue(s.yt);
  // The issue read now fails; the other sections are still served but must never be fetched.
  s.yt.on("GET", "/api/issues/A-1", Response::error(404, "Not Found"));
  auto r = s.run({"issue", "inspect", "A-1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(first_line(r.err), "Error: inspect issue") << r.err;
  EXPECT_NE(r.err.find("HTTP 404 Not Found from " + s.yt.base_url() + "/api/issues/A-1?fields="), std::string::npos) << r.err;
  // Only the issue request is sent, so a failing issue read stops before the comments are read.
  EXPECT_EQ(sent(s.yt), std::vector<std::string>{issue_target});

  // Without a token, inspect fails before sending anything.
  Env no_token("");
  r = no_token.run({"issue", "inspect", "A-1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("url and token must be set; run 'vorn auth login --base-url <url>'"), std::string::npos)
      << r.err;
  EXPECT_TRUE(no_token.yt.requests().empty());
}

// ---------------------------------------------------------------- history

constexpr const char* activities_path =
    "/api/issues/A-1/activities?fields=id,timestamp,author(login,fullName),category(id),field(name,customField(name)),"
    "added(name,id,localizedName,shortName,text),removed(name,id,localizedName,shortName,text)";

// Every activity has the mar5_1430 timestamp. field is left out when null, while removed and added
// are always set, possibly to null.
Json activity(std::string id, Json who, std::string category, Json field_value, Json removed, Json added) {
  Json a{{"id", std::move(id)}, {"timestamp", mar5_1430}, {"author", std::move(who)},
         {"category", {{"id", std::move(category)}}}};
  if (!field_value.is_null()) a["field"] = std::move(field_value);
  a["removed"] = std::move(removed);
  a["added"] = std::move(added);
  return a;
}

TEST(IssueHistory, TextViewColumnsAndValueSummaries) {
  Env s;
  s.yt.on_list(
      "GET", "/api/issues/A-1/activities",
      {activity("1", author("ada", "Ada Lovelace"), "IssueCreatedCategory", nullptr, nullptr, nullptr),
       activity("2", author("bo", ""), "CustomFieldCategory", {{"name", "Priority"}},
                {{"shortName", ""}, {"name", "Open"}}, Json::array({{{"name", "Major"}}, {{"name", "Critical"}}})),
       activity("3", author("zo", "Zoë Ünal"), "DescriptionCategory", {{"name", "description"}}, std::string(200, 'y'),
                "new\n\ttext"),
       activity("4", author("mx", "Maximilian Alexander Longname"), "AVeryLongCategoryIdentifierX",
                {{"name", "a field with a long name"}}, {{"id", "7-1"}}, Json::array()),
       activity("5", Json::object(), "CommentsCategory", {{"name", ""}}, 42, {{"presentation", "3h"}})});
  auto r = s.run({"issue", "history", "A-1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The author and category columns are padded, and a too-long value pushes the rest right by one
  // space instead of being cut. An absent or blank field shows "-". A null value shows "-", as
  // does an empty list. A blank shortName falls back to name, and a list of names is joined with
  // ", ". An object with no name prints as compact JSON, a number prints as written, and "3h"
  // comes from presentation. Text is cut to 57 characters plus "...", with whitespace collapsed.
  EXPECT_EQ(r.out,
            "Activity history for A-1 (5 entries):\n"
            "\n"
            "  2024-03-05 14:30 Ada Lovelace              IssueCreatedCategory   -              - -> -\n"
            "  2024-03-05 14:30 bo                        CustomFieldCategory    Priority       Open -> Major, Critical\n"
            "  2024-03-05 14:30 Zoë Ünal                  DescriptionCategory    description    " +
                std::string(57, 'y') +
                "... -> new text\n"
                "  2024-03-05 14:30 Maximilian Alexander Longname AVeryLongCategoryIdentifierX a field with a long name "
                "{\"id\":\"7-1\"} -> -\n"
                "  2024-03-05 14:30 unknown                   CommentsCategory       -              42 -> 3h\n");
  // Without --category the request names all eleven default categories, with the commas encoded as
  // %2C.
  EXPECT_EQ(sent(s.yt),
            std::vector<std::string>{std::string("GET ") + activities_path +
                                     "&categories=IssueCreatedCategory%2CCustomFieldCategory%2CSummaryCategory%2C"
                                     "DescriptionCategory%2CIssueProjectCategory%2CCommentsCategory%2CLinksCategory%2C"
                                     "TagsCategory%2CSprintCategory%2CAttachmentsCategory%2CWorkItemCategory"
                                     "&$top=100&$skip=0"});
}

TEST(IssueHistory, CategoriesAndDateBoundsInTheRequest) {
  Env s;
  s.yt.on_list("GET", "/api/issues/A-1/activities", {});
  // A repeated --category is sent twice, not merged. Dates become UTC midnights: 2024-03-01 gives
  // start=1709251200000 (mar1), and 2024-03-05 gives end=1709596800000, which is mar1 plus four
  // days of 86400000 ms.
  auto r = s.run({"issue", "history", "A-1", "--category", "CommentsCategory", "--category", "CommentsCategory",
                  "--since", "2024-03-01", "--until", "2024-03-05"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // An empty result prints a one-line message in place of the table.
  EXPECT_EQ(r.out, "No activities for A-1 in the requested window.\n");
  // With only --until, the default categories are sent with an end and no start, and -q does not
  // suppress the JSON "[]".
  r = s.run({"-q", "issue", "history", "A-1", "--until", "2024-01-01", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_EQ(sent(s.yt),
            (std::vector<std::string>{
                std::string("GET ") + activities_path +
                    "&categories=CommentsCategory%2CCommentsCategory&start=1709251200000&end=1709596800000"
                    "&$top=100&$skip=0",
                std::string("GET ") + activities_path + "&categories=IssueCreatedCategory%2CCustomFieldCategory%2C"
                    "SummaryCategory%2CDescriptionCategory%2CIssueProjectCategory%2CCommentsCategory%2CLinksCategory%2C"
                    "TagsCategory%2CSprintCategory%2CAttachmentsCategory%2CWorkItemCategory&end=1704067200000"
                    "&$top=100&$skip=0"}));
}

TEST(IssueHistory, PagingStopsAtTheLimitOrAShortPage) {
  struct Case {
    int stored;
    std::vector<std::string> limit;
    std::vector<std::string> skips;
    std::size_t shown;
  };
  // Cases, with 250 stored unless noted: the default limit of 100 reads one page. A limit of 150
  // reads a second page and keeps 150. A limit of 300 stops at the short third page and shows all
  // 250. A limit of 5 still asks for 100. With 100 stored and a limit of 150, a second, empty page
  // is read.
  const Case cases[] = {
      {250, {}, {"0"}, 100},
      {250, {"--limit", "150"}, {"0", "100"}, 150},
      {250, {"--limit", "300"}, {"0", "100", "200"}, 250},
      {250, {"--limit", "5"}, {"0"}, 5},
      {100, {"--limit", "150"}, {"0", "100"}, 100},
  };
  for (const auto& c : cases) {
    Env s;
    std::vector<Json> stored;
    for (int i = 0; i < c.stored; ++i)
      stored.push_back(activity(std::to_string(i), author("a", "A"), "CommentsCategory", nullptr, nullptr, "c"));
    s.yt.on_list("GET", "/api/issues/A-1/activities", stored);
    std::vector<std::string> args{"issue", "history", "A-1"};
    args.insert(args.end(), c.limit.begin(), c.limit.end());
    auto r = s.run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> skips;
    for (const auto& q : s.yt.requests_to("GET", "/api/issues/A-1/activities")) {
      // The page size stays 100 whatever the limit.
      EXPECT_EQ(q.query_param("$top"), "100");
      skips.push_back(*q.query_param("$skip"));
    }
    EXPECT_EQ(skips, c.skips) << c.stored << " " << c.shown;
    EXPECT_EQ(first_line(r.out), "Activity history for A-1 (" + std::to_string(c.shown) + " entries):");
    // The text output has a header line, one blank line and one line per entry, hence shown + 2
    // newlines.
    EXPECT_EQ(std::size_t(std::count(r.out.begin(), r.out.end(), '\n')), c.shown + 2);
    args.push_back("--json");
    EXPECT_EQ(Json::parse(s.run(args).out).size(), c.shown);
  }
}

TEST(IssueHistory, JsonListsTheActivityRecords) {
  Env s;
  s.yt.on_list("GET", "/api/issues/A-1/activities",
               {activity("1", author("ada", "Ada"), "CustomFieldCategory", {{"name", "State"}}, {{"name", "Open"}},
                         {{"name", "Done"}}),
                activity("2", author("bo", "Bo"), "CommentsCategory", nullptr, nullptr, {{"text", "hi"}})});
  auto r = s.run({"issue", "history", "A-1", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The JSON writes each record's keys in a fixed order, with added before removed. A missing
  // field becomes null, and a field given only a name gains "customField": null.
  const Json expected = Json::array(
      {{{"id", "1"}, {"timestamp", mar5_1430}, {"author", author("ada", "Ada")},
        {"category", {{"id", "CustomFieldCategory"}}}, {"field", {{"name", "State"}, {"customField", nullptr}}},
        {"added", {{"name", "Done"}}}, {"removed", {{"name", "Open"}}}},
       {{"id", "2"}, {"timestamp", mar5_1430}, {"author", author("bo", "Bo")}, {"category", {{"id", "CommentsCategory"}}},
        {"field", nullptr}, {"added", {{"text", "hi"}}}, {"removed", nullptr}}});
  EXPECT_EQ(r.out, expected.dump(2) + "\n");
}

TEST(IssueHistory, Failures) {
  Env s;
  // One fixture serves every case, and its activities endpoint always answers 403.
  s.yt.on("GET", "/api/issues/A-1/activities", Response::error(403, "Forbidden"));
  struct Case {
    std::vector<std::string> args;
    std::string report;
  };
  // The checks run in order, so --limit 0 is reported before the bad --since. --since wants a
  // zero-padded date, so 2024-3-1 fails. An unparsable --until fails after a good --since.
  const Case cases[] = {
      {{"--limit", "0", "--since", "bad"}, "Error: --limit must be at least 1\n"},
      {{"--since", "2024-3-1"}, "Error: --since\n"},
      {{"--since", "2024-03-01", "--until", "tomorrow"}, "Error: --until\n"},
      {{}, "Error: list issue activities\n"},
  };
  for (const auto& c : cases) {
    s.yt.clear_requests();
    std::vector<std::string> args{"issue", "history", "A-1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = s.run(args);
    EXPECT_EQ(r.exit_code, 1) << c.report;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.report)) << r.err;
    // Only the listing-step case reaches the server, with exactly one request; argument errors
    // send none.
    EXPECT_EQ(s.yt.requests().size(), c.report.find("list issue") != std::string::npos ? 1u : 0u) << c.report;
  }
  auto r = s.run({"issue", "history", "A-1", "--since", "2024-3-1"});
  // The date parser's message appears as the cause and quotes the bad input.
  EXPECT_NE(r.err.find("2024-3-1"), std::string::npos) << r.err;  // the parser's message as the cause
  r = s.run({"issue", "history", "A-1"});
  EXPECT_NE(r.err.find("HTTP 403 Forbidden from "), std::string::npos) << r.err;
}

// ---------------------------------------------------------------- timeline

constexpr const char* timeline_fields =
    "?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name,minutes)),"
    "links(direction,linkType(name,sourceToTarget,targetToSource),issues(idReadable))";

// Every link type is named "L"; the direction, both verbs and the linked ids vary.
Json link(std::string direction, std::string out_verb, std::string in_verb, std::vector<std::string> ids) {
  Json issues = Json::array();
  for (auto& id : ids) issues.push_back({{"idReadable", id}});
  return {{"direction", std::move(direction)},
          {"linkType", {{"name", "L"}, {"sourceToTarget", std::move(out_verb)}, {"targetToSource", std::move(in_verb)}}},
          {"issues", issues}};
}

// Serves each issue of the map at /api/issues/ID and the ids as a query result.
void serve_timeline(vorn::testing::FakeYouTrack& yt, std::map<std::string, Json> issues) {
  // The ids come out in map order, sorted by id, and the per-issue handler serves the same map.
  std::vector<Json> ids;
  for (const auto& [id, _] : issues) ids.push_back({{"idReadable", id}});
  yt.on_list("GET", "/api/issues", ids);
  yt.on_handler("GET", "/api/issues/*", [issues](const RecordedRequest& request) {
    // The id is whatever follows "/api/issues/" in the path. An id not in the map gets a 404, and
    // idReadable is always set from the path.
    const auto id = request.path.substr(std::string("/api/issues/").size());
    auto it = issues.find(id);
    if (it == issues.end()) return Response::error(404, "Not Found");
    Json issue = it->second;
    issue["idReadable"] = id;
    return Response::json(issue);
  });
}

// T-1 has a start, a 481-minute estimate and two assignees. Its dependencies are T-2, T-3 and T-9,
// the last through a differently cased "Depends On", and T-4 is its child via "parent for". T-2
// has its start wrapped in {"value": …}, a stored due date, and parent T-1 via an inward link. T-3
// has only a negative estimate, and T-4 only a summary.
std::map<std::string, Json> four_issues() {
  return {
      {"T-1",
       {{"summary", "Design the new storage layer for attachments and more"},
        {"customFields", Json::array({field("Start date", jan1), field("Estimation", {{"minutes", 481}}),
                                      field("Assignee", Json::array({author("a", "Ada L"), author("b", "Bo K")}))})},
        {"links", Json::array({link("OUTWARD", "depends on", "is required for", {"T-2", "T-3"}),
                               link("OUTWARD", "parent for", "subtask of", {"T-4"}),
                               link("OUTWARD", "Depends On", "is required for", {"T-9"})})}}},
      {"T-2",
       {{"summary", "Lexer"},
        {"customFields", Json::array({field("Start date", {{"value", jan1}}), field("Estimation", {{"minutes", 480}}),
                                      field("Due date", 1706745600000)})},
        {"links", Json::array({link("INWARD", "parent for", "subtask of", {"T-1"})})}}},
      {"T-3", {{"summary", "Tokens"}, {"customFields", Json::array({field("Estimation", {{"minutes", -30}})})}}},
      {"T-4", {{"summary", "Loose  \n end"}}},
  };
}

TEST(IssueTimeline, TableOfIdsInGivenOrderAndTheGanttAlias) {
  Env s;
  serve_timeline(s.yt, four_issues());
  const std::string sep =
      "|-----+------------------------------------------+------------+------------+-----------+-------------+---------------+--------+----------|\n";
  // Summaries are cut to 37 characters plus "..." to fill 40. T-1 ends on 2024-01-03 because 481
  // minutes at the default 480 per day round up to two days. T-2's END is its stored due date.
  // T-4's whitespace runs collapse, and missing values print "-".
  const std::string table =
      "+-----+------------------------------------------+------------+------------+-----------+-------------+---------------+--------+----------+\n"
      "| ID  | SUMMARY                                  | START      | END        | EST (MIN) | ASSIGNEE    | DEPENDS ON    | PARENT | CHILDREN |\n"
      "+========================================================================================================================================+\n"
      "| T-1 | Design the new storage layer for atta... | 2024-01-01 | 2024-01-03 | 481       | Ada L, Bo K | T-2, T-3, T-9 | -      | T-4      |\n" +
      sep +
      "| T-2 | Lexer                                    | 2024-01-01 | 2024-02-01 | 480       | -           | -             | T-1    | -        |\n" +
      sep +
      "| T-3 | Tokens                                   | -          | -          | -30       | -           | -             | -      | -        |\n" +
      sep +
      "| T-4 | Loose end                                | -          | -          | -         | -           | -             | -      | -        |\n" +
      sep +
      "| T-1 | Design the new storage layer for atta... | 2024-01-01 | 2024-01-03 | 481       | Ada L, Bo K | T-2, T-3, T-9 | -      | T-4      |\n" +
      "+-----+------------------------------------------+------------+------------+-----------+-------------+---------------+--------+----------+\n";
  for (const char* name : {"timeline", "gantt"}) {
    s.yt.clear_requests();
    // Global flags after the ids are accepted. The repeated T-1 is fetched again and shown twice,
    // in the given order, and dry-run and quiet change nothing in this read view.
    auto r = s.run({"--dry-run", "issue", name, "T-1", "T-2", "T-3", "T-4", "T-1", "--quiet"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, table) << name;
    std::vector<std::string> expected;
    for (const char* id : {"T-1", "T-2", "T-3", "T-4", "T-1"})
      expected.push_back(std::string("GET /api/issues/") + id + timeline_fields);
    EXPECT_EQ(sent(s.yt), expected);
  }
}

TEST(IssueTimeline, JsonLeavesAbsentKeysOut) {
  Env s;
  serve_timeline(s.yt, four_issues());
  auto r = s.run({"issue", "timeline", "T-1", "T-2", "T-3", "T-4", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The summary is kept raw. start_date, end_date, end_date_stored, assignee and parent are left
  // out when absent, but the dependencies and children arrays are always present. end_date_stored
  // tells a stored due date (T-2) from a computed end (T-1).
  const Json expected{
      {"entries", Json::array({
                      {{"id", "T-1"}, {"summary", "Design the new storage layer for attachments and more"},
                       {"start_date", "2024-01-01"}, {"estimation_minutes", 481}, {"end_date", "2024-01-03"},
                       {"end_date_stored", false}, {"assignee", "Ada L, Bo K"},
                       {"dependencies", {"T-2", "T-3", "T-9"}}, {"children", {"T-4"}}},
                      {{"id", "T-2"}, {"summary", "Lexer"}, {"start_date", "2024-01-01"},
                       {"estimation_minutes", 480}, {"end_date", "2024-02-01"}, {"end_date_stored", true},
                       {"dependencies", Json::array()}, {"parent", "T-1"}, {"children", Json::array()}},
                      {{"id", "T-3"}, {"summary", "Tokens"}, {"estimation_minutes", -30},
                       {"dependencies", Json::array()}, {"children", Json::array()}},
                      {{"id", "T-4"}, {"summary", "Loose  \n end"}, {"dependencies", Json::array()},
                       {"children", Json::array()}},
                  })}};
  EXPECT_EQ(r.out, expected.dump(2) + "\n");
}

TEST(IssueTimeline, QueryPagesAndEmptyResults) {
  Env s;
  std::map<std::string, Json> hundred;
  // A hundred ids, Q-100 to Q-199, make the id query return exactly one full page.
  for (int i = 100; i < 200; ++i) hundred["Q-" + std::to_string(i)] = {{"summary", "s"}};
  serve_timeline(s.yt, hundred);
  // After the subcommand -q is the query, not --quiet.
  auto r = s.run({"issue", "timeline", "-q", "project: Q", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out)["entries"].size(), 100u);
  const auto pages = s.yt.requests_to("GET", "/api/issues");
  // The full first page causes an empty second read at skip 100, followed by one GET per issue: 2
  // + 100 = 102 requests.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].target, "/api/issues?fields=idReadable&query=project%3A%20Q&$top=100&$skip=0");
  EXPECT_EQ(pages[1].target, "/api/issues?fields=idReadable&query=project%3A%20Q&$top=100&$skip=100");
  EXPECT_EQ(s.yt.requests().size(), 102u);

  Env empty;
  serve_timeline(empty.yt, {});
  // An empty query is still sent, as "query=", and yields "No issues.".
  r = empty.run({"issue", "gantt", "-q", ""});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "No issues.\n");
  r = empty.run({"issue", "timeline", "--query", "", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"entries\": []\n}\n");
  EXPECT_EQ(sent(empty.yt), std::vector<std::string>(2, "GET /api/issues?fields=idReadable&query=&$top=100&$skip=0"));
}

// Estimations and instants from YouTrack may be any 64-bit number; an end that
// would not fit is left out instead of wrapping around.
TEST(IssueTimeline, EndDatesAtTheEdgesOfSixtyFourBits) {
  struct Case {
    std::string minutes_per_day;
    Json start;
    std::int64_t estimation;
    Json expected_end;  // null: no end and no end_date_stored
  };
  // The end is the start plus the estimation divided by minutes per day, rounded up, in days.
  // 480/480 gives one day, so 2024-01-02, and 481 gives two days, so 2024-01-03. Zero or negative
  // minutes per day give the same three days for 3 minutes as 1 per day would. i64_max days
  // overflow and leave no end, as do starts near or beyond the 64-bit range and a zero estimation.
  const Case cases[] = {
      {"480", jan1, 480, "2024-01-02"},
      {"480", jan1, 481, "2024-01-03"},
      {"1", jan1, i64_max, nullptr},
      {"9223372036854775807", jan1, i64_max, "2024-01-02"},
      {"0", jan1, 3, "2024-01-04"},
      {"-5", jan1, 3, "2024-01-04"},
      {"-9223372036854775808", jan1, 3, "2024-01-04"},
      {"1", Json(i64_max - 1000), 1, nullptr},
      {"1", Json(i64_min), 1, nullptr},
      {"1", Json(std::uint64_t(18446744073709551615ULL)), 1, nullptr},
      {"480", jan1, 0, nullptr},
  };
  for (const auto& c : cases) {
    Env s;
    serve_timeline(s.yt, {{"E-1",
                           {{"summary", "edge"},
                            {"customFields", Json::array({field("Start date", c.start),
                                                          field("Estimation", {{"minutes", c.estimation}})})}}}});
    auto r = s.run({"issue", "timeline", "E-1", "--minutes-per-day", c.minutes_per_day, "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto entry = Json::parse(r.out)["entries"][0];
    const std::string label = c.minutes_per_day + " " + c.start.dump() + " " + std::to_string(c.estimation);
    // The estimation is echoed unchanged even when no end can be computed.
    EXPECT_EQ(entry["estimation_minutes"], c.estimation) << label;
    if (c.expected_end.is_null()) {
      EXPECT_FALSE(entry.contains("end_date")) << label << entry.dump();
      EXPECT_FALSE(entry.contains("end_date_stored")) << label << entry.dump();
    } else {
      EXPECT_EQ(entry["end_date"], c.expected_end) << label;
      EXPECT_EQ(entry["end_date_stored"], false) << label;
    }
  }
}

TEST(IssueTimeline, Failures) {
  Env s;
  serve_timeline(s.yt, {{"F-1", {{"summary", "a"}}}, {"F-2", {{"summary", "b"}}}});
  // Giving neither ids nor a query is refused before any request.
  auto r = s.run({"issue", "timeline"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: provide one or more issue ids or --query\n");
  EXPECT_TRUE(s.yt.requests().empty());

  // Ids combined with -q, and a non-integer --minutes-per-day, are usage errors with exit code 2,
  // and no request is sent.
  r = s.run({"issue", "timeline", "F-1", "-q", "x"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  r = s.run({"issue", "timeline", "F-1", "--minutes-per-day", "1.5"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_TRUE(s.yt.requests().empty());

  // The third of five cannot be read: nothing is printed.
  r = s.run({"issue", "timeline", "F-1", "F-2", "F-3", "F-1", "F-2"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(first_line(r.err), "Error: build timeline") << r.err;
  EXPECT_NE(r.err.find("HTTP 404 Not Found from " + s.yt.base_url() + "/api/issues/F-3?fields="), std::string::npos) << r.err;
  // Reading stops at F-3, the first failure, after three requests, and the two issues already read
  // are not printed.
  EXPECT_EQ(s.yt.requests().size(), 3u);

  Env no_token("");
  // Without a token, timeline fails before sending anything.
  r = no_token.run({"issue", "timeline", "F-1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("url and token must be set"), std::string::npos) << r.err;
  EXPECT_TRUE(no_token.yt.requests().empty());
}

}  // namespace
