// The article tools through the real `vorn mcp stdio` against the fake
// YouTrack: requests sent, record forms, echoed results, errors, dry runs.
#include <gtest/gtest.h>

#include "article_fields.hpp"
#include "fake_youtrack.hpp"
#include "mcp_driver.hpp"
#include "mcp_expect.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::FakeYouTrack;
using vorn::testing::Json;
using vorn::testing::McpDriver;
using vorn::testing::Response;

// Shared list target and full field list, used so the expected targets match the tool's requests
// exactly.
const std::string& kList = vorn::testing::article_list_target;
const std::string& kFull = vorn::testing::article_full_fields;

// Includes extras the tool drops, namely $type on the article and its parent and the reporter's
// email, with reporter placed first where the output places it last.
const Json kFullArticle = Json::parse(R"({
  "reporter": {"login": "ann", "fullName": "Ann Lee", "email": "dropped"},
  "id": "164-3", "idReadable": "DOCS-A-3", "summary": "Setup", "content": "# Setup\n", "updated": 1700000000000,
  "created": 1690000000000, "hasChildren": true, "$type": "Article",
  "parentArticle": {"id": "164-1", "idReadable": "DOCS-A-1", "summary": "Root", "$type": "Article"},
  "project": {"id": "0-7", "shortName": "DOCS", "name": "Docs"},
  "tags": [{"id": "6-1", "name": "howto"}], "visibility": {"$type": "UnlimitedVisibility"}
})");

TEST(McpArticles, ListSendsTheQueryAndPagesAndWritesEveryKey) {
  FakeYouTrack yt;
  std::vector<Json> items;
  // The first item has only some fields and the other 99 only ids; 100 items make a full page, so
  // a second page is read.
  items.push_back(Json{{"id", "164-0"}, {"idReadable", "DOCS-A-0"}, {"summary", "First"}, {"updated", 5},
                       {"project", {{"id", "0-7"}, {"shortName", "DOCS"}, {"name", "Docs"}}}});
  for (int i = 1; i < 100; ++i) items.push_back(Json{{"id", "164-" + std::to_string(i)}});
  yt.on_list("GET", "/api/articles", items);
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  const auto all = mcp.call("list_articles", nullptr);
  ASSERT_TRUE(all.ok()) << all.message.dump();
  ASSERT_EQ(all.json().size(), 100u);
  // Every missing key is filled with a default: content "", created 0, hasChildren false, tags [],
  // and null for the absent objects.
  EXPECT_EQ(all.json()[0].dump(),
            R"({"id":"164-0","idReadable":"DOCS-A-0","summary":"First","content":"","updated":5,"created":0,)"
            R"("hasChildren":false,"parentArticle":null,"project":{"id":"0-7","shortName":"DOCS","name":"Docs"},)"
            R"("tags":[],"visibility":null,"reporter":null})");
  EXPECT_EQ(sent(yt), (std::vector<std::string>{"GET " + kList + "&$top=100&$skip=0",
                                                "GET " + kList + "&$top=100&$skip=100"}));

  yt.clear_requests();
  struct Case {
    Json args;
    std::string target;
  } cases[] = {
      {{{"project_short_name", "DOCS"}, {"query", "   "}, {"top", 0}}, "GET " + kList + "&query=project%3A%20%7BDOCS%7D&$top=0"},
      {{{"project_short_name", "DOCS"}, {"query", "tag: api"}, {"top", 500}},
       "GET " + kList + "&query=project%3A%20%7BDOCS%7D%20tag%3A%20api&$top=500"},
      {{{"query", "  "}, {"top", 1}, {"dry_run", false}}, "GET " + kList + "&query=%20%20&$top=1"},
      {{{"project_short_name", ""}, {"top", 2}}, "GET " + kList + "&query=project%3A%20%7B%7D&$top=2"},
  };
  yt.clear_requests();
  // Without top the tool pages as before, repeating the query on each page.
  ASSERT_TRUE(mcp.call("list_articles", {{"project_short_name", "DOCS"}}).ok());
  EXPECT_EQ(sent(yt), (std::vector<std::string>{"GET " + kList + "&query=project%3A%20%7BDOCS%7D&$top=100&$skip=0",
                                                "GET " + kList + "&query=project%3A%20%7BDOCS%7D&$top=100&$skip=100"}));
  for (const auto& c : cases) {
    yt.clear_requests();
    const auto answer = mcp.call("list_articles", c.args);
    EXPECT_TRUE(answer.ok()) << answer.message.dump();
    EXPECT_EQ(sent(yt), std::vector<std::string>{c.target}) << c.args.dump();
  }
}

