/*
 * Tests article listing, fetching, creation, update and deletion against the fake server. Each
 * test checks both the results and the exact requests sent, including which bad inputs are refused
 * before any request.
 */
#include <gtest/gtest.h>

#include "api_errors.hpp"
#include "article_fields.hpp"
#include "fake_youtrack.hpp"
#include "tallow/api/articles.hpp"

namespace VORN_UNITY_ID {

using tallow_test::invalid_message;
using vorn::testing::FakeYouTrack;
using vorn::testing::Json;
using vorn::testing::Response;

// The expected list target and field list come from the shared fixture, so these tests follow any
// change to the requested fields.
const std::string& kList = vorn::testing::article_list_target;
const std::string& kFull = vorn::testing::article_full_fields;

TEST(Articles, ListQueryText) {
  using O = std::optional<std::string>;
  // Each case pairs an optional project and query with the query text expected.
  struct Case {
    O project, query;
    std::string text;
  } cases[] = {
      {"DOCS", "tag: api", "project: {DOCS} tag: api"},
      {"DOCS", "   ", "project: {DOCS}"},
      {"DOCS", "\xE3\x80\x80\t", "project: {DOCS}"},  // ideographic space counts as blank
      {"DOCS", std::nullopt, "project: {DOCS}"},
      {"DOCS", " guide ", "project: {DOCS}  guide "},
      {"", std::nullopt, "project: {}"},
      {std::nullopt, "#Unresolved", "#Unresolved"},
      {std::nullopt, "  ", "  "},
      {std::nullopt, std::nullopt, ""},
  };
  // With a project, a blank query is dropped (Unicode spaces count as blank) and any other is
  // appended untouched after one space, which is why " guide " gives two spaces. Without a
  // project, the query passes through as is, blank or not.
  for (const auto& c : cases) EXPECT_EQ(tallow::api::article_list_query(c.project, c.query), c.text) << c.text;
}

TEST(Articles, ListRequestsOnePageWithTopElseEveryPage) {
  FakeYouTrack server;
  std::vector<Json> items;
  for (int i = 0; i < 100; ++i) items.push_back(Json{{"id", std::to_string(i)}, {"summary", "s"}});
  server.on_list("GET", "/api/articles", items);
  tallow::Client client(server.base_url(), "t");

  // Without a limit the list pages by 100. 100 items fill the first page, so a second page is
  // fetched.
  EXPECT_EQ(tallow::api::list_articles(client, std::nullopt, std::nullopt, std::nullopt).size(), 100u);
  // With a limit, one request carries $top and no $skip, even for 0. The project becomes a
  // percent-encoded query.
  EXPECT_EQ(tallow::api::list_articles(client, "DOCS", std::nullopt, 0u).size(), 0u);
  EXPECT_EQ(tallow::api::list_articles(client, std::nullopt, "a/b", 500u).size(), 100u);
  EXPECT_EQ(sent(server), (std::vector<std::string>{
                                 "GET " + kList + "&$top=100&$skip=0",
                                 "GET " + kList + "&$top=100&$skip=100",
                                 "GET " + kList + "&query=project%3A%20%7BDOCS%7D&$top=0",
                                 "GET " + kList + "&query=a%2Fb&$top=500",
                             }));
}

TEST(Articles, ListFailsWithTheFailingPage) {
  FakeYouTrack server;
  server.on_sequence("GET", "/api/articles",
                     {Response::json(Json(std::vector<Json>(100, Json{{"id", "1"}}))), Response::error(403, "Forbidden")});
  tallow::Client client(server.base_url(), "t");
  try {
    tallow::api::list_articles(client, std::nullopt, std::nullopt, std::nullopt);
    FAIL() << "a failed second page must fail the list";
  } catch (const tallow::ClientError& e) {
    EXPECT_EQ(e.status_code(), 403);
    // The error carries the second page's URL.
    EXPECT_TRUE(e.url().ends_with("&$top=100&$skip=100")) << e.url();
  }
}

TEST(Articles, GetEncodesTheIdAsOneSegment) {
  FakeYouTrack server;
  server.on_json("GET", "/api/articles/*", Json{{"id", "1"}, {"idReadable", "D-A-1"}, {"content", "# Hi"}});
  tallow::Client client(server.base_url(), "t");
  EXPECT_EQ(tallow::api::get_article(client, "D-A-1").content, "# Hi");
  // The id is percent-encoded as one path segment, slash included.
  tallow::api::get_article(client, "a/b c");
  EXPECT_EQ(sent(server), (std::vector<std::string>{"GET /api/articles/D-A-1?" + kFull,
                                                       "GET /api/articles/a%2Fb%20c?" + kFull}));
}

TEST(Articles, CreateChecksResolvesAndPosts) {
  FakeYouTrack server;
  server.on_list("GET", "/api/admin/projects",
                 {Json{{"id", "0-1"}, {"shortName", "docs"}}, Json{{"id", "0-2"}, {"shortName", "DOCS"}}});
  server.on_json("POST", "/api/articles", Json{{"id", "9"}, {"idReadable", "DOCS-A-9"}});
  tallow::Client client(server.base_url(), "t");

  // A blank project or summary, a no-break space included, is refused before any request is made.
  EXPECT_EQ(invalid_message([&] { tallow::api::create_article(client, " \t", " ", "", std::nullopt); }),
            "project short name is required");
  EXPECT_EQ(invalid_message([&] { tallow::api::create_article(client, "DOCS", "\xC2\xA0", "", std::nullopt); }),
            "article summary is required");
  EXPECT_TRUE(server.requests().empty());
  // Surrounding spaces are not trimmed for the lookup, so " DOCS " is not found and nothing is
  // posted.
  EXPECT_EQ(invalid_message([&] { tallow::api::create_article(client, " DOCS ", "S", "", std::nullopt); }),
            "project ' DOCS ' not found");
  EXPECT_TRUE(server.requests_to("POST", "/api/articles").empty());

  EXPECT_EQ(tallow::api::create_article(client, "DOCS", " S ", "", std::string()).id_readable, "DOCS-A-9");
  tallow::api::create_article(client, "DOCS", "S", "\n# T\n\n", std::string(" "));
  const auto posts = server.requests_to("POST", "/api/articles");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].target, "/api/articles?" + kFull);
  // The summary is sent untrimmed and the content verbatim. An empty parent id adds no
  // parentArticle.
  EXPECT_EQ(posts[0].body, R"({"project":{"id":"0-2"},"summary":" S ","content":""})");
  // A blank but non-empty parent id is still sent as given.
  EXPECT_EQ(posts[1].body, R"({"project":{"id":"0-2"},"summary":"S","content":"\n# T\n\n","parentArticle":{"id":" "}})");
}

