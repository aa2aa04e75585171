// Issue operations at the REST level: the custom-field entries of a new
// issue, the activity filters the tools never send, and the errors that
// come back typed.
#include <gtest/gtest.h>

#include "fake_youtrack.hpp"
#include "tallow/api/issues.hpp"
#include "tallow/errors.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::Json;
using vorn::testing::Response;

// Type and assignee are trimmed, including non-ASCII spaces. Absent or blank values add no entry,
// while inner spaces are kept, as in "j o" and "Feature request". When both are present, Type
// comes before Assignee.
TEST(IssueCreate, CustomFieldEntriesFromTypeAndAssignee) {
  using Opt = std::optional<std::string>;
  const struct {
    Opt type, assignee;
    std::string entries;
  } cases[] = {
      {std::nullopt, std::nullopt, "[]"},
      {"", " \t\n", "[]"},
      {"\xC2\xA0\xE3\x80\x80", std::nullopt, "[]"},  // no-break and ideographic spaces are blanks too
      {" Bug ", std::nullopt, R"([{"name":"Type","$type":"SingleEnumIssueCustomField","value":{"name":"Bug"}}])"},
      {std::nullopt, "\xE2\x80\x83jo\r",
       R"([{"name":"Assignee","$type":"SingleUserIssueCustomField","value":{"login":"jo"}}])"},
      {"Feature request", "j o",
       R"([{"name":"Type","$type":"SingleEnumIssueCustomField","value":{"name":"Feature request"}},)"
       R"({"name":"Assignee","$type":"SingleUserIssueCustomField","value":{"login":"j o"}}])"},
  };
  for (const auto& c : cases) {
    // Project, summary and description stay fixed, so only the type and assignee vary the entries.
    const tallow::api::CreateIssueRequest request{
        .project_short_name = "P", .summary = "S", .description = "", .issue_type = c.type, .assignee = c.assignee};
    EXPECT_EQ(Json(tallow::api::build_create_custom_fields(request)).dump(), c.entries)
        << c.type.value_or("-") << "/" << c.assignee.value_or("-");
  }
}

// The POST answers with plain text. The decode failure comes back as a ClientError of kind Decode
// inside an ApiError of kind Client.
TEST(IssueCreate, FailuresOfTheRequestsComeBackAsApiErrors) {
  vorn::testing::FakeYouTrack yt;
  yt.on_list("GET", "/api/admin/projects", {Json{{"id", "0-1"}, {"shortName", "P"}}});
  yt.on("POST", "/api/issues", Response::text("not json", "text/plain"));
  tallow::Client client(yt.base_url(), "t");
  try {
    tallow::api::create_issue(client, {.project_short_name = "P", .summary = "S"});
    FAIL() << "no error";
  } catch (const tallow::ApiError& e) {
    EXPECT_EQ(e.kind(), tallow::ApiError::Kind::Client);
    ASSERT_NE(e.client_error(), nullptr);
    EXPECT_EQ(e.client_error()->kind(), tallow::ClientError::Kind::Decode);
  }
  try {
    // A summary made only of a non-ASCII space counts as blank and is refused as Kind::Invalid.
    tallow::api::create_issue(client, {.project_short_name = "P", .summary = "\xE2\x80\x80"});
    FAIL() << "no error";
  } catch (const tallow::ApiError& e) {
    EXPECT_EQ(e.kind(), tallow::ApiError::Kind::Invalid);
    EXPECT_STREQ(e.what(), "summary is required");
  }
}

// 400 activities are served in pages of 100, and a limit of 150 reads two pages and keeps ids 0 to
// 149. Categories are joined by a comma encoded as %2C. start (here negative, sent as is) and end
// follow the fields projection and come before $top and $skip.
TEST(IssueActivities, FiltersTravelAfterTheProjectionAndTheListIsCut) {
  vorn::testing::FakeYouTrack yt;
  std::vector<Json> items;
  for (int i = 0; i < 400; ++i) items.push_back({{"id", std::to_string(i)}});
  yt.on_list("GET", "/api/issues/*/activities", items);
  tallow::Client client(yt.base_url(), "t");

  const auto some = tallow::api::list_issue_activities(client, "A-1", {"CommentsCategory", "TagsCategory"},
                                                       -5, 1700000000000, 150);
  ASSERT_EQ(some.size(), 150u);
  EXPECT_EQ(some.back().id, "149");
  const auto requests = yt.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/issues/A-1/activities?fields=" + std::string(tallow::api::activity_fields) +
                                    "&categories=CommentsCategory%2CTagsCategory&start=-5&end=1700000000000"
                                    "&$top=100&$skip=0");
  EXPECT_TRUE(requests[1].target.ends_with("&end=1700000000000&$top=100&$skip=100"));

  yt.clear_requests();
  // With no categories and no start, those parameters are left out, so end=7 follows the
  // projection directly. A limit of 1000 above the 400 items keeps reading until an empty page.
  EXPECT_EQ(tallow::api::list_issue_activities(client, "A-1", {}, std::nullopt, 7, 1000).size(), 400u);
  EXPECT_EQ(yt.requests().size(), 5u);  // the fifth page is empty
  EXPECT_TRUE(yt.requests()[0].target.ends_with(")&end=7&$top=100&$skip=0"));
}

TEST(IssueReads, SprintsAndCustomFieldsOfOneIssue) {
  vorn::testing::FakeYouTrack yt;
  // The slash in the id "A/1" must arrive encoded as %2F so the path keeps its sprints segment.
  yt.on_json("GET", "/api/issues/A%2F1/sprints", Json::parse(R"([{"id":"1","name":"S","isCurrent":true}])"));
  // The reply repeats the customFields key, which decoding must refuse.
  yt.on("GET", "/api/issues/A-1", Response::text(R"({"customFields":[],"customFields":[]})", "application/json"));
  tallow::Client client(yt.base_url(), "t");

  const auto sprints = tallow::api::list_issue_sprints(client, "A/1");
  ASSERT_EQ(sprints.size(), 1u);
  EXPECT_TRUE(sprints[0].is_current);
  EXPECT_EQ(yt.requests()[0].target, "/api/issues/A%2F1/sprints?fields=id,name,isCurrent,start,finish,archived");

  // Here the decode failure arrives as a bare ClientError, not wrapped in an ApiError as with
  // create_issue.
  try {
    tallow::api::list_issue_custom_fields(client, "A-1");
    FAIL() << "a repeated key decoded";
  } catch (const tallow::ClientError& e) {
    EXPECT_EQ(e.kind(), tallow::ClientError::Kind::Decode);
    EXPECT_NE(std::string(e.what()).find("duplicate field `customFields`"), std::string::npos) << e.what();
  }
}

}  // namespace
