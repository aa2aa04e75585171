// Paging and the issue search against the fake YouTrack.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stop_token>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "fake_youtrack.hpp"
#include "platform/error.hpp"
#include "tallow/api/issues.hpp"
#include "tallow/api/paging.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::FakeYouTrack;
using vorn::testing::Json;
using vorn::testing::Response;

// Builds n issue objects with ids P-0 to P-(n-1) and an empty customFields array, so the id of the
// last item shows how many were decoded; n of 0 gives an empty vector.
std::vector<Json> issues(int n) {
  std::vector<Json> out;
  for (int i = 0; i < n; ++i)
    out.push_back(Json::object({{"idReadable", "P-" + std::to_string(i)}, {"summary", "s"}, {"customFields", Json::array()}}));
  return out;
}

// Every issue search target starts with this string, and the tests append the query and paging
// parameters to it, so a change to the requested fields has to be made here as well.
const std::string kSearch =
    "/api/issues?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name)),assignee(fullName,login)";

TEST(Paging, FetchAllPagesStopsAtTheFirstShortPage) {
  // Each pair is an item count and the requests it should cost: 0 items take one request because
  // an empty page is short, 100 take two because a full page of 100 forces one more read that
  // comes back empty, and 250 take three (100, 100, then 50).
  for (auto [n, requests] : {std::pair{0, 1}, {100, 2}, {250, 3}}) {
    FakeYouTrack server;
    server.on_list("GET", "/api/agiles", issues(n));
    tallow::Client client(server.base_url(), "t");
    auto all = tallow::api::fetch_all_pages<tallow::model::IdOnly>(client, "/api/agiles?fields=idReadable");
    ASSERT_EQ(all.size(), static_cast<std::size_t>(n));
    if (n > 0) {
      EXPECT_EQ(all.back().id_readable, "P-" + std::to_string(n - 1));
    }
    auto log = server.requests();
    ASSERT_EQ(log.size(), static_cast<std::size_t>(requests)) << n;
    // Request i must ask for $top=100 and $skip=i*100; for example, the third request for 250
    // items skips 200.
    for (int i = 0; i < requests; ++i) {
      EXPECT_EQ(log[i].target, "/api/agiles?fields=idReadable&$top=100&$skip=" + std::to_string(i * 100));
    }
  }
}

TEST(Paging, AFailingPageFailsTheWholeRead) {
  FakeYouTrack server;
  // The handler serves a full first page so the reader has to go on, then answers 403 for the page
  // at $skip=100.
  server.on_handler("GET", "/api/agiles", [](const vorn::testing::RecordedRequest& r) {
    if (r.query_param("$skip") == "100") return Response::error(403, "Forbidden");
    return Response::json(Json(issues(100)));
  });
  tallow::Client client(server.base_url(), "t");
  // The read is expected to throw rather than return the 100 items it already has, and to stop
  // after the failing second request.
  EXPECT_THROW(tallow::api::fetch_all_pages<tallow::model::IdOnly>(client, "/api/agiles?fields=idReadable"),
               tallow::ClientError);
  EXPECT_EQ(server.requests().size(), 2u);
}

// The transport failure under any context the listing adds.
std::string transport_source(const std::exception& e) {
  // A Transport ClientError gives only its source text, and any other ClientError gives its full
  // message. Any other exception is unwrapped through std::rethrow_if_nested, recursing into the
  // nested exception, and one with nothing nested gives its own what().
  if (const auto* client = dynamic_cast<const tallow::ClientError*>(&e))
    return client->kind() == tallow::ClientError::Kind::Transport ? client->source() : client->what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    return transport_source(inner);
  }
  return e.what();
}