TEST(Articles, UpdateSendsOnlyWhatIsGiven) {
  FakeYouTrack server;
  server.on_json("POST", "/api/articles/*", Json{{"id", "9"}, {"summary", "new"}});
  tallow::Client client(server.base_url(), "t");

  // Passing neither field is refused without a request.
  EXPECT_EQ(invalid_message([&] { tallow::api::update_article(client, "A-1", std::nullopt, std::nullopt); }),
            "nothing to update: pass at least one of summary, content");
  tallow::api::update_article(client, "A-1", std::string(), std::nullopt);
  tallow::api::update_article(client, "a/b", std::nullopt, std::string("x"));
  EXPECT_EQ(tallow::api::update_article(client, "A-1", std::string("s"), std::string("c")).summary, "new");
  const auto r = server.requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].target, "/api/articles/A-1?" + kFull);
  // An empty summary counts as given and is sent.
  EXPECT_EQ(r[0].body, R"({"summary":""})");
  EXPECT_EQ(r[1].target, "/api/articles/a%2Fb?" + kFull);
  EXPECT_EQ(r[1].body, R"({"content":"x"})");
  // With both fields, summary comes before content.
  EXPECT_EQ(r[2].body, R"({"summary":"s","content":"c"})");
}

TEST(Articles, WritesRefuseIdsThatNameNoArticle) {
  FakeYouTrack server;
  tallow::Client client(server.base_url(), "t");
  // Empty, "." and ".." would not name one article as a path segment, so both writes refuse them
  // before any request.
  for (const char* id : {"", ".", ".."}) {
    EXPECT_THROW(tallow::api::update_article(client, id, std::string("s"), std::nullopt), tallow::ApiError) << id;
    EXPECT_THROW(tallow::api::delete_article(client, id), tallow::ApiError) << id;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(Articles, DeleteIsOneRequestWithoutQuery) {
  FakeYouTrack server;
  server.on("DELETE", "/api/articles/*", Response::text("", "text/plain", 200));
  tallow::Client client(server.base_url(), "t");
  tallow::api::delete_article(client, "D-A 1");
  // The delete target has no query string, and the space in the id is encoded.
  EXPECT_EQ(sent(server), (std::vector<std::string>{"DELETE /api/articles/D-A%201"}));

  server.on("DELETE", "/api/articles/*", Response::error(500, "boom"));
  EXPECT_THROW(tallow::api::delete_article(client, "X"), tallow::ClientError);
  // A failed delete throws after a single request, with no retry.
  EXPECT_EQ(server.requests_to("DELETE", "/api/articles/X").size(), 1u);  // never retried
}

}  // namespace
