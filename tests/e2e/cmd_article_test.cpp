// `vorn article list` and `vorn article inspect` as the real binary against
// the fake YouTrack, and the family's usage errors and unbuilt subcommands.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_env.hpp"
#include "fake_youtrack.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::Json;
using vorn::testing::Response;
using vorn::testing::sent;

constexpr std::int64_t mar5_1430 = 1709649000000;  // 2024-03-05 14:30 UTC
constexpr std::int64_t mar1 = 1709251200000;       // 2024-03-01 00:00 UTC
constexpr std::int64_t jan1 = 1704067200000;       // 2024-01-01 00:00 UTC

// The exact method and target that `article list` sends, up to the field projection. Tests append
// the optional query and then the paging parameters, so a change to the requested fields must be
// mirrored here.
constexpr const char* list_base =
    "GET /api/articles?fields=id,idReadable,summary,updated,parentArticle(id,idReadable,summary),"
    "project(id,shortName,name)";
// The projection that `article inspect` appends to the article path. Beyond the list fields it
// also asks for content, created, hasChildren, tags, visibility and reporter.
constexpr const char* full_fields =
    "?fields=id,idReadable,summary,content,updated,created,hasChildren,parentArticle(id,idReadable,summary),"
    "project(id,shortName,name),tags(id,name),visibility,reporter(login,fullName)";

// Each test builds its own Env, so the config directory and the fake's recorded requests start
// empty. The fake accepts only the token "tok", and the constructor's argument is what gets
// written to the config.
struct Env : vorn::testing::CliEnv {
  vorn::testing::FakeYouTrack yt;

  // Writes an instance named work that points at the fake server. The token is single-quoted in
  // YAML, so an empty token stays an empty string rather than becoming a null value.
  explicit Env(const std::string& token = "tok") : CliEnv(VORN_BINARY) {
    yt.require_token("tok");
    configure("work", "url: " + yt.base_url() + "\ntoken: '" + token + "'\n");
  }
  // Prepends the subcommand name, so callers pass only what follows `vorn article`.
  vorn::testing::ProcessResult article(std::vector<std::string> args) const {
    args.insert(args.begin(), "article");
    return run(std::move(args));
  }
};

// Builds n minimal records with distinct ids from 161-0 up to 161-(n-1). The paging tests care
// only about how many records come back, not what they contain.
std::vector<Json> numbered(int n) {
  std::vector<Json> items;
  for (int i = 0; i < n; ++i) items.push_back({{"id", "161-" + std::to_string(i)}, {"summary", "S"}});
  return items;
}

// ---------------------------------------------------------------- list