TEST(McpArticles, ListOfNothingAndRefusedCalls) {
  FakeYouTrack yt;
  yt.on_list("GET", "/api/articles", {});
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});
  EXPECT_EQ(mcp.call("list_articles").text(), "[]");
  yt.clear_requests();

  // A negative or fractional top fails deserialization as u32 and comes back as an isError tool
  // result, not a protocol error.
  EXPECT_EQ(mcp.call("list_articles", {{"top", -1}}).outcome(),
            "isError failed to deserialize parameters: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(mcp.call("list_articles", {{"top", 1.5}}).outcome(),
            "isError failed to deserialize parameters: invalid type: floating point `1.5`, expected u32");
  const auto dry = mcp.call("list_articles", {{"dry_run", true}});
  EXPECT_EQ(dry.error_code(), -32602);
  EXPECT_TRUE(dry.error_message().starts_with("`list_articles` is a read-only tool")) << dry.error_message();
  EXPECT_EQ(mcp.call("get_article", Json::object()).outcome(), "isError failed to deserialize parameters: missing field `id`");
  EXPECT_EQ(mcp.call("delete_article", Json::object()).outcome(),
            "isError failed to deserialize parameters: missing field `id`");
  EXPECT_TRUE(yt.requests().empty());
}

TEST(McpArticles, GetWritesTheFullRecordAndReportsYouTrackErrors) {
  FakeYouTrack yt;
  yt.on("GET", "/api/articles/*", Response::text("no such article", "text/plain", 404));
  // The more specific route answers DOCS-A-3 and the wildcard returns 404 for any other id.
  yt.on_json("GET", "/api/articles/DOCS-A-3", kFullArticle);
  yt.on("GET", "/api/articles", Response::json(Json::array()));
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  const auto got = mcp.call("get_article", {{"id", "DOCS-A-3"}});
  ASSERT_TRUE(got.ok()) << got.message.dump();
  // Pretty-printed with two-space indents and a fixed key order: $type is dropped from the article
  // and its parent but kept in visibility, and the reporter loses its email.
  EXPECT_EQ(got.text(), R"({
  "id": "164-3",
  "idReadable": "DOCS-A-3",
  "summary": "Setup",
  "content": "# Setup\n",
  "updated": 1700000000000,
  "created": 1690000000000,
  "hasChildren": true,
  "parentArticle": {
    "id": "164-1",
    "idReadable": "DOCS-A-1",
    "summary": "Root"
  },
  "project": {
    "id": "0-7",
    "shortName": "DOCS",
    "name": "Docs"
  },
  "tags": [
    {
      "id": "6-1",
      "name": "howto"
    }
  ],
  "visibility": {
    "$type": "UnlimitedVisibility"
  },
  "reporter": {
    "login": "ann",
    "fullName": "Ann Lee"
  }
})");
  EXPECT_EQ(sent(yt), std::vector<std::string>{"GET /api/articles/DOCS-A-3?" + kFull});

  yt.clear_requests();
  // "a/b" is encoded to a%2Fb; the error quotes the full URL with its fields and the body text.
  const auto unknown = mcp.call("get_article", {{"id", "a/b"}});
  EXPECT_EQ(unknown.error_code(), -32603);
  EXPECT_EQ(unknown.error_message(),
            "HTTP 404 Not Found from " + yt.base_url() + "/api/articles/a%2Fb?" + kFull + ": no such article");
  EXPECT_EQ(sent(yt).size(), 1u);  // a 4xx is not retried

  // Ids that would name no article are refused before any request.
  yt.clear_requests();
  for (const char* id : {"", ".", ".."}) {
    EXPECT_EQ(mcp.call("get_article", {{"id", id}}).outcome(),
              R"(-32602 `id` must not be empty, "." or "..")") << id;
  }
  EXPECT_TRUE(sent(yt).empty());
}