// A server whose pages always come back full is read until one listing's
// answers pass 256 MiB, not until memory runs out.
TEST(Paging, AListingStopsOnceItsAnswersPassTheirBound) {
  // Each of the 100 items gets an 80,000-byte pad, so one page is a little over 8,000,000 bytes
  // and 268435456 bytes is passed after about 34 responses, not thousands.
  std::vector<Json> padded = issues(100);
  for (auto& item : padded) {
    item["id"] = "1-1";
    item["timestamp"] = 1;
    item["pad"] = std::string(80'000, 'p');
  }
  const std::string page = Json(padded).dump();
  FakeYouTrack server;
  // Every GET under /api answers the same full page, so no listing ever sees a short page and only
  // the byte bound can end it.
  server.on_handler("GET", "/api/**",
                    [&](const vorn::testing::RecordedRequest&) { return Response::text(page, "application/json"); });
  tallow::Client client(server.base_url(), "t");
  // The three listings go through generic paging, the issue search and the activity listing, and
  // each is expected to hit the same bound.
  const std::function<void()> listings[] = {
      [&] { tallow::api::fetch_all_pages<tallow::model::IdOnly>(client, "/api/agiles?fields=idReadable"); },
      [&] { tallow::api::fetch_issues_all(client, "q", 100); },
      [&] { tallow::api::list_issue_activities(client, "A-1", {}, std::nullopt, std::nullopt, SIZE_MAX); },
  };
  for (std::size_t i = 0; i < std::size(listings); ++i) {
    // Requests are cleared before each listing so that the count checked below covers that listing
    // alone.
    server.clear_requests();
    try {
      listings[i]();
      ADD_FAILURE() << "an endless listing ended: " << i;
    } catch (const std::exception& e) {
      // The bound's message is compared as the transport source, so any context a listing wraps
      // around it does not matter.
      EXPECT_EQ(transport_source(e), "the response bodies of this call exceed the limit of 268435456 bytes in all")
          << i;
    }
    // The allowed count is four times the number of full pages needed to pass 256 MiB, plus one
    // page; with a page of about 8 MB that is 4 * (33 + 1) = 136 requests at most.
    EXPECT_LE(server.requests().size(), 4 * ((256u << 20) / page.size() + 1)) << i;
  }
}

TEST(IssueSearch, PageTargetsAndSprintSideReads) {
  FakeYouTrack server;
  // The first id holds a slash and a space so that its percent-encoding in the sprint path can be
  // checked.
  server.on_list("GET", "/api/issues", {Json::object({{"idReadable", "A/1 x"}, {"summary", "one"}}),
                                        Json::object({{"idReadable", "B-2"}, {"summary", "two"}, {"assignee", nullptr}})});
  server.on_json("GET", "/api/issues/*/sprints", Json::array({Json::object({{"id", "s1"}, {"name", "Sprint 1"}})}));
  // The sprint read for B-2 answers 403, yet the search still returns B-2, with no sprints.
  server.on("GET", "/api/issues/B-2/sprints", Response::error(403, "Forbidden"));
  tallow::Client client(server.base_url(), "t");

  auto found = tallow::api::fetch_issues_page(client, "#Unresolved for: me", 10, std::nullopt);
  ASSERT_EQ(found.size(), 2u);
  ASSERT_EQ(found[0].sprints.size(), 1u);
  EXPECT_EQ(found[0].sprints[0].name, "Sprint 1");
  EXPECT_TRUE(found[1].sprints.empty());
  auto log = server.requests();
  // The log holds one search request, then one sprint read per issue in issue order.
  ASSERT_EQ(log.size(), 3u);
  // The query is percent-encoded ('#' as %23, ':' as %3A, spaces as %20), and with a page size of
  // 10 and no skip only $top is added.
  EXPECT_EQ(log[0].target, kSearch + "&query=%23Unresolved%20for%3A%20me&$top=10");
  EXPECT_EQ(log[1].target, "/api/issues/A%2F1%20x/sprints?fields=id,name");
  EXPECT_EQ(log[2].target, "/api/issues/B-2/sprints?fields=id,name");

  server.clear_requests();
  // With an empty query and no page size, the target ends in an empty query= and carries no $top.
  tallow::api::fetch_issues_page(client, "", std::nullopt, std::nullopt);
  EXPECT_EQ(server.requests().at(0).target, kSearch + "&query=");
}

// A sprint that cannot be read leaves its issue without sprints, but a call
// stopped on the way (here: past its time) fails, rather than answering the
// issues it did not get to as if they had none.
TEST(IssueSearch, ACallStoppedWhileReadingSprintsFailsRatherThanLeavingThemOut) {
  FakeYouTrack server;
  server.on_list("GET", "/api/issues", issues(6));
  Response slow = Response::json(Json::array({Json::object({{"id", "s1"}, {"name", "Sprint 1"}})}));
  // Each sprint read takes 300 ms, so reading all six one after another would take 1.8 s, well
  // past the 700 ms deadline set below.
  slow.delay = std::chrono::milliseconds(300);
  server.on("GET", "/api/issues/*/sprints", slow);
  tallow::Client client(server.base_url(), "t");
  // Nothing ever requests a stop on this source, so only the deadline can stop the call.
  std::stop_source never;
  // The CallStop is not passed to the search; the test expects it to govern the calls made while
  // it is in scope.
  const tallow::CallStop stop(never.get_token(), std::chrono::steady_clock::now() + std::chrono::milliseconds(700));
  try {
    (void)tallow::api::fetch_issues_page(client, "", 10, std::nullopt);
    ADD_FAILURE() << "a call past its time was answered";
  } catch (const std::exception& e) {
    // error_chain lists messages outermost first, and joining them lets the overdue message be
    // found at any depth.
    const std::string chain = fmt::format("{}", fmt::join(platform::error_chain(e), ": "));
    EXPECT_NE(chain.find(tallow::kOverdueMessage), std::string::npos) << chain;
  }
}

TEST(IssueSearch, AllPagesReadsUntilAShortPage) {
  FakeYouTrack server;
  // Exactly 100 issues fill the first page, so a second page at $skip=100 is read and comes back
  // empty.
  server.on_list("GET", "/api/issues", issues(100));
  server.on_json("GET", "/api/issues/*/sprints", Json::array());
  tallow::Client client(server.base_url(), "t");
  EXPECT_EQ(tallow::api::fetch_issues_all(client, "q", 100).size(), 100u);
  // Filtering by path leaves out the sprint reads and keeps only the search pages.
  auto pages = server.requests_to("GET", "/api/issues");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].target, kSearch + "&query=q&$top=100&$skip=100");

  server.clear_requests();
  // fetch_issues, given no page size, reads the same two pages.
  EXPECT_EQ(tallow::api::fetch_issues(client, "q").size(), 100u);
  EXPECT_EQ(server.requests_to("GET", "/api/issues").size(), 2u);
}

TEST(IssueSearch, FailureCarriesItsContext) {
  FakeYouTrack server;
  server.on("GET", "/api/issues", Response::error(400, "bad query"));
  tallow::Client client(server.base_url(), "t");
  try {
    tallow::api::fetch_issues_all(client, "q", 100);
    FAIL();
  } catch (const std::exception& e) {
    auto chain = platform::error_chain(e);
    // The chain has exactly two entries, the "fetch issues" context and the HTTP error. The HTTP
    // error text carries the full URL with $skip=0 and then the body after ": ".
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "fetch issues");
    EXPECT_TRUE(chain[1].starts_with("HTTP 400 Bad Request from " + server.base_url() + kSearch + "&query=q&$top=100&$skip=0: "));
  }
}

}  // namespace
