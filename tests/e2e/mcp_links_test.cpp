// The link tools through `vorn mcp stdio`: the link slot a verb chooses, the
// requests each tool sends, the counts read after a change, and which
// failures are the caller's (-32602) and which are internal (-32603).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_youtrack.hpp"
#include "mcp_driver.hpp"
#include "mcp_expect.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::FakeYouTrack;
using vorn::testing::Json;
using vorn::testing::McpDriver;
using vorn::testing::Response;

// Fields for reading an issue's link slots. Unlike `get_issue`'s links read, these include the
// slot `id`, which the write and delete paths use.
const std::string slots_query =
    "?fields=id,direction,linkType(name,localizedName,sourceToTarget,targetToSource,directed),"
    "issues(idReadable,summary)";

// `directed` is set from whether the two verbs differ. Relates, with the same verb both ways, is
// undirected, and so is a type with neither verb, since two empty optionals compare equal. Blank
// ("" against none) is directed.
Json link_type(std::string name, std::optional<std::string> outward, std::optional<std::string> inward,
               std::optional<std::string> localized = std::nullopt) {
  Json type = Json::object();
  type["name"] = name;
  if (localized) type["localizedName"] = *localized;
  if (outward) type["sourceToTarget"] = *outward;
  if (inward) type["targetToSource"] = *inward;
  type["directed"] = outward != inward;
  return type;
}

// A slot with its id, an optional direction and its linked issues, each with a summary "about
// <id>". When no direction is given the key is left out.
Json slot(std::string id, std::optional<std::string> direction, Json type, std::vector<std::string> linked) {
  Json issues = Json::array();
  for (auto& issue : linked) issues.push_back({{"idReadable", issue}, {"summary", "about " + issue}});
  Json out = {{"id", id}};
  if (direction) out["direction"] = *direction;
  out["linkType"] = std::move(type);
  out["issues"] = std::move(issues);
  return out;
}

// The slots of A-1: both directions of a dependency, a symmetric type in two
// slots, a subtask type whose outward slot has no direction, a type with one
// slot only, and two types whose slots carry no verb.
Json a1_slots() {
  // Depend has a localized name, so the slot can also be chosen by that name.
  const Json depend = link_type("Depend", "depends on", "is required for", "Abhängigkeit");
  const Json relates = link_type("Relates", "relates to", "relates to");
  const Json subtask = link_type("Subtask", "parent for", "subtask of");
  return Json::array({
      slot("80-1", "OUTWARD", depend, {"A-2"}),
      slot("80-1i", "INWARD", depend, {}),
      slot("81-0", "BOTH", relates, {"A-3", "A-4"}),
      slot("82-1", std::nullopt, subtask, {}),
      slot("82-1i", "INWARD", subtask, {"A-9"}),
      slot("83-0", "OUTWARD", link_type("Duplicate", "duplicates", "is duplicated by"), {}),
      slot("81-0b", "BOTH", relates, {"A-8"}),
      slot("84-0", "OUTWARD", link_type("Custom", std::nullopt, std::nullopt), {"A-5"}),
      slot("85-0", "OUTWARD", link_type("Blank", "", std::nullopt), {"A-6", "A-7"}),
  });
}

// Linked issues per slot verb, summed over slots that hold issues. OUTWARD and BOTH use
// `sourceToTarget` and INWARD uses `targetToSource`. A slot with no verb, or an empty one, counts
// under its type name, as Custom 1 and Blank 2 show. "relates to" is 3 because two slots add 2 +
// 1.
const Json a1_counts = {{"Blank", 2}, {"Custom", 1}, {"depends on", 1}, {"relates to", 3}, {"subtask of", 1}};

// Every non-empty verb from both directions of each slot's type, sorted and each listed once.
// Duplicate contributes both of its verbs though it has only an outward slot, while Custom and
// Blank contribute none.
const std::string a1_verbs =
    "depends on, duplicates, is duplicated by, is required for, parent for, relates to, subtask of";

// `yt` is declared before `mcp` so that the fake is already running when the driver's initializer
// reads its base URL.
struct Fixture {
  FakeYouTrack yt;
  McpDriver mcp{VORN_BINARY, {.base_url = yt.base_url()}};

  Fixture() {
    // By default every slot read of A-1 returns the same slots, so the counts read after a change
    // equal `a1_counts`.
    yt.on_json("GET", "/api/issues/A-1/links", a1_slots());
    yt.on_json("POST", "/api/issues/A-1/links/*/issues", Json::object());
    yt.on("DELETE", "/api/issues/A-1/links/**", Response::text("", "text/plain"));
  }