TEST(ArticleList, QueryTextIsJoinedAndPercentEncoded) {
  // Each case holds the flags after `list` and the expected query. The project filter becomes
  // `project: {X}` and is joined to the free text by one space. Whitespace-only text is dropped,
  // but other text is kept verbatim with its inner and outer spaces. Encoding leaves `~ . _ -` as
  // they are and escapes UTF-8 bytes, so ü becomes %C3%BC. An empty --query adds nothing, while an
  // empty --project still yields an empty braces filter.
  const struct {
    std::vector<std::string> args;
    std::string query_suffix;  // what follows the field list, before paging
  } cases[] = {
      {{}, ""},
      {{"--project", "ABC"}, "&query=project%3A%20%7BABC%7D"},
      {{"--project", "ABC", "-q", "  "}, "&query=project%3A%20%7BABC%7D"},
      {{"--project", "ABC", "--query", "release"}, "&query=project%3A%20%7BABC%7D%20release"},
      {{"--project", "ABC", "-q", " two  words "}, "&query=project%3A%20%7BABC%7D%20%20two%20%20words%20"},
      {{"-q", " a+b/ü~._- "}, "&query=%20a%2Bb%2F%C3%BC~._-%20"},
      {{"--query", ""}, ""},
      {{"--project", ""}, "&query=project%3A%20%7B%7D"},
  };
  // A fresh Env per case keeps the recorded requests separate. The empty reply ends paging after
  // the first request, so exactly one target is expected.
  for (const auto& c : cases) {
    Env env;
    env.yt.on_list("GET", "/api/articles", {});
    auto args = c.args;
    args.insert(args.begin(), "list");
    auto r = env.article(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(sent(env.yt), std::vector<std::string>{std::string(list_base) + c.query_suffix + "&$top=100&$skip=0"})
        << ::testing::PrintToString(c.args);
  }
}

TEST(ArticleList, PagingFollowsFullPagesAndTopMakesOneRequest) {
  const std::string base = list_base;
  // Without --top, the client asks for pages of 100 and asks for the next page only after a full
  // one. Exactly 100 articles therefore costs a second, empty request, and 250 articles gives
  // skips of 0, 100 and 200. With --top, a single request carries that $top and no $skip, even for
  // 0 and for the largest 32-bit unsigned value.
  const struct {
    int articles;
    std::vector<std::string> args;
    std::vector<std::string> targets;
    std::size_t listed;
  } cases[] = {
      {99, {}, {base + "&$top=100&$skip=0"}, 99},
      {100, {}, {base + "&$top=100&$skip=0", base + "&$top=100&$skip=100"}, 100},
      {250, {}, {base + "&$top=100&$skip=0", base + "&$top=100&$skip=100", base + "&$top=100&$skip=200"}, 250},
      {250, {"--top", "5"}, {base + "&$top=5"}, 5},
      {250, {"--top", "0"}, {base + "&$top=0"}, 0},
      {3, {"--top", "4294967295", "--project", "K"}, {base + "&query=project%3A%20%7BK%7D&$top=4294967295"}, 3},
  };
  for (const auto& c : cases) {
    Env env;
    env.yt.on_list("GET", "/api/articles", numbered(c.articles));
    auto args = c.args;
    // JSON output is requested so the number of listed records can be counted by parsing stdout.
    args.insert(args.begin(), {"list", "--json"});
    auto r = env.article(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(sent(env.yt), c.targets) << c.articles;
    EXPECT_EQ(Json::parse(r.out).size(), c.listed) << c.articles;
  }
}

// Rows keep the server's order. The ID column falls back to the internal id when idReadable is
// empty, as for 161-2. PARENT shows the parent's idReadable, or its internal id if that is empty.
// PROJECT shows the shortName, a missing parent or project leaves a blank cell, and an updated
// value of 0 prints unknown-date.
TEST(ArticleList, TableInServerOrderWithEmptyCells) {
  Env env;
  env.yt.on_list("GET", "/api/articles",
                 {
                     {{"id", "161-1"},
                      {"idReadable", "KB-A-1"},
                      {"summary", "Getting started"},
                      {"updated", mar5_1430},
                      {"project", {{"id", "0-1"}, {"shortName", "KB"}, {"name", "Knowledge"}}}},
                     {{"id", "161-2"},
                      {"idReadable", ""},
                      {"summary", "Child"},
                      {"updated", 0},
                      {"parentArticle", {{"id", "161-9"}, {"idReadable", ""}, {"summary", "P"}}},
                      {"project", {{"id", "0-1"}, {"shortName", "KB"}, {"name", "Knowledge"}}}},
                     {{"id", "161-3"},
                      {"idReadable", "KB-A-3"},
                      {"summary", "Loose"},
                      {"updated", mar1},
                      {"parentArticle", {{"id", "161-1"}, {"idReadable", "KB-A-1"}}}},
                     {{"id", "161-4"}, {"idReadable", "KB-A-4"}, {"summary", "Alone"}, {"updated", mar1}},
                 });
  // The same Env serves both runs. --quiet does not shorten the table, so both outputs must match
  // byte for byte with an empty stderr.
  for (const auto& quiet : {std::vector<std::string>{"list"}, {"list", "--quiet"}}) {
    auto r = env.article(quiet);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "+--------+-----------------+---------+--------+------------------+\n"
              "| ID     | SUMMARY         | PROJECT | PARENT | UPDATED          |\n"
              "+================================================================+\n"
              "| KB-A-1 | Getting started | KB      |        | 2024-03-05 14:30 |\n"
              "|--------+-----------------+---------+--------+------------------|\n"
              "| 161-2  | Child           | KB      | 161-9  | unknown-date     |\n"
              "|--------+-----------------+---------+--------+------------------|\n"
              "| KB-A-3 | Loose           |         | KB-A-1 | 2024-03-01 00:00 |\n"
              "|--------+-----------------+---------+--------+------------------|\n"
              "| KB-A-4 | Alone           |         |        | 2024-03-01 00:00 |\n"
              "+--------+-----------------+---------+--------+------------------+\n");
    EXPECT_EQ(r.err, "");
  }
}

// Keys absent from the server reply are filled with defaults: an empty string, 0, false, null for
// objects and an empty array for tags. Keys are emitted in the order of the full inspect
// projection, not the shorter list projection.
TEST(ArticleList, JsonRecordsCarryEveryKeyInOrder) {
  Env env;
  env.yt.on_list("GET", "/api/articles",
                 {{{"id", "161-1"},
                   {"idReadable", "KB-A-1"},
                   {"summary", "Getting started"},
                   {"updated", mar5_1430},
                   {"project", {{"id", "0-1"}, {"shortName", "KB"}, {"name", "Knowledge"}}}}});
  auto r = env.article({"list", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "[\n"
            "  {\n"
            "    \"id\": \"161-1\",\n"
            "    \"idReadable\": \"KB-A-1\",\n"
            "    \"summary\": \"Getting started\",\n"
            "    \"content\": \"\",\n"
            "    \"updated\": 1709649000000,\n"
            "    \"created\": 0,\n"
            "    \"hasChildren\": false,\n"
            "    \"parentArticle\": null,\n"
            "    \"project\": {\n"
            "      \"id\": \"0-1\",\n"
            "      \"shortName\": \"KB\",\n"
            "      \"name\": \"Knowledge\"\n"
            "    },\n"
            "    \"tags\": [],\n"
            "    \"visibility\": null,\n"
            "    \"reporter\": null\n"
            "  }\n"
            "]\n");
}

// With no articles the table view prints a message instead of an empty table. JSON output stays a
// parseable empty array.
TEST(ArticleList, EmptyListAndQuietJson) {
  Env env;
  env.yt.on_list("GET", "/api/articles", {});
  auto table = env.article({"list"});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_EQ(table.out, "No articles.\n");
  // `-q` is a global flag that goes before `article`, so this call uses run directly instead of
  // the article helper.
  auto json = env.run({"-q", "article", "list", "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out, "[]\n");
}

TEST(ArticleList, FailuresPrintNothingAndExitOne) {
  {
    Env env;
    // The second page fails: the first page's records are not printed.
    env.yt.on_handler("GET", "/api/articles", [](const vorn::testing::RecordedRequest& req) {
      // Serving a full 100-record page for skip=0 forces the client to request skip=100, and that
      // request is the one that fails.
      if (req.query_param("$skip") == "0") {
        Json page = Json::array();
        for (const auto& item : numbered(100)) page.push_back(item);
        return Response::json(page);
      }
      return Response::error(403, "Forbidden", "no access");
    });
    auto r = env.article({"list"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: list articles\n")) << r.err;
    EXPECT_NE(r.err.find("HTTP 403"), std::string::npos) << r.err;
  }
  {
    // With an empty token, the CLI refuses before sending anything, as the empty request log
    // confirms.
    Env env("");
    auto r = env.article({"list"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("url and token must be set"), std::string::npos) << r.err;
    EXPECT_TRUE(env.yt.requests().empty());
  }
  {
    // A bare CliEnv has no configured instance at all.
    vorn::testing::CliEnv bare(VORN_BINARY);
    auto r = bare.run({"article", "list"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("no instance configured"), std::string::npos) << r.err;
  }
}

// ---------------------------------------------------------------- inspect

Json full_article(std::string content) {
  // Every field is populated, so each header row of inspect has a value. Only the content varies
  // between the preview cases.
  return {{"id", "161-1"},
          {"idReadable", "KB-A-1"},
          {"summary", "Getting started"},
          {"content", std::move(content)},
          {"updated", mar5_1430},
          {"created", jan1},
          {"hasChildren", true},
          {"parentArticle", {{"id", "161-0"}, {"idReadable", "KB-A-0"}, {"summary", "Root"}}},
          {"project", {{"id", "0-1"}, {"shortName", "KB"}, {"name", "Knowledge"}}},
          {"tags", Json::array({{{"id", "t1"}, {"name", "guide"}}, {{"id", "t2"}, {"name", "new"}}})},
          {"visibility", {{"$type", "UnlimitedVisibility"}}},
          {"reporter", {{"login", "ada"}, {"fullName", "Ada L"}}}};
}

// Project renders as name (shortName) and Parent as idReadable (summary). Tags are comma-joined in
// server order. The content block follows with every line indented by two spaces.
constexpr const char* full_head =
    "KB-A-1: Getting started\n"
    "\n"
    "Fields:\n"
    "  Project:     Knowledge (KB)\n"
    "  Parent:      KB-A-0 (Root)\n"
    "  Updated:     2024-03-05 14:30\n"
    "  Created:     2024-01-01 00:00\n"
    "  Tags:        guide, new\n"
    "  Internal ID: 161-1\n"
    "\n"
    "Content:\n";

// Raw content from "line from" to "line to", each line ending in end, so CRLF bodies can be
// generated as well.
std::string lines(int from, int to, const char* end = "\n") {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + end;
  return out;
}
// The expected rendering of lines(): a two-space indent and LF line endings, whatever the source
// endings were.
std::string shown(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "  line " + std::to_string(i) + "\n";
  return out;
}

TEST(ArticleInspect, PreviewShowsTwentyLinesUnlessFull) {
  const std::string note = "  ... (1 more lines, pass --full or `vorn article pull` to read the rest)\n";
  // Content is split on LF, and a CR directly before an LF is dropped. A final line break adds no
  // empty line, so "\n" renders one empty line and "a\r\nb\r\n" renders two lines. A CR not
  // followed by LF, as in "b\r", is kept. Empty content shows (empty). Past 20 lines the preview
  // stops and counts the rest, so 45 lines show 20 plus "25 more", while --full prints every line.
  const struct {
    std::string content;
    bool full;
    std::string body;
  } cases[] = {
      {"", false, "  (empty)\n"},
      {"one line", false, "  one line\n"},
      {"a\r\nb\r\n", false, "  a\n  b\n"},
      {"a\n\nb\r", false, "  a\n  \n  b\r\n"},
      {"\n", false, "  \n"},
      {lines(1, 20), false, shown(1, 20)},
      {lines(1, 21), false, shown(1, 20) + note},
      {lines(1, 21, "\r\n"), false, shown(1, 20) + note},
      {lines(1, 21), true, shown(1, 21)},
      {lines(1, 45), false, shown(1, 20) + "  ... (25 more lines, pass --full or `vorn article pull` to read the rest)\n"},
  };
  for (const auto& c : cases) {
    Env env;
    env.yt.on_json("GET", "/api/articles/KB-A-1", full_article(c.content));
    std::vector<std::string> args = {"inspect", "KB-A-1"};
    if (c.full) args.push_back("--full");
    auto r = env.article(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, full_head + c.body) << ::testing::PrintToString(c.content);
    // inspect sends exactly one request: the article path followed by the full projection.
    EXPECT_EQ(sent(env.yt), std::vector<std::string>{"GET /api/articles/KB-A-1" + std::string(full_fields)});
  }
}

TEST(ArticleInspect, FallbacksForMissingParts) {
  Env env;
  // The reply has no idReadable, no dates, no tags, and a parent and project with empty names.
  env.yt.on_json("GET", "/api/articles/*",
                 {{"id", "161-5"},
                  {"summary", ""},
                  {"parentArticle", {{"id", "161-0"}, {"idReadable", ""}, {"summary", ""}}},
                  {"project", {{"id", "0-1"}, {"shortName", "KB"}, {"name", ""}}}});
  auto r = env.article({"inspect", "161 5/x"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The title and Internal ID fall back to the internal id. An empty project name shows just the
  // shortName, without parentheses. A parent with neither idReadable nor summary shows only its
  // internal id. Missing dates print unknown-date, and missing tags print N/A.
  EXPECT_EQ(r.out,
            "161-5: \n"
            "\n"
            "Fields:\n"
            "  Project:     KB\n"
            "  Parent:      161-0\n"
            "  Updated:     unknown-date\n"
            "  Created:     unknown-date\n"
            "  Tags:        N/A\n"
            "  Internal ID: 161-5\n"
            "\n"
            "Content:\n"
            "  (empty)\n");
  // The argument is encoded as one path segment: the space becomes %20 and the slash becomes %2F.
  EXPECT_EQ(sent(env.yt), std::vector<std::string>{"GET /api/articles/161%205%2Fx" + std::string(full_fields)});

  env.yt.on_json("GET", "/api/articles/*", {{"id", "161-6"}, {"idReadable", "KB-A-6"}, {"summary", "S"}});
  r = env.article({"inspect", "KB-A-6"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // This reply has neither project nor parent, so both rows show N/A.
  EXPECT_NE(r.out.find("  Project:     N/A\n  Parent:      N/A\n"), std::string::npos) << r.out;
}

TEST(ArticleInspect, JsonIsTheWholeRecord) {
  Env env;
  env.yt.on_json("GET", "/api/articles/KB-A-1", full_article("body\n"));
  auto r = env.article({"inspect", "KB-A-1", "--json", "--full"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // When every key is present, --json prints the record as received, pretty-printed with a
  // two-space indent and a trailing newline.
  EXPECT_EQ(r.out, full_article("body\n").dump(2) + "\n");

  env.yt.on_json("GET", "/api/articles/KB-A-1", {{"id", "161-1"}});
  r = env.run({"-q", "article", "inspect", "KB-A-1", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A sparse record is filled with the same defaults as list JSON. The comparison is on parsed
  // values, so key order is not checked here. The leading -q does not silence the JSON.
  EXPECT_EQ(Json::parse(r.out), Json::parse(R"({"id": "161-1", "idReadable": "", "summary": "", "content": "",
      "updated": 0, "created": 0, "hasChildren": false, "parentArticle": null, "project": null, "tags": [],
      "visibility": null, "reporter": null})"));
}

TEST(ArticleInspect, MissingArticleIsTheServersError) {
  Env env;
  // The wildcard route makes any article id return a 404.
  env.yt.on("GET", "/api/articles/*", Response::error(404, "Not Found", "no such article"));
  auto r = env.article({"inspect", "KB-A-9"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // The first stderr line names the action and the id, and the HTTP status appears further down.
  // Stdout stays empty.
  EXPECT_TRUE(r.err.starts_with("Error: inspect article KB-A-9\n")) << r.err;
  EXPECT_NE(r.err.find("HTTP 404"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------- the family

TEST(ArticleFamily, UsageErrorsExitTwoBeforeAnyRequest) {
  Env env;
  // These cover a missing subcommand, `help`, a negative --top, and flags that pull and push
  // reject. Each must exit 2 with only stderr output.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"help"}, {"list", "--top", "-1"}, {"pull", "KB-1", "--json"}, {"push", "a.md", "--force"}}) {
    auto r = env.article(args);
    EXPECT_EQ(r.exit_code, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
  }
  auto bare = env.article({});
  EXPECT_NE(bare.err.find("Usage: vorn article [OPTIONS] <COMMAND>"), std::string::npos) << bare.err;
  // The shared Env's fake must have recorded nothing across all five runs, which shows that
  // argument errors are caught before any network call.
  EXPECT_TRUE(env.yt.requests().empty());
}

}  // namespace
