// Commands sent to YouTrack: bodies, the parse-only request and the checks
// made before anything is sent.
#include <gtest/gtest.h>

#include "fake_youtrack.hpp"
#include "tallow/api/commands.hpp"
#include "tallow/errors.hpp"
#include "thrown.hpp"

namespace VORN_UNITY_ID {

using tallow::ApiError;
using vorn::testing::Json;
using vorn::testing::thrown_text;

// Three commands are applied and one assist is made. The apply bodies must list the ids in the
// order given. An empty id list must still be posted as "issues":[]. For the assist request only
// the target is checked, which asks for commands(description,error,delete) and comment.
TEST(Commands, BodiesListTheIssuesInOrder) {
  vorn::testing::FakeYouTrack yt;
  yt.on_json("POST", "/api/commands", Json::object());
  yt.on_json("POST", "/api/commands/assist",
             {{"commands", {{{"description", "Set <b>State</b>"}, {"error", false}, {"delete", false}}}}});
  tallow::Client client(yt.base_url(), "t");

  tallow::api::apply_command(client, "State Fixed", {"A-1", "B-2"});
  tallow::api::apply_command_one(client, "tag x", "C-3");
  // apply_command posts even with no ids, unlike assist_command and set_issues_sprint, which
  // refuse an empty list in the next test.
  tallow::api::apply_command(client, "tag y", {});
  // The served assist reply holds one command with error false, so has_errors() is false.
  const auto assist = tallow::api::assist_command(client, "State Fixed", {"A-1"});
  EXPECT_EQ(assist.commands.size(), 1u);
  EXPECT_FALSE(assist.has_errors());

  const auto requests = yt.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(Json::parse(requests[0].body).dump(),
            R"({"query":"State Fixed","issues":[{"idReadable":"A-1"},{"idReadable":"B-2"}]})");
  EXPECT_EQ(Json::parse(requests[1].body).dump(), R"({"query":"tag x","issues":[{"idReadable":"C-3"}]})");
  EXPECT_EQ(Json::parse(requests[2].body).dump(), R"({"query":"tag y","issues":[]})");
  EXPECT_EQ(requests[3].target, "/api/commands/assist?fields=commands(description,error,delete),comment");
}

TEST(Commands, SprintAndAssistChecksComeBeforeAnyRequest) {
  vorn::testing::FakeYouTrack yt;
  yt.on_json("POST", "/api/commands", Json::object());
  tallow::Client client(yt.base_url(), "t");
  struct Case {
    std::vector<std::string> ids;
    std::string board, sprint, message;
  } cases[] = {
      {{"A-1"}, " ", "S", "board name is required"},
      {{"A-1"}, "B", "\t", "sprint name is required"},
      {{}, "B", "S", "at least one issue id is required"},
      {{"A-1"}, "B}", "S", "board name 'B}' cannot contain '{' or '}'"},
  };
  // Each case breaks exactly one rule. A board or sprint of only white space counts as missing,
  // and a brace in the board name is refused because the query wraps names in braces, as the final
  // request shows.
  for (const auto& c : cases) {
    const auto message =
        thrown_text<ApiError>([&] { tallow::api::set_issues_sprint(client, c.ids, c.board, c.sprint); });
    EXPECT_EQ(message, c.message);
  }
  EXPECT_EQ(thrown_text<ApiError>([&] { tallow::api::assist_command(client, "x", {}); }),
            "at least one issue id is required");
  // None of the refused calls may reach the server, so the fake has recorded nothing yet.
  EXPECT_TRUE(yt.requests().empty());

  tallow::api::set_issues_sprint(client, {"A-1", "A-2"}, "Team Board", "Sprint 3");
  ASSERT_EQ(yt.requests().size(), 1u);
  // Spaces inside the names are kept, and each name sits in its own braces after "Board".
  EXPECT_EQ(Json::parse(yt.requests()[0].body)["query"], "Board {Team Board} {Sprint 3}");
}

TEST(Commands, ProjectShortNameOfAnIssueId) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"ABC-12", "ABC"}, {"A-B-7", "A-B"}, {"ABC", std::nullopt}, {"-7", std::nullopt}, {"", std::nullopt}};
  // The short name is whatever comes before the last hyphen, so "A-B-7" gives "A-B". No hyphen
  // ("ABC"), nothing before it ("-7") or an empty id gives nullopt.
  for (const auto& [id, expected] : cases) EXPECT_EQ(tallow::api::project_short_from_issue_id(id), expected) << id;
}

}  // namespace