TEST(McpArticles, CreateResolvesTheProjectAndPostsTheBody) {
  FakeYouTrack yt;
  // The lookup compares short names case-sensitively: "docs" (0-6) is skipped and "DOCS" gives
  // 0-7.
  yt.on_list("GET", "/api/admin/projects",
             {Json{{"id", "0-6"}, {"shortName", "docs"}}, Json{{"id", "0-7"}, {"shortName", "DOCS"}}});
  yt.on_json("POST", "/api/articles", kFullArticle);
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  // Summary and content are posted untrimmed, parent_id becomes parentArticle.id, and the stray
  // "project" argument is ignored; the result is reordered so that it begins with id.
  const auto created = mcp.call("create_article", {{"project_short_name", "DOCS"}, {"summary", " Setup "},
                                                   {"content", "\n# Setup\n\n"}, {"parent_id", "DOCS-A-1"},
                                                   {"project", "ignored"}});
  ASSERT_TRUE(created.ok()) << created.message.dump();
  EXPECT_EQ(created.json()["idReadable"], "DOCS-A-3");
  EXPECT_EQ(created.json().begin().key(), "id");
  const auto posts = yt.requests_to("POST", "/api/articles");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, "/api/articles?" + kFull);
  EXPECT_EQ(posts[0].body,
            R"({"project":{"id":"0-7"},"summary":" Setup ","content":"\n# Setup\n\n","parentArticle":{"id":"DOCS-A-1"}})");
  // The project lookup is the first request, ahead of the POST.
  EXPECT_TRUE(yt.requests()[0].target.starts_with("/api/admin/projects?fields="));

  // No content, null content and an empty parent: empty content, top level.
  for (const Json& args : {Json{{"project_short_name", "DOCS"}, {"summary", "S"}},
                           Json{{"project_short_name", "DOCS"}, {"summary", "S"}, {"content", nullptr}, {"parent_id", ""}}}) {
    yt.clear_requests();
    ASSERT_TRUE(mcp.call("create_article", args).ok());
    const auto post = yt.requests_to("POST", "/api/articles");
    ASSERT_EQ(post.size(), 1u);
    EXPECT_EQ(post[0].body, R"({"project":{"id":"0-7"},"summary":"S","content":""})");
  }
}

TEST(McpArticles, CreateRefusalsSendNoWrite) {
  FakeYouTrack yt;
  yt.on_list("GET", "/api/admin/projects", {Json{{"id", "0-7"}, {"shortName", "DOCS"}}});
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});
  struct Case {
    Json args;
    std::string outcome;
  } cases[] = {
      {Json::object(), "isError failed to deserialize parameters: missing field `project_short_name`"},
      {{{"project_short_name", "  "}, {"summary", " "}}, "-32603 project short name is required"},
      {{{"project_short_name", "DOCS"}, {"summary", "\t"}}, "-32603 article summary is required"},
      {{{"project_short_name", " DOCS "}, {"summary", "S"}}, "-32603 project ' DOCS ' not found"},
      {{{"project_short_name", "docs"}, {"summary", "S"}}, "-32603 project 'docs' not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp.call("create_article", c.args).outcome(), c.outcome) << c.args.dump();
  // Only the POST is checked: no refusal wrote an article.
  EXPECT_TRUE(yt.requests_to("POST", "/api/articles").empty());
}

TEST(McpArticles, UpdateSendsWhatIsGivenAndRefusesBadIds) {
  FakeYouTrack yt;
  yt.on_json("POST", "/api/articles/*", kFullArticle);
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  struct Case {
    Json args;
    std::string path, body;
  } cases[] = {
      {{{"id", "DOCS-A-3"}, {"summary", "New"}}, "/api/articles/DOCS-A-3", R"({"summary":"New"})"},
      {{{"id", "a b/c"}, {"content", ""}, {"summary", nullptr}}, "/api/articles/a%20b%2Fc", R"({"content":""})"},
      {{{"id", "164-3"}, {"content", "c"}, {"summary", ""}}, "/api/articles/164-3", R"({"summary":"","content":"c"})"},
  };
  for (const auto& c : cases) {
    yt.clear_requests();
    const auto answer = mcp.call("update_article", c.args);
    ASSERT_TRUE(answer.ok()) << answer.message.dump();
    EXPECT_EQ(answer.json()["summary"], "Setup");
    const auto r = yt.requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].method, "POST");
    EXPECT_EQ(r[0].target, c.path + "?" + kFull);
    EXPECT_EQ(r[0].body, c.body);
  }

  yt.clear_requests();
  // With both fields null the tool refuses with -32603 before any request.
  const auto nothing = mcp.call("update_article", {{"id", "DOCS-A-3"}, {"summary", nullptr}, {"content", nullptr}});
  EXPECT_EQ(nothing.error_code(), -32603);
  EXPECT_EQ(nothing.error_message(), "nothing to update: pass at least one of summary, content");
  for (const char* id : {"", ".", ".."}) {
    const auto bad = mcp.call("update_article", {{"id", id}, {"summary", "x"}});
    EXPECT_EQ(bad.error_code(), -32602) << id;
    EXPECT_EQ(bad.error_message(), "`id` must not be empty, \".\" or \"..\"");
  }
  EXPECT_TRUE(yt.requests().empty());
}