  std::string url(const std::string& target) const { return yt.base_url() + target; }
};

TEST(McpLinks, LinkIssuesChoosesTheSlotTheVerbNames) {
  Fixture f;
  struct Case {
    std::string verb;
    std::string slot;  // chosen slot id
  } cases[] = {
      {"depends on", "80-1"},           // own verb of the outward slot
      {" IS REQUIRED FOR\t", "80-1i"},  // own verb of the inward slot, trimmed, case folded
      {"Depend", "80-1"},               // type name: the first slot of the type
      {"ABHängigkeit", "80-1"},         // localized name, ASCII folded
      {"relates to", "81-0"},           // the first of two slots with that verb
      {"subtask of", "82-1i"},          // own verb beats an earlier slot's inward verb
      {"PARENT FOR", "82-1"},           // no direction counts as outward
      {"is duplicated by", "83-0"},     // only the other direction's verb of a slot
      {"\xE3\x80\x80" "duplicates\xC2\xA0", "83-0"},  // Unicode white space trimmed
  };
  // Each case makes three requests: the slot read, the POST to the chosen slot, and a second slot
  // read from which the counts come.
  for (const auto& c : cases) {
    f.yt.clear_requests();
    const auto answer = f.mcp.call("link_issues", {{"issue_id", "A-1"}, {"link_type", c.verb}, {"target_issue_id", "B-7"}});
    ASSERT_TRUE(answer.ok()) << c.verb << ": " << answer.message.dump();
    const auto requests = f.yt.requests();
    ASSERT_EQ(requests.size(), 3u) << c.verb;
    EXPECT_EQ(sent(f.yt), (std::vector<std::string>{"GET /api/issues/A-1/links" + slots_query,
                                                          "POST /api/issues/A-1/links/" + c.slot + "/issues",
                                                          "GET /api/issues/A-1/links" + slots_query}))
        << c.verb;
    // The POST body names the target by its readable id, as given.
    EXPECT_EQ(requests[1].body, R"({"idReadable":"B-7"})") << c.verb;
    // The arguments come back as sent, not as resolved.
    const Json expected = {{"ok", true},
                           {"issue_id", "A-1"},
                           {"link_type", c.verb},
                           {"target_issue_id", "B-7"},
                           {"linkedIssueCounts", a1_counts}};
    EXPECT_EQ(answer.json(), expected) << c.verb;
  }
}

// The same unknown verb is an internal error (-32603) for `link_issues` but a caller's error
// (-32602) for `remove_issue_link`. The message quotes the verb untrimmed. An issue with no slots
// lists "(none)".
TEST(McpLinks, UnknownVerbsNameWhatTheSlotsOffer) {
  Fixture f;
  f.yt.on_json("GET", "/api/issues/N-1/links", Json::array());
  struct Case {
    std::string tool, issue, verb;
    int code;
    std::string message;
  } cases[] = {
      {"link_issues", "A-1", " child of ", -32603, "link type ' child of ' not found; available verbs: " + a1_verbs},
      {"remove_issue_link", "A-1", "child of", -32602, "link type 'child of' not found; available verbs: " + a1_verbs},
      // Non-ASCII letters are not folded.
      {"link_issues", "A-1", "abhÄngigkeit", -32603, "link type 'abhÄngigkeit' not found; available verbs: " + a1_verbs},
      {"link_issues", "A-1", "", -32603, "link type '' not found; available verbs: " + a1_verbs},
      {"remove_issue_link", "N-1", "depends on", -32602, "link type 'depends on' not found; available verbs: (none)"},
  };
  for (const auto& c : cases) {
    f.yt.clear_requests();
    const auto answer = f.mcp.call(c.tool, {{"issue_id", c.issue}, {"link_type", c.verb}, {"target_issue_id", "B-7"}});
    EXPECT_EQ(answer.error_code(), c.code) << c.verb;
    EXPECT_EQ(answer.error_message(), c.message);
    // Only the slots were read; nothing was written.
    EXPECT_EQ(sent(f.yt), (std::vector<std::string>{"GET /api/issues/" + c.issue + "/links" + slots_query}));
  }
}

// Byte order puts "B verb" before "a verb" before "b verb". The verbs of type T appear once though
// two slots carry them.
TEST(McpLinks, AvailableVerbsAreSortedByBytesEachOnce) {
  Fixture f;
  f.yt.on_json("GET", "/api/issues/C-1/links",
               Json::array({slot("1", "OUTWARD", link_type("T", "b verb", "B verb"), {}),
                            slot("2", "INWARD", link_type("T", "b verb", "B verb"), {}),
                            slot("3", "OUTWARD", link_type("U", "a verb", std::nullopt), {"C-2"})}));
  const auto answer = f.mcp.call("link_issues", {{"issue_id", "C-1"}, {"link_type", "x"}, {"target_issue_id", "C-2"}});
  EXPECT_EQ(answer.error_message(), "link type 'x' not found; available verbs: B verb, a verb, b verb");
}

