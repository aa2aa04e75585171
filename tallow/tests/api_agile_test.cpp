// Boards and sprints against the fake: paging, lookups by exact name and
// the ids put into paths.
#include <gtest/gtest.h>

#include "fake_youtrack.hpp"
#include "tallow/api/agile.hpp"
#include "tallow/errors.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::FakeYouTrack;
using vorn::testing::Json;
using vorn::testing::Response;

// Board ids follow the index, so later checks can tell which page and position a board came from.
Json board(int n, std::string name = {}) {
  if (name.empty()) name = "B" + std::to_string(n);
  return {{"id", "108-" + std::to_string(n)}, {"name", name}};
}

// Request targets in the order the fake received them, query strings included.
std::vector<std::string> targets(const FakeYouTrack& yt) {
  std::vector<std::string> out;
  for (const auto& r : yt.requests()) out.push_back(r.target);
  return out;
}

TEST(Agile, BoardsArePagedByHundred) {
  // The pager stops on a short page. 0 and 99 boards take one request, exactly 100 takes a second
  // that comes back empty, and 250 takes skips 0, 100 and 200.
  for (int count : {0, 99, 100, 250}) {
    FakeYouTrack yt;
    std::vector<Json> boards;
    for (int i = 0; i < count; ++i) boards.push_back(board(i));
    yt.on_list("GET", "/api/agiles", boards);
    tallow::Client client(yt.base_url(), "t");

    const auto listed = tallow::api::list_boards(client);
    ASSERT_EQ(listed.size(), static_cast<std::size_t>(count));
    if (count > 0) {
      EXPECT_EQ(listed.back().id, "108-" + std::to_string(count - 1));
    }

    std::vector<std::string> want;
    // Builds one expected request per hundred, including the empty page that follows a full one.
    for (int skip = 0; skip <= count; skip += 100)
      want.push_back("/api/agiles?fields=id,name&$top=100&$skip=" + std::to_string(skip));
    EXPECT_EQ(targets(yt), want) << count;
  }
}

TEST(Agile, ResolveBoardTakesTheFirstExactName) {
  FakeYouTrack yt;
  std::vector<Json> boards;
  for (int i = 0; i < 120; ++i) boards.push_back(board(i));
  // Index 110 lies on the second page, so the lookup must keep the first exact match across pages.
  boards[30] = board(30, "Team");
  boards[110] = board(110, "Team");  // a later duplicate loses
  yt.on_list("GET", "/api/agiles", boards);
  tallow::Client client(yt.base_url(), "t");

  EXPECT_EQ(tallow::api::resolve_board(client, "Team").id, "108-30");
  // Matching is exact: different case, surrounding spaces and the empty name all fail with
  // BoardNotFound and the name quoted.
  for (const std::string name : {"team", "Team ", " Team", ""}) {
    try {
      tallow::api::resolve_board(client, name);
      ADD_FAILURE() << name;
    } catch (const tallow::ApiError& e) {
      EXPECT_EQ(e.kind(), tallow::ApiError::Kind::BoardNotFound);
      EXPECT_EQ(std::string(e.what()), "board '" + name + "' not found");
    }
  }
}

TEST(Agile, SprintsOfTheNamedBoardAcrossPages) {
  FakeYouTrack yt;
  // The target board's id holds a space and a slash, so the sprints path shows it percent-encoded
  // as one segment.
  yt.on_list("GET", "/api/agiles", {board(1, "Ops"), {{"id", "1 2/3"}, {"name", "Team A"}}});
  std::vector<Json> sprints;
  for (int i = 0; i < 250; ++i) sprints.push_back({{"id", "s" + std::to_string(i)}, {"name", "Sprint " + std::to_string(i)}});
  sprints[7]["isCurrent"] = true;
  sprints[7]["start"] = 1700000000000;
  sprints[7]["archived"] = true;  // only what YouTrack sends: never asked for, still decoded
  yt.on_list("GET", "/api/agiles/*/sprints", sprints);
  tallow::Client client(yt.base_url(), "t");

  const auto got = tallow::api::list_sprints(client, "Team A");
  ASSERT_EQ(got.size(), 250u);
  EXPECT_EQ(got[249].name, "Sprint 249");
  EXPECT_TRUE(got[7].is_current);
  EXPECT_EQ(got[7].start, 1700000000000);
  // A sprint sent without a finish decodes with an empty finish.
  EXPECT_FALSE(got[7].finish.has_value());
  EXPECT_FALSE(got[0].is_current);

  // 250 sprints take three pages. The third page returns 50, so no fourth request follows.
  const std::string sprints_path = "/api/agiles/1%202%2F3/sprints?fields=id,name,isCurrent,start,finish";
  EXPECT_EQ(targets(yt), (std::vector<std::string>{
                             "/api/agiles?fields=id,name&$top=100&$skip=0",
                             sprints_path + "&$top=100&$skip=0",
                             sprints_path + "&$top=100&$skip=100",
                             sprints_path + "&$top=100&$skip=200",
                         }));
}

TEST(Agile, FailedPageEndsTheListWithItsError) {
  FakeYouTrack yt;
  std::vector<Json> boards;
  for (int i = 0; i < 100; ++i) boards.push_back(board(i));
  // The first page is full, so a second request is made, and that one fails with 403.
  yt.on_handler("GET", "/api/agiles", [&](const vorn::testing::RecordedRequest& r) {
    if (r.query_param("$skip") == "0") return Response::json(Json(boards));
    return Response::error(403, "Forbidden", "no");
  });
  tallow::Client client(yt.base_url(), "t");
  try {
    tallow::api::list_boards(client);
    FAIL();
  } catch (const tallow::ClientError& e) {
    EXPECT_EQ(e.kind(), tallow::ClientError::Kind::Status);
    // The error names the URL of the failing page, not the first one.
    EXPECT_EQ(e.url(), yt.base_url() + "/api/agiles?fields=id,name&$top=100&$skip=100");
  }
}

}  // namespace
