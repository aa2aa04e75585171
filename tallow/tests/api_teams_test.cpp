// The team and role operations' own rules, against the fake: permission
// mapping, references, membership tests, holder lookups and paths.
#include <gtest/gtest.h>

#include "fake_youtrack.hpp"
#include "tallow/api/teams.hpp"
#include "tallow/errors.hpp"
#include "thrown.hpp"

namespace VORN_UNITY_ID {

using tallow::ApiError;
using tallow::ClientError;
using tallow::api::TeamMember;
using vorn::testing::Json;
using vorn::testing::Response;
using vorn::testing::thrown_text;

TEST(Teams, PermissionMappingTouchesOnlyA403) {
  // A 403 ClientError wrapped in an ApiError is turned into an Invalid error whose text names the
  // action and the permission.
  const auto forbidden = ApiError::client(ClientError::status(403, "http://yt/api/x", "no"));
  const auto mapped = tallow::api::require_permission(forbidden, "reading the team of project 'ABC'", "Read Project");
  EXPECT_EQ(mapped.kind(), ApiError::Kind::Invalid);
  EXPECT_STREQ(mapped.what(),
               "permission denied: reading the team of project 'ABC' requires the 'Read Project' permission for your "
               "YouTrack account");
  // Other statuses, transport errors, and Invalid errors that merely mention permission come back
  // with kind and text unchanged, so only an HTTP 403 is mapped.
  for (const auto& other : {ApiError::client(ClientError::status(404, "http://yt/api/x", "gone")),
                            ApiError::client(ClientError::status(401, "http://yt/api/x", "who")),
                            ApiError::client(ClientError::transport("http://yt/api/x", "refused")),
                            ApiError::invalid("permission denied elsewhere")}) {
    const auto same = tallow::api::require_permission(other, "a", "p");
    EXPECT_EQ(same.kind(), other.kind());
    EXPECT_STREQ(same.what(), other.what());
  }
}

TEST(Teams, MembersReferencesAndContainment) {
  // describe quotes the name exactly as given, even when it is empty or holds a space.
  EXPECT_EQ(TeamMember::user("a b").describe(), "user 'a b'");
  EXPECT_EQ(TeamMember::group("").describe(), "group ''");
  // group_ref carries the id, plus "$type" only when a type is set; the name is never included.
  EXPECT_EQ(tallow::api::group_ref({.id = "3-1", .name = "devs", .type = "UserGroup"}).dump(),
            R"({"id":"3-1","$type":"UserGroup"})");
  EXPECT_EQ(tallow::api::group_ref({.id = "3-2", .name = "qa"}).dump(), R"({"id":"3-2"})");

  tallow::model::ProjectTeam team;
  team.users = {{.id = "1-9"}};
  team.own_users = {{.id = "1-1"}};
  team.groups = {{.id = "3-1"}};
  // A user counts as a member only through own_users. A match in users alone does not count, an id
  // from groups does not match a user, and a group is matched only against groups.
  EXPECT_TRUE(tallow::api::team_contains(team, TeamMember::user("x"), "1-1"));
  EXPECT_FALSE(tallow::api::team_contains(team, TeamMember::user("x"), "1-9"));  // only through a group
  EXPECT_FALSE(tallow::api::team_contains(team, TeamMember::user("x"), "3-1"));
  EXPECT_TRUE(tallow::api::team_contains(team, TeamMember::group("x"), "3-1"));
  EXPECT_FALSE(tallow::api::team_contains(team, TeamMember::group("x"), "1-1"));
}

TEST(Teams, HolderLookups) {
  vorn::testing::FakeYouTrack yt;
  tallow::Client client(yt.base_url(), "t");
  yt.on_json("GET", "/api/users/ann", {{"id", "1-1"}, {"login", "ann"}, {"fullName", "Ann Lee"}});
  // A user holder takes id and login from the user read and its name from fullName, with the type
  // "User".
  const auto ann = tallow::api::resolve_holder(client, TeamMember::user("ann"));
  EXPECT_EQ(ann.id, "1-1");
  EXPECT_EQ(ann.type, "User");
  EXPECT_EQ(ann.name, "Ann Lee");
  EXPECT_EQ(ann.login, "ann");

  // Whatever makes the user read fail, the message is the same.
  yt.on("GET", "/api/users/bad", Response::text("<html>", "text/html"));
  yt.on("GET", "/api/users/locked", Response::error(403, "Forbidden"));
  // A non-JSON answer, a 403, an unrouted login, a login that needs encoding and an empty login
  // all give the same "user '<login>' not found" text.
  for (const char* login : {"bad", "locked", "missing", "a+b", ""}) {
    EXPECT_EQ(thrown_text([&] { tallow::api::resolve_holder(client, TeamMember::user(login)); }),
              std::string("user '") + login + "' not found");
  }
  // The plus in "a+b" is sent as %2B, and the user is read only once.
  EXPECT_EQ(yt.requests_to("GET", "/api/users/a%2Bb").size(), 1u);

  std::vector<Json> groups;
  // One hundred groups fill the first page, so "late" sits on the second page and the lookup has
  // to page to find it.
  for (int i = 0; i < 100; ++i) groups.push_back({{"id", "3-" + std::to_string(i)}, {"name", "g"}});
  groups.push_back({{"id", "3-100"}, {"name", "late"}, {"$type", "UserGroup"}});
  yt.on_list("GET", "/api/groups", groups);
  const auto late = tallow::api::resolve_holder(client, TeamMember::group("late"));
  EXPECT_EQ(late.id, "3-100");
  EXPECT_EQ(late.type, "UserGroup");
  // Many groups share the name "g", and the first one listed, 3-0, is returned.
  EXPECT_EQ(tallow::api::resolve_holder(client, TeamMember::group("g")).id, "3-0");
  // Group names match case-sensitively, so "G" finds nothing.
  EXPECT_EQ(thrown_text([&] { tallow::api::resolve_group(client, "G"); }), "group 'G' not found");
  // A failing group listing comes out as its HTTP error, not as "not found".
  yt.on("GET", "/api/groups", Response::error(404, "Not Found"));
  EXPECT_TRUE(thrown_text([&] { tallow::api::resolve_group(client, "g"); }).starts_with("HTTP 404 Not Found from "));
}

TEST(Teams, TeamPathsCarryTheEncodedProjectIdAndAnEmptyAnswerIsAccepted) {
  vorn::testing::FakeYouTrack yt;
  tallow::Client client(yt.base_url(), "t");
  yt.on_json("GET", "/api/admin/projects/*/team", {{"id", "5-1"}, {"name", "T"}, {"usersCount", 3}});
  // Every member listing under the team answers with no items.
  yt.on_list("GET", "/api/admin/projects/*/team/*", {});
  const auto team = tallow::api::project_team_by_id(client, "0/1", "ABC");
  EXPECT_EQ(team.users_count, 3u);
  // One team read is followed by the ownUsers, groups and users listings in that order, each with
  // the project id "0/1" encoded as 0%2F1.
  ASSERT_EQ(yt.requests().size(), 4u);
  EXPECT_EQ(yt.requests()[0].target, "/api/admin/projects/0%2F1/team?fields=id,name,ringId,usersCount");
  EXPECT_EQ(yt.requests()[1].path, "/api/admin/projects/0%2F1/team/ownUsers");
  EXPECT_EQ(yt.requests()[2].path, "/api/admin/projects/0%2F1/team/groups");
  EXPECT_EQ(yt.requests()[3].path, "/api/admin/projects/0%2F1/team/users");

  // YouTrack may answer a team change with no body at all.
  yt.on("POST", "/api/admin/projects/*/team", Response::text("", "application/json"));
  // The empty answer is accepted, and the posted body is the JSON given.
  tallow::api::post_project_team(client, "0-1", "ABC", {{"ownUsers", Json::array()}});
  EXPECT_EQ(yt.requests().back().body, R"({"ownUsers":[]})");
  // A body that is present but not valid JSON still fails as a decode error.
  yt.on("POST", "/api/admin/projects/*/team", Response::text("{", "application/json"));
  EXPECT_TRUE(thrown_text([&] { tallow::api::post_project_team(client, "0-1", "ABC", Json::object()); })
                  .starts_with("decode response from "));
  // An id that would name another resource is never put into a path.
  yt.clear_requests();
  // ".." is refused with the same message path_segment gives, and the check below shows that no
  // request was sent.
  EXPECT_EQ(thrown_text([&] { tallow::api::team_own_users(client, ".."); }),
            thrown_text([] { tallow::path_segment(".."); }));
  EXPECT_TRUE(yt.requests().empty());
}

TEST(Teams, AssignmentsAreThoseScopedToTheProject) {
  vorn::testing::FakeYouTrack yt;
  tallow::Client client(yt.base_url(), "t");
  auto scoped = [](std::string id, Json scope) { return Json{{"id", std::move(id)}, {"scope", std::move(scope)}}; };
  // Of the five assignments, a-2 has an empty scope, a-4 has none, and a-3 belongs to project 0-2;
  // only a-1 and a-5 are scoped to 0-1, and they keep their order.
  yt.on_list("GET", "/api/assignedRoles",
             {scoped("a-1", {{"project", {{"id", "0-1"}, {"shortName", "A"}}}}), scoped("a-2", Json::object()),
              scoped("a-3", {{"project", {{"id", "0-2"}, {"shortName", "B"}}}}), Json{{"id", "a-4"}},
              scoped("a-5", {{"project", {{"id", "0-1"}, {"shortName", "A"}}}})});
  std::vector<std::string> ids;
  for (const auto& a : tallow::api::assigned_roles_for_project(client, "0-1", "A")) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a-1", "a-5"}));
}

}  // namespace
