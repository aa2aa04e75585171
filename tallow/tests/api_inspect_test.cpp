// The inspection of one issue: which failures become warnings, with which
// texts and in which order, and what stays of the other sections.
#include <gtest/gtest.h>

#include "fake_youtrack.hpp"
#include "tallow/api/inspect.hpp"
#include "tallow/errors.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::FakeYouTrack;
using vorn::testing::Json;
using vorn::testing::Response;

// One directed link type with both verbs, spliced into several link entries by the links test.
const std::string kLinkType =
    R"({"name":"Depend","sourceToTarget":"depends on","targetToSource":"is required for","directed":true})";

// Default success replies for the issue and its four sections. Each test then registers its own
// reply for the sections it wants to fail or vary.
void serve(FakeYouTrack& yt) {
  yt.on_json("GET", "/api/issues/A-1", {{"idReadable", "A-1"}});
  yt.on_list("GET", "/api/issues/A-1/comments", {Json{{"id", "c1"}}});
  yt.on_list("GET", "/api/issues/A-1/timeTracking/workItems", {Json{{"date", 1}}});
  yt.on_json("GET", "/api/issues/A-1/sprints", Json::parse(R"([{"id":"s","name":"S"}])"));
  yt.on_json("GET", "/api/issues/A-1/links", Json::array());
}

// Expected text of a 403 built by Response::error(403, "Forbidden"): status line, base URL plus
// full target, then the JSON body with an empty description.
std::string status_error(const FakeYouTrack& yt, const std::string& target) {
  return "HTTP 403 Forbidden from " + yt.base_url() + target + R"(: {"error":"Forbidden","error_description":""})";
}

// Comments, work items and sprints fail, while the issue itself and the links still load.
// Inspection must not throw, and each failure becomes one warning.
TEST(Inspect, FailedSectionsStayEmptyAndWarnInOrder) {
  FakeYouTrack yt;
  serve(yt);
  yt.on("GET", "/api/issues/A-1/comments", Response::error(403, "Forbidden"));
  yt.on("GET", "/api/issues/A-1/timeTracking/workItems", Response::error(403, "Forbidden"));
  yt.on("GET", "/api/issues/A-1/sprints", Response::error(403, "Forbidden"));
  tallow::Client client(yt.base_url(), "t");

  const auto inspect = tallow::api::inspect_issue(client, "A-1");
  EXPECT_EQ(inspect.issue.id_readable, "A-1");
  EXPECT_TRUE(inspect.comments.empty());
  EXPECT_TRUE(inspect.work_items.empty());
  EXPECT_TRUE(inspect.sprints.empty());
  // Warnings follow the section order comments, work items, sprints, each prefixed by its label.
  // The targets show that comments and work items are paged but sprints are not.
  EXPECT_EQ(inspect.warnings,
            (std::vector<std::string>{
                "comments: " + status_error(yt, "/api/issues/A-1/comments?fields=id,created,updated,text,"
                                                "author(login,fullName)&$top=100&$skip=0"),
                "work items: " + status_error(yt, "/api/issues/A-1/timeTracking/workItems?fields=date,"
                                                  "duration(minutes,presentation),author(login,fullName),text"
                                                  "&$top=100&$skip=0"),
                "sprints: " + status_error(yt, "/api/issues/A-1/sprints?fields=id,name,isCurrent,start,finish,archived"),
            }));
  // The same failures as values, each section's error text without its label.
  using tallow::model::InspectSection;
  ASSERT_EQ(inspect.failures.size(), 3u);
  // failures keep the same order as warnings, so index i of both describes the same section.
  const InspectSection sections[] = {InspectSection::comments, InspectSection::work_items, InspectSection::sprints};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(inspect.failures[i].section, sections[i]);
    // A whole-section failure has no skipped_entry; that field is only set when one list entry is
    // dropped.
    EXPECT_EQ(inspect.failures[i].skipped_entry, std::nullopt);
    EXPECT_TRUE(inspect.warnings[i].ends_with(": " + inspect.failures[i].error)) << inspect.warnings[i];
  }
  const auto* comments = tallow::api::section_failure(inspect, InspectSection::comments);
  ASSERT_NE(comments, nullptr);
  // substr(10) removes the ten characters of "comments: ", leaving the bare error text.
  EXPECT_EQ(comments->error, inspect.warnings[0].substr(10));
  EXPECT_EQ(tallow::api::section_failure(inspect, InspectSection::links), nullptr);
  // Five requests: the issue, comments, work items, sprints and links, with one page each since
  // every paged section fails on its first page.
  EXPECT_EQ(yt.requests().size(), 5u);  // the links are still read
}