// The target is looked up to get its internal id, and the DELETE goes to the chosen slot with that
// id. It matches the slot's A-2 although the lookup spells it "a-2". The verb "Depends On " is
// trimmed and case-folded to choose slot 80-1.
TEST(McpLinks, RemoveIssueLinkDeletesByTheTargetsInternalId) {
  Fixture f;
  // Given by internal id; YouTrack spells the readable id in another case.
  f.yt.on_json("GET", "/api/issues/2-17", {{"id", "2-17"}, {"idReadable", "a-2"}});
  const auto answer =
      f.mcp.call("remove_issue_link", {{"issue_id", "A-1"}, {"link_type", "Depends On "}, {"target_issue_id", "2-17"}});
  ASSERT_TRUE(answer.ok()) << answer.message.dump();
  EXPECT_EQ(sent(f.yt), (std::vector<std::string>{"GET /api/issues/A-1/links" + slots_query,
                                                        "GET /api/issues/2-17?fields=id,idReadable",
                                                        "DELETE /api/issues/A-1/links/80-1/issues/2-17",
                                                        "GET /api/issues/A-1/links" + slots_query}));
  const Json expected = {{"ok", true},
                         {"issue_id", "A-1"},
                         {"link_type", "Depends On "},
                         {"target_issue_id", "2-17"},
                         {"linkedIssueCounts", a1_counts}};
  EXPECT_EQ(answer.json(), expected);
}

// The target exists but is not in the slot the verb chose, which is a caller's error. The message
// shows the verb trimmed with its case kept. A target whose lookup fails is an internal error.
// Neither case deletes anything.
TEST(McpLinks, RemoveIssueLinkRefusesALinkThatIsNotThere) {
  Fixture f;
  f.yt.on_json("GET", "/api/issues/A-3", {{"id", "2-3"}, {"idReadable", "A-3"}});
  f.yt.on("GET", "/api/issues/Z-9", Response::error(404, "Not Found", "Entity not found"));

  // A-3 is linked, but through the "relates to" slot.
  auto answer =
      f.mcp.call("remove_issue_link", {{"issue_id", "A-1"}, {"link_type", "  Depends On "}, {"target_issue_id", "A-3"}});
  EXPECT_EQ(answer.error_code(), -32602);
  EXPECT_EQ(answer.error_message(), "no 'Depends On' link from A-1 to A-3");

  answer = f.mcp.call("remove_issue_link", {{"issue_id", "A-1"}, {"link_type", "depends on"}, {"target_issue_id", "Z-9"}});
  EXPECT_EQ(answer.error_code(), -32603);
  EXPECT_EQ(answer.error_message(),
            "HTTP 404 Not Found from " + f.url("/api/issues/Z-9?fields=id,idReadable") +
                ": " + R"({"error":"Not Found","error_description":"Entity not found"})");

  EXPECT_TRUE(f.yt.requests_to("DELETE", "/api/issues/A-1/links/80-1/issues/2-3").empty());
  EXPECT_TRUE(f.yt.requests_to("DELETE", "/api/issues/A-1/links/80-1/issues/Z-9").empty());
}

// Three failure points. A failed counts read after a successful write is still an error, and the
// POST has already gone to slot 81-0. A refused write is an error, and only the slot read and the
// POST are sent. A failed slot read is internal for the remove tool too, unlike an unknown verb.
TEST(McpLinks, FailuresAfterOrInsteadOfTheWrite) {
  Fixture f;
  // The write succeeds, the counts read after it fails: the link stays made.
  f.yt.on_sequence("GET", "/api/issues/S-1/links",
                   {Response::json(a1_slots()), Response::error(403, "Forbidden")});
  f.yt.on_json("POST", "/api/issues/S-1/links/*/issues", Json::object());
  auto answer = f.mcp.call("link_issues", {{"issue_id", "S-1"}, {"link_type", "relates to"}, {"target_issue_id", "B-1"}});
  EXPECT_EQ(answer.error_code(), -32603);
  EXPECT_EQ(answer.error_message(),
            "HTTP 403 Forbidden from " + f.url("/api/issues/S-1/links" + slots_query) + ": " + R"({"error":"Forbidden","error_description":""})");
  EXPECT_EQ(f.yt.requests_to("POST", "/api/issues/S-1/links/81-0/issues").size(), 1u);

  // YouTrack refuses the write: an internal error, and no counts are read.
  f.yt.on("POST", "/api/issues/A-1/links/*/issues", Response::error(400, "bad_request", "Link already exists"));
  f.yt.clear_requests();
  answer = f.mcp.call("link_issues", {{"issue_id", "A-1"}, {"link_type", "relates to"}, {"target_issue_id", "A-3"}});
  EXPECT_EQ(answer.error_code(), -32603);
  EXPECT_TRUE(answer.error_message().starts_with("HTTP 400 Bad Request from " + f.url("/api/issues/A-1/links/81-0/issues")))
      << answer.error_message();
  EXPECT_EQ(f.yt.requests().size(), 2u);

  // A slot read that fails is internal for the remove tool too.
  f.yt.on("GET", "/api/issues/D-1/links", Response::error(404, "Not Found"));
  answer = f.mcp.call("remove_issue_link", {{"issue_id", "D-1"}, {"link_type", "x"}, {"target_issue_id", "A-3"}});
  EXPECT_EQ(answer.error_code(), -32603);
  EXPECT_TRUE(answer.error_message().starts_with("HTTP 404 Not Found from ")) << answer.error_message();
}