TEST(McpArticles, DeleteEchoesTheIdAndRefusesBadIds) {
  FakeYouTrack yt;
  // A 200 with an empty body counts as success, and the tool echoes the id it deleted.
  yt.on("DELETE", "/api/articles/DOCS-A-3", Response::text("", "text/plain", 200));
  yt.on("DELETE", "/api/articles/DOCS-A-9", Response::text("has children", "text/plain", 409));
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  const auto done = mcp.call("delete_article", {{"id", "DOCS-A-3"}, {"dry_run", false}});
  ASSERT_TRUE(done.ok()) << done.message.dump();
  EXPECT_EQ(done.text(), "{\n  \"ok\": true,\n  \"deleted_article_id\": \"DOCS-A-3\"\n}");
  EXPECT_EQ(sent(yt), std::vector<std::string>{"DELETE /api/articles/DOCS-A-3"});

  yt.clear_requests();
  const auto refused = mcp.call("delete_article", {{"id", "DOCS-A-9"}});
  EXPECT_EQ(refused.error_code(), -32603);
  EXPECT_EQ(refused.error_message(), "HTTP 409 Conflict from " + yt.base_url() + "/api/articles/DOCS-A-9: has children");
  // The 409 is sent once and not retried.
  EXPECT_EQ(sent(yt).size(), 1u);

  yt.clear_requests();
  for (const char* id : {"", ".", ".."}) {
    const auto bad = mcp.call("delete_article", {{"id", id}});
    EXPECT_EQ(bad.error_code(), -32602) << id;
    EXPECT_EQ(bad.error_message(), "`id` must not be empty, \".\" or \"..\"");
  }
  EXPECT_TRUE(yt.requests().empty());
}

TEST(McpArticles, DryRunsSendNothingAndRunNoCheck) {
  FakeYouTrack yt;
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});
  // A dry run skips the id and name checks, so an empty id and a blank project still preview.
  // has_content reports whether content was given, so "" gives true, and the summary is not
  // echoed.
  vorn::testing::expect_dry_runs(mcp, {
      {"delete_article", {{"id", "DOCS-A-3"}}, "article_id=DOCS-A-3"},
      {"delete_article", {{"id", ""}}, "article_id="},
      {"create_article", {{"project_short_name", " "}, {"summary", ""}}, "project=  has_content=false"},
      {"create_article", {{"project_short_name", "DOCS"}, {"summary", "S"}, {"content", ""}, {"parent_id", "P-1"}},
       "project=DOCS parent_id=P-1 has_content=true"},
      {"update_article", {{"id", "DOCS-A-3"}}, "article_id=DOCS-A-3 has_summary=false has_content=false"},
  });
  EXPECT_TRUE(yt.requests().empty());
}

}  // namespace
