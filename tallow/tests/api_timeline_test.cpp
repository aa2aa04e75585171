// The ids a timeline covers: a query read page by page to its end, ids kept
// exactly as given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_youtrack.hpp"
#include "tallow/api/timeline.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::Json;

TEST(TimelineIds, AQueryIsReadUntilAShortPage) {
  vorn::testing::FakeYouTrack yt;
  std::vector<Json> found;
  // 201 ids make two full pages and a third page of one, so three requests are sent, with skip 0,
  // 100 and 200.
  for (int i = 0; i < 201; ++i) found.push_back({{"idReadable", "Q-" + std::to_string(i)}});
  yt.on_list("GET", "/api/issues", found);
  tallow::Client client(yt.base_url(), "t");

  const auto ids = tallow::api::resolve_timeline_ids(client, tallow::api::TimelineQuery{"#Unresolved"});
  ASSERT_EQ(ids.size(), 201u);
  EXPECT_EQ(ids.front(), "Q-0");
  EXPECT_EQ(ids.back(), "Q-200");
  const auto requests = yt.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/api/issues?fields=idReadable&query=%23Unresolved&$top=100&$skip=0");
  EXPECT_EQ(requests[2].target, "/api/issues?fields=idReadable&query=%23Unresolved&$top=100&$skip=200");
}

TEST(TimelineIds, GivenIdsAreKeptAndAnEmptyListReadsNothing) {
  vorn::testing::FakeYouTrack yt;
  tallow::Client client(yt.base_url(), "t");
  // Given ids keep their leading spaces, duplicates and order, and they are returned without any
  // request.
  const std::vector<std::string> given = {" B-2", "B-1", " B-2"};
  EXPECT_EQ(tallow::api::resolve_timeline_ids(client, tallow::api::TimelineIds{given}), given);
  // An empty id list builds a timeline with no entries and sends no request.
  EXPECT_TRUE(tallow::api::build_timeline(client, tallow::api::TimelineIds{}, {}).entries.empty());
  EXPECT_TRUE(yt.requests().empty());
}

}  // namespace