// Both `issue_id` and `target_issue_id` are checked, and the message names whichever key failed.
TEST(McpLinks, IdsThatNameNoResourceAreRefusedBeforeAnyRequest) {
  Fixture f;
  struct Case {
    std::string tool;
    Json args;
    std::string key;
  } cases[] = {
      {"list_issue_links", {{"issue_id", ""}}, "issue_id"},
      {"list_issue_links", {{"issue_id", ".."}}, "issue_id"},
      {"link_issues", {{"issue_id", "."}, {"link_type", "depends on"}, {"target_issue_id", "B-1"}}, "issue_id"},
      {"remove_issue_link", {{"issue_id", ".."}, {"link_type", "depends on"}, {"target_issue_id", "B-1"}}, "issue_id"},
      {"remove_issue_link", {{"issue_id", "A-1"}, {"link_type", "depends on"}, {"target_issue_id", ".."}},
       "target_issue_id"},
      {"remove_issue_link", {{"issue_id", "A-1"}, {"link_type", "depends on"}, {"target_issue_id", ""}},
       "target_issue_id"},
  };
  for (const auto& c : cases) {
    const auto answer = f.mcp.call(c.tool, c.args);
    EXPECT_EQ(answer.error_code(), -32602) << c.args.dump();
    EXPECT_EQ(answer.error_message(), "`" + c.key + "` must not be empty, \".\" or \"..\"") << c.args.dump();
  }
  EXPECT_TRUE(f.yt.requests().empty());
}

// Write tools answer a dry run with a summary of the arguments. The two list tools refuse
// `dry_run` with -32602. Nothing reaches the fake.
TEST(McpLinks, DryRunsSendNothing) {
  Fixture f;
  const Json args = {{"issue_id", "A-1"}, {"link_type", "depends on"}, {"target_issue_id", "B-1"}};
  const std::string summary = "issue_id=A-1 link_type=depends on target_issue_id=B-1";
  vorn::testing::expect_dry_runs(f.mcp, {{"link_issues", args, summary}, {"remove_issue_link", args, summary}});
  for (const auto& [tool, call_args] : {std::pair<std::string, Json>{"list_link_types", {{"dry_run", true}}},
                                        {"list_issue_links", {{"issue_id", "A-1"}, {"dry_run", true}}}}) {
    EXPECT_EQ(f.mcp.call(tool, call_args).error_code(), -32602) << tool;
  }
  EXPECT_TRUE(f.yt.requests().empty());
}