// A full first page of 100 comments makes inspection ask for $skip=100. The 403 there empties the
// whole section instead of keeping the first 100.
TEST(Inspect, ALaterCommentPageFailingDropsTheEarlierOnes) {
  FakeYouTrack yt;
  serve(yt);
  yt.on_handler("GET", "/api/issues/A-1/comments", [](const vorn::testing::RecordedRequest& request) {
    // The handler tells the first page from later ones by the $skip query parameter.
    if (request.query_param("$skip") == "0") {
      std::vector<Json> page;
      for (int i = 0; i < 100; ++i) page.push_back({{"id", std::to_string(i)}});
      return Response::json(Json(page));
    }
    return Response::error(403, "Forbidden");
  });
  tallow::Client client(yt.base_url(), "t");
  const auto inspect = tallow::api::inspect_issue(client, "A-1");
  EXPECT_TRUE(inspect.comments.empty());
  ASSERT_EQ(inspect.warnings.size(), 1u);
  EXPECT_TRUE(inspect.warnings[0].ends_with("&$top=100&$skip=100: {\"error\":\"Forbidden\",\"error_description\":\"\"}"))
      << inspect.warnings[0];
  const auto* failure = tallow::api::section_failure(inspect, tallow::model::InspectSection::comments);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ("comments: " + failure->error, inspect.warnings[0]);
  // The comment failure leaves the other sections at their served sizes.
  EXPECT_EQ(inspect.work_items.size(), 1u);
  EXPECT_EQ(inspect.sprints.size(), 1u);
}

// Five link entries yield four links. The entry with no direction defaults to OUTWARD with the
// sourceToTarget verb. INWARD takes targetToSource, lowercase "inward" keeps sourceToTarget, and
// linkType 5 fails to decode and is skipped. The BOTH entry's type has no verbs, so its verb is
// nullopt.
TEST(Inspect, LinksGetDirectionAndVerbAndBadEntriesAreSkipped) {
  FakeYouTrack yt;
  serve(yt);
  yt.on_json("GET", "/api/issues/A-1/links",
             Json::parse("[{\"linkType\":" + kLinkType + ",\"issues\":[{\"idReadable\":\"A-2\"}]}," +
                         "{\"direction\":\"INWARD\",\"linkType\":" + kLinkType + "}," +
                         "{\"direction\":\"inward\",\"linkType\":" + kLinkType + "}," +
                         R"({"linkType":5},{"direction":"BOTH","linkType":{"name":"Relates"}}])"));
  tallow::Client client(yt.base_url(), "t");
  const auto inspect = tallow::api::inspect_issue(client, "A-1");
  ASSERT_EQ(inspect.links.size(), 4u);
  EXPECT_EQ(inspect.links[0].direction, "OUTWARD");
  EXPECT_EQ(inspect.links[0].verb, "depends on");
  EXPECT_EQ(inspect.links[1].verb, "is required for");
  EXPECT_EQ(inspect.links[2].verb, "depends on");  // only exactly "INWARD" turns the verb round
  EXPECT_EQ(inspect.links[3].verb, std::nullopt);
  ASSERT_EQ(inspect.warnings.size(), 1u);
  // The warning names the skipped entry by its zero-based index in the server's array, followed by
  // the decode error.
  EXPECT_EQ(inspect.warnings[0], "links: skipped entry 3: invalid type: integer `5`, expected struct IssueLinkType");
  // A skipped entry is a links failure, never a comments one.
  ASSERT_EQ(inspect.failures.size(), 1u);
  EXPECT_EQ(inspect.failures[0].section, tallow::model::InspectSection::links);
  EXPECT_EQ(inspect.failures[0].skipped_entry, 3u);
  EXPECT_EQ(inspect.failures[0].error, "invalid type: integer `5`, expected struct IssueLinkType");
  EXPECT_EQ(tallow::api::section_failure(inspect, tallow::model::InspectSection::comments), nullptr);
}

// An object where an array is expected fails the whole links section. The links are then empty and
// there is no skipped_entry. A 404 on the issue itself is not turned into a warning; it throws.
TEST(Inspect, ALinkAnswerThatIsNoArrayAndAMissingIssue) {
  FakeYouTrack yt;
  serve(yt);
  yt.on_json("GET", "/api/issues/A-1/links", {{"links", Json::array()}});
  yt.on("GET", "/api/issues/NOPE-1", Response::error(404, "Not Found"));
  tallow::Client client(yt.base_url(), "t");

  const auto inspect = tallow::api::inspect_issue(client, "A-1");
  EXPECT_TRUE(inspect.links.empty());
  ASSERT_EQ(inspect.warnings.size(), 1u);
  EXPECT_TRUE(inspect.warnings[0].starts_with("links: decode response from " + yt.base_url() + "/api/issues/A-1/links?"))
      << inspect.warnings[0];
  ASSERT_EQ(inspect.failures.size(), 1u);
  EXPECT_EQ(inspect.failures[0].section, tallow::model::InspectSection::links);
  EXPECT_EQ(inspect.failures[0].skipped_entry, std::nullopt);

  // Cleared so the count below covers only the second inspection.
  yt.clear_requests();
  try {
    tallow::api::inspect_issue(client, "NOPE-1");
    FAIL() << "no error";
  } catch (const tallow::ApiError& e) {
    EXPECT_EQ(e.kind(), tallow::ApiError::Kind::Client);
    EXPECT_EQ(e.client_error()->status_code(), 404);
  }
  // Only the issue read is made; no section is requested once it fails.
  EXPECT_EQ(yt.requests().size(), 1u);
}

}  // namespace
