/*
 * Tests reading, adding and deleting an issue's work items against a fake YouTrack. They cover the
 * paged listing, the checks made before a post, the JSON body that is posted, and the
 * percent-encoding of both ids in paths. A failing post is expected to be sent once, and invalid
 * input or an id that names no resource to send nothing.
 */
#include <gtest/gtest.h>

#include "api_errors.hpp"
#include "fake_youtrack.hpp"
#include "tallow/api/work_items.hpp"

namespace VORN_UNITY_ID {

using tallow_test::invalid_message;
using vorn::testing::FakeYouTrack;
using vorn::testing::Json;
using vorn::testing::Response;

TEST(WorkItems, ListReadsEveryPage) {
  FakeYouTrack server;
  std::vector<Json> items;
  // 250 items with null text take three pages, at skip 0, 100 and 200.
  for (int i = 0; i < 250; ++i) items.push_back(Json{{"id", std::to_string(i)}, {"text", nullptr}});
  server.on_list("GET", "/api/issues/*/timeTracking/workItems", items);
  tallow::Client client(server.base_url(), "t");

  // The issue id's space is sent as %20.
  const auto all = tallow::api::list_work_items_full(client, "A 1");
  ASSERT_EQ(all.size(), 250u);
  EXPECT_EQ(all[249].id, "249");
  const auto r = server.requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].target,
            "/api/issues/A%201/timeTracking/workItems?fields=id,date,duration(minutes,presentation),"
            "author(login,fullName),text&$top=100&$skip=0");
  EXPECT_TRUE(r[2].target.ends_with("&$top=100&$skip=200"));
}

TEST(WorkItems, AddChecksThenPostsOnce) {
  FakeYouTrack server;
  // The answer is not JSON, yet the adds below are expected to succeed.
  server.on("POST", "/api/issues/*/timeTracking/workItems", Response::text("not json", "text/plain"));
  tallow::Client client(server.base_url(), "t");

  // Zero minutes is refused first; once minutes are positive, an empty description is refused;
  // neither sends a request.
  EXPECT_EQ(invalid_message([&] { tallow::api::add_work_item(client, "A-1", 0, ""); }), "minutes must be positive");
  EXPECT_EQ(invalid_message([&] { tallow::api::add_work_item(client, "A-1", 5, ""); }), "description is required");
  EXPECT_TRUE(server.requests().empty());

  tallow::api::add_work_item(client, "A-1", 90, "Review");
  // A description of three spaces is accepted and sent as it is, and 4294967295 minutes is written
  // as "4294967295m".
  tallow::api::add_work_item(client, "A/1", 4294967295u, "   ");
  const auto r = server.requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].target, "/api/issues/A-1/timeTracking/workItems?fields=date,duration(minutes),author(login),text");
  // The duration goes out as a presentation string, the minutes followed by "m"; for example, 90
  // becomes "90m".
  EXPECT_EQ(r[0].body, R"({"duration":{"presentation":"90m"},"text":"Review"})");
  EXPECT_EQ(r[1].path, "/api/issues/A%2F1/timeTracking/workItems");
  EXPECT_EQ(r[1].body, R"({"duration":{"presentation":"4294967295m"},"text":"   "})");

  server.on("POST", "/api/issues/*/timeTracking/workItems", Response::error(503, "down"));
  // A 503 throws a ClientError, and the request count then shows the post was sent once.
  EXPECT_THROW(tallow::api::add_work_item(client, "A-1", 1, "x"), tallow::ClientError);
  EXPECT_EQ(server.requests().size(), 3u);  // a write is never repeated
}

TEST(WorkItems, DeleteEncodesBothIds) {
  FakeYouTrack server;
  server.on("DELETE", "/api/issues/*/timeTracking/workItems/*", Response::text(""));
  tallow::Client client(server.base_url(), "t");
  // '#' is sent as %23, the space as %20, and é as its UTF-8 bytes %C3%A9.
  tallow::api::delete_work_item(client, "A-1", "1#2 é");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/api/issues/A-1/timeTracking/workItems/1%232%20%C3%A9");
}

TEST(WorkItems, WritesRefuseIdsThatNameNoResource) {
  FakeYouTrack server;
  tallow::Client client(server.base_url(), "t");
  // The empty string, "." and ".." are refused as either id, on add and on delete, and no request
  // goes out.
  for (const char* id : {"", ".", ".."}) {
    EXPECT_THROW(tallow::api::add_work_item(client, id, 5, "x"), tallow::ApiError) << id;
    EXPECT_THROW(tallow::api::delete_work_item(client, id, "1"), tallow::ApiError) << id;
    EXPECT_THROW(tallow::api::delete_work_item(client, "A-1", id), tallow::ApiError) << id;
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