// Only slots holding issues are listed, each on its own even when two share a type. `verb` is left
// out when the type has none for that direction and kept as "" when it is empty. Targets are the
// readable ids.
TEST(McpLinks, ListIssueLinksSummarisesSlotsThatHoldIssues) {
  Fixture f;
  auto answer = f.mcp.call("list_issue_links", {{"issue_id", "A-1"}});
  ASSERT_TRUE(answer.ok()) << answer.message.dump();
  const Json expected = Json::array({
      {{"link_type", "Depend"}, {"direction", "OUTWARD"}, {"verb", "depends on"}, {"targets", {"A-2"}}},
      {{"link_type", "Relates"}, {"direction", "BOTH"}, {"verb", "relates to"}, {"targets", {"A-3", "A-4"}}},
      {{"link_type", "Subtask"}, {"direction", "INWARD"}, {"verb", "subtask of"}, {"targets", {"A-9"}}},
      {{"link_type", "Relates"}, {"direction", "BOTH"}, {"verb", "relates to"}, {"targets", {"A-8"}}},
      {{"link_type", "Custom"}, {"direction", "OUTWARD"}, {"targets", {"A-5"}}},
      {{"link_type", "Blank"}, {"direction", "OUTWARD"}, {"verb", ""}, {"targets", {"A-6", "A-7"}}},
  });
  EXPECT_EQ(answer.json(), expected);
  EXPECT_EQ(sent(f.yt), (std::vector<std::string>{"GET /api/issues/A-1/links" + slots_query}));

  // Ids are percent-encoded into the path; a slot without direction reads OUTWARD.
  f.yt.on_json("GET", "/api/issues/*/links",
               Json::array({slot("9", std::nullopt, link_type("Depend", "depends on", "is required for"), {"X-2"})}));
  f.yt.clear_requests();
  // '/' becomes %2F, ' ' becomes %20, and 'ü' becomes its UTF-8 bytes %C3%BC.
  answer = f.mcp.call("list_issue_links", {{"issue_id", "X/1 ü"}});
  ASSERT_TRUE(answer.ok()) << answer.message.dump();
  EXPECT_EQ(answer.json()[0]["direction"], "OUTWARD");
  EXPECT_EQ(f.yt.requests().at(0).target, "/api/issues/X%2F1%20%C3%BC/links" + slots_query);

  // A type whose only slot holds no issues gives an empty list.
  f.yt.on_json("GET", "/api/issues/E-1/links", Json::array({slot("1", "OUTWARD", link_type("T", "t", "u"), {})}));
  answer = f.mcp.call("list_issue_links", {{"issue_id", "E-1"}});
  EXPECT_EQ(answer.text(), "[]");
}

// The first slot read holds L-2 and the second holds nothing, so the counts become an empty
// object. The slot id "5/s" and the internal id "3 2" are both encoded in the DELETE path.
TEST(McpLinks, RemovingTheLastLinkLeavesEmptyCounts) {
  Fixture f;
  const Json depend = link_type("Depend", "depends on", "is required for");
  f.yt.on_sequence("GET", "/api/issues/L-1/links",
                   {Response::json(Json::array({slot("5/s", "OUTWARD", depend, {"L-2"})})),
                    Response::json(Json::array({slot("5/s", "OUTWARD", depend, {})}))});
  // Ids from YouTrack are percent-encoded into the path as well.
  f.yt.on_json("GET", "/api/issues/L-2", {{"id", "3 2"}, {"idReadable", "L-2"}});
  f.yt.on("DELETE", "/api/issues/L-1/links/*/issues/*", Response::text("", "text/plain"));
  const auto answer =
      f.mcp.call("remove_issue_link", {{"issue_id", "L-1"}, {"link_type", "depends on"}, {"target_issue_id", "L-2"}});
  ASSERT_TRUE(answer.ok()) << answer.message.dump();
  EXPECT_EQ(answer.json()["linkedIssueCounts"], Json::object());
  EXPECT_EQ(f.yt.requests_to("DELETE", "/api/issues/L-1/links/5%2Fs/issues/3%202").size(), 1u);
}

// 101 types take a full page of 100 and a page of 1. The short second page ends the reading, so
// exactly two requests are sent. Each type keeps only the keys it has, plus `directed`.
TEST(McpLinks, ListLinkTypesReadsEveryPage) {
  Fixture f;
  std::vector<Json> types;
  types.push_back(link_type("Depend", "depends on", "is required for", "Abhängigkeit"));
  types.push_back(link_type("Relates", std::nullopt, std::nullopt));
  for (int i = 0; i < 99; ++i) types.push_back(link_type("T" + std::to_string(i), "o", "i"));
  f.yt.on_list("GET", "/api/issueLinkTypes", types);

  const auto answer = f.mcp.call("list_link_types");
  ASSERT_TRUE(answer.ok()) << answer.message.dump();
  const Json result = answer.json();
  ASSERT_EQ(result.size(), 101u);
  EXPECT_EQ(result[0].dump(), R"({"name":"Depend","localizedName":"Abhängigkeit","sourceToTarget":"depends on",)"
                              R"("targetToSource":"is required for","directed":true})");
  EXPECT_EQ(result[1].dump(), R"({"name":"Relates","directed":false})");
  EXPECT_EQ(result[100]["name"], "T98");
  const std::string base = "GET /api/issueLinkTypes?fields=name,localizedName,sourceToTarget,targetToSource,directed";
  EXPECT_EQ(sent(f.yt), (std::vector<std::string>{base + "&$top=100&$skip=0", base + "&$top=100&$skip=100"}));
}

}  // namespace
