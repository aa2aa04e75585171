// `vorn project team add|remove|grant|revoke` as the real binary against the
// fake YouTrack: the requests and bodies, the checks before the change, the
// read-back after it, the 403 mapping and the dry-run previews.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd_project_env.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::Json;
using vorn::testing::RecordedRequest;
using vorn::testing::Response;
using vorn::testing::sent;
using vorn::testing::project_env::kProjectsGet;

// The team endpoint of project ABC, whose id is 0-1.
const std::string kTeam = "/api/admin/projects/0-1/team";
const std::string kUsers = "fields=id,login,fullName,email,banned";
// The first page of up to 100 entries, added to every list request.
const std::string kPage = "&$top=100&$skip=0";
const std::string kAssignedFields =
    "fields=id,role(id,name,description),holder(id,$type,name,login,fullName),scope(id,$type,project(id,shortName,name))";

const Json kAnn = {{"id", "1-1"}, {"login", "ann"}, {"fullName", "Ann Lee"}, {"email", ""}, {"banned", false}};
const Json kBob = {{"id", "1-2"}, {"login", "bob"}, {"fullName", "Bob"}, {"email", ""}, {"banned", false}};
const Json kDevs = {{"id", "3-1"}, {"name", "devs"}, {"$type", "UserGroup"}, {"ringId", "g1"}};
const Json kQa = {{"id", "3-2"}, {"name", "qa"}, {"ringId", "g2"}};  // no $type from YouTrack
const Json kOps = {{"id", "3-4"}, {"name", "ops"}, {"$type", "UserGroup"}, {"ringId", "g4"}};

// Builds an assigned role in the shape requested with kAssignedFields. The holder is always typed
// User whatever the id, and the scope project defaults to ABC's id 0-1.
Json grant_of(const std::string& id, const std::string& role_id, const std::string& role, const std::string& holder,
              const std::string& project_id = "0-1") {
  return {{"id", id},
          {"role", {{"id", role_id}, {"name", role}, {"description", ""}}},
          {"holder", {{"id", holder}, {"$type", "User"}, {"name", ""}, {"login", ""}, {"fullName", ""}}},
          {"scope", {{"id", "s"}, {"$type", "ProjectScope"}, {"project", {{"id", project_id}, {"shortName", "P"}, {"name", "P"}}}}}};
}

// Project ABC's team starts with ann and the groups devs and qa. The lists
// answer in turn: the read before the change, then the read-back.
struct Env : vorn::testing::project_env::Env {
  Env() {
    // Matches the requested path against each known login. Any other login gets a 404, which the
    // refusal cases report as "user not found".
    yt.on_handler("GET", "/api/users/*", [](const RecordedRequest& r) {
      for (const Json& u : {kAnn, kBob})
        if (r.path == "/api/users/" + u["login"].get<std::string>()) return Response::json(u);
      return Response::error(404, "Not Found");
    });
    // ops exists but is not in the team, so it can be added and cannot be removed.
    yt.on_list("GET", "/api/groups", {kDevs, kQa, kOps});
    yt.on_json("GET", kTeam, {{"id", "5-1"}, {"name", "ABC Team"}, {"ringId", "r5"}, {"usersCount", 2}});
    // The POST answer carries only the id. The command's result comes from the read-back that
    // follows.
    yt.on_json("POST", kTeam, {{"id", "5-1"}});
    yt.on_list("GET", kTeam + "/users", {kAnn});
    // By default the lists are the same before and after, so a change run without new lists is
    // seen as not applied.
    lists({kAnn}, {kAnn}, {kDevs, kQa}, {kDevs, kQa});
    // Role names match case-sensitively. An unknown name lists these two roles in this order.
    yt.on_list("GET", "/api/roles",
               {Json{{"id", "r1"}, {"name", "Developer"}}, Json{{"id", "r2"}, {"name", "Contributor"}}});
    // a1 is Developer for ann on ABC. a2 is bob's Contributor on another project (0-9), so bob
    // holds nothing on ABC. a3 is held by qa's id. a/4 and a5 are both ann's Contributor on ABC.
    yt.on_list("GET", "/api/assignedRoles",
               {grant_of("a1", "r1", "Developer", "1-1"), grant_of("a2", "r2", "Contributor", "1-2", "0-9"),
                grant_of("a3", "r2", "Contributor", "3-2"), grant_of("a/4", "r2", "Contributor", "1-1"),
                grant_of("a5", "r2", "Contributor", "1-1")});
    yt.on_json("POST", "/api/assignedRoles", grant_of("a9", "r2", "Contributor", "1-2"));
    // ** matches any assignment id, including the percent-encoded one. The answer has an empty
    // body.
    yt.on("DELETE", "/api/assignedRoles/**", Response::text("", ""));
  }

  void lists(std::vector<Json> own_before, std::vector<Json> own_after, std::vector<Json> groups_before,
             std::vector<Json> groups_after) {
    // Each command reads the lists once before the change and once in the read-back, taking the
    // two answers in turn. Tests call lists again before each further command.
    yt.on_sequence("GET", kTeam + "/ownUsers", {Response::json(own_before), Response::json(own_after)});
    yt.on_sequence("GET", kTeam + "/groups", {Response::json(groups_before), Response::json(groups_after)});
  }

  // The four reads after a change, in order: the team, its direct users, its groups and all users.
  // The last comes from the fixed on_list, not a sequence.
  std::vector<std::string> read_back() const {
    return {"GET " + kTeam + "?fields=id,name,ringId,usersCount", "GET " + kTeam + "/ownUsers?" + kUsers + kPage,
            "GET " + kTeam + "/groups?fields=id,$type,name,ringId" + kPage, "GET " + kTeam + "/users?" + kUsers + kPage};
  }
};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ProjectTeamAdd, TheWholeListWithTheNewMemberThenTheTeamReadBack) {
  Env env;
  // bob is absent before and present after, so the change counts as applied.
  env.lists({kAnn}, {kAnn, kBob}, {}, {});
  auto r = env.run({"project", "team", "add", "ABC", "--user", "bob"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Added user 'bob' to the ABC team.\n");
  // Order: resolve the project, look up the user, read the current direct members, POST the new
  // list, then read the team back.
  EXPECT_EQ(sent(env.yt), joined({kProjectsGet, "GET /api/users/bob?" + kUsers, "GET " + kTeam + "/ownUsers?" + kUsers + kPage,
                                  "POST " + kTeam + "?fields=id,name,ringId,usersCount"},
                                 env.read_back()));
  // The body lists every current direct member by id, with the new one last.
  EXPECT_EQ(env.writes(), std::vector<std::string>{R"({"ownUsers":[{"id":"1-1"},{"id":"1-2"}]})"});

  // A group: the current references (no $type where YouTrack sent none),
  // then the new group with both keys; JSON is the team read back.
  env.yt.clear_requests();
  env.lists({kAnn}, {kAnn}, {kDevs, kQa}, {kDevs, kQa, kOps});
  // With --json the output is the team read back, not the POST answer.
  auto j = env.run({"project", "team", "add", "ABC", "--group", "ops", "--json", "-q"});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  // Three groups from the second groups answer, and the name from the team read.
  EXPECT_EQ(Json::parse(j.out)["groups"].size(), 3u);
  EXPECT_EQ(Json::parse(j.out)["name"], "ABC Team");
  EXPECT_EQ(env.writes(),
            std::vector<std::string>{R"({"groups":[{"id":"3-1","$type":"UserGroup"},{"id":"3-2"},{"id":"3-4","$type":"UserGroup"}]})"});

  env.lists({kAnn}, {kAnn, kBob}, {}, {});
  // -q drops the confirmation line on success.
  EXPECT_EQ(env.run({"project", "team", "add", "ABC", "--user", "bob", "-q"}).out, "");
}

TEST(ProjectTeamRemove, TheListWithoutTheMemberAndTheLastOneLeavesItEmpty) {
  Env env;
  // Removing the last direct member sends an empty ownUsers list.
  env.lists({kAnn}, {}, {}, {});
  auto r = env.run({"project", "team", "remove", "ABC", "--user", "ann"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Removed user 'ann' from the ABC team.\n");
  env.lists({}, {}, {kDevs, kQa}, {kDevs});
  auto g = env.run({"project", "team", "remove", "ABC", "--group", "qa"});
  ASSERT_EQ(g.exit_code, 0) << g.err;
  // writes() collects over both runs, since the recorded requests are not cleared between them.
  EXPECT_EQ(env.writes(), (std::vector<std::string>{R"({"ownUsers":[]})", R"({"groups":[{"id":"3-1","$type":"UserGroup"}]})"}));
}

// Each case builds a new Env, so the sequences are fresh. Every refusal comes from the lookups and
// reads before the change, so no write is sent. DEVS and developer fail because of case. bob's
// Contributor is on another project.
TEST(ProjectTeamChange, RefusalsBeforeTheChangeSendNothing) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"add", "ABC", "--user", "ann"},
       "add user 'ann' to the ABC team\n\nCaused by:\n    user 'ann' is already a direct member of the 'ABC' team"},
      {{"add", "ABC", "--group", "devs"},
       "add group 'devs' to the ABC team\n\nCaused by:\n    group 'devs' is already a member group of the 'ABC' team"},
      {{"remove", "ABC", "--user", "bob"},
       "remove user 'bob' from the ABC team\n\nCaused by:\n    user 'bob' is not a direct member of the 'ABC' team"},
      {{"remove", "ABC", "--group", "ops"},
       "remove group 'ops' from the ABC team\n\nCaused by:\n    group 'ops' is not a member group of the 'ABC' team"},
      {{"add", "ABC", "--user", "nobody"}, "add user 'nobody' to the ABC team\n\nCaused by:\n    user 'nobody' not found"},
      {{"add", "ABC", "--group", "DEVS"}, "add group 'DEVS' to the ABC team\n\nCaused by:\n    group 'DEVS' not found"},
      {{"add", "abc", "--user", "bob"}, "add user 'bob' to the abc team\n\nCaused by:\n    project 'abc' not found"},
      {{"grant", "ABC", "--user", "ann", "--role", "developer"},
       "grant 'developer' on ABC to user 'ann'\n\nCaused by:\n    role 'developer' not found; available roles: "
       "Developer, Contributor"},
      {{"grant", "ABC", "--user", "ann", "--role", "Developer"},
       "grant 'Developer' on ABC to user 'ann'\n\nCaused by:\n    user 'ann' already holds the 'Developer' role on 'ABC'"},
      {{"revoke", "ABC", "--user", "bob", "--role", "Contributor"},
       "revoke 'Contributor' on ABC from user 'bob'\n\nCaused by:\n    user 'bob' does not hold the 'Contributor' role on "
       "'ABC'"},
  };
  for (const auto& c : cases) {
    Env env;
    auto args = c.args;
    args.insert(args.begin(), {"project", "team"});
    auto r = env.run(args);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_EQ(r.err, "Error: " + c.message + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(env.writes(), std::vector<std::string>{}) << c.message;
  }
}

// The POST succeeds, but the read-back shows the team unchanged, so the command fails. Nothing is
// printed to stdout.
TEST(ProjectTeamChange, AcceptedButNotAppliedIsAFailure) {
  Env env;
  env.lists({kAnn}, {kAnn}, {}, {});
  auto add = env.run({"project", "team", "add", "ABC", "--user", "bob"});
  EXPECT_EQ(add.exit_code, 1);
  EXPECT_EQ(add.out, "");
  EXPECT_EQ(add.err,
            "Error: add user 'bob' to the ABC team\n\nCaused by:\n    user 'bob' was not added to the 'ABC' team; the API "
            "accepted the request but the team is unchanged\n");

  // For a group that stays after the removal, the error sends the user to the web UI instead.
  env.lists({}, {}, {kQa}, {kQa});
  auto remove = env.run({"project", "team", "remove", "ABC", "--group", "qa"});
  EXPECT_EQ(remove.exit_code, 1);
  EXPECT_EQ(remove.err,
            "Error: remove group 'qa' from the ABC team\n\nCaused by:\n    group 'qa' could not be removed from the 'ABC' "
            "team via the API; remove it from Administration > Projects > ABC > Access in the web UI\n");
  // Both POSTs were sent, so the failures come from the read-back, not from the writes.
  EXPECT_EQ(env.writes(), (std::vector<std::string>{R"({"ownUsers":[{"id":"1-1"},{"id":"1-2"}]})", R"({"groups":[]})"}));
}

TEST(ProjectTeamGrant, OneAssignmentWithTheFoundIds) {
  Env env;
  auto r = env.run({"project", "team", "grant", "ABC", "--user", "bob", "--role", "Contributor"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Granted 'Contributor' on ABC to user 'bob'.\n");
  // Order: the project, the roles, the user, the existing assignments (to refuse a duplicate),
  // then the POST.
  EXPECT_EQ(sent(env.yt), (std::vector<std::string>{kProjectsGet, "GET /api/roles?fields=id,name,description" + kPage,
                                                     "GET /api/users/bob?" + kUsers,
                                                     "GET /api/assignedRoles?" + kAssignedFields + kPage,
                                                     "POST /api/assignedRoles?" + kAssignedFields}));
  // The body uses the ids that were found: role r2, user 1-2 typed User, and project 0-1 in a
  // ProjectScope.
  EXPECT_EQ(env.writes(), std::vector<std::string>{R"({"role":{"id":"r2"},"holder":{"id":"1-2","$type":"User"},)"
                                                   R"("scope":{"$type":"ProjectScope","project":{"id":"0-1"}}})"});
  auto j = env.run({"project", "team", "grant", "ABC", "--group", "devs", "--role", "Contributor", "--json", "-q"});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  // The JSON is the POST answer, a9.
  EXPECT_EQ(Json::parse(j.out)["id"], "a9");
  EXPECT_EQ(Json::parse(j.out)["role"], grant_of("a9", "r2", "Contributor", "1-2")["role"]);
  // A group holder is sent with type UserGroup and the group's id 3-1.
  EXPECT_EQ(Json::parse(env.writes().back())["holder"].dump(), R"({"id":"3-1","$type":"UserGroup"})");
}

TEST(ProjectTeamRevoke, DeletesTheFirstMatchingAssignment) {
  Env env;
  auto r = env.run({"project", "team", "revoke", "ABC", "--user", "ann", "--role", "Contributor"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Revoked 'Contributor' on ABC from user 'ann'.\n");
  // ann holds Contributor twice (a/4, then a5). Only the first is deleted, and its slash is
  // encoded as %2F.
  EXPECT_EQ(sent(env.yt).back(), "DELETE /api/assignedRoles/a%2F4");
  auto j = env.run({"project", "team", "revoke", "ABC", "--user", "ann", "--role", "Contributor", "--json", "-q"});
  // The DELETE answers with no body, so the JSON is a summary built by the command itself.
  EXPECT_EQ(j.out,
            "{\n  \"project\": \"ABC\",\n  \"action\": \"team-revoke\",\n  \"role\": \"Contributor\",\n  \"holder\": "
            "\"user 'ann'\",\n  \"dry_run\": false,\n  \"ok\": true\n}\n");
}

TEST(ProjectTeamChange, ForbiddenWritesNameTheMissingPermission) {
  Env env;
  // These handlers replace the Env's write answers with 403 for the whole test. Each case reaches
  // its write and fails there.
  env.yt.on("POST", kTeam, Response::error(403, "Forbidden"));
  env.yt.on("POST", "/api/assignedRoles", Response::error(403, "Forbidden"));
  env.yt.on("DELETE", "/api/assignedRoles/**", Response::error(403, "Forbidden"));
  const std::string tail = " permission for your YouTrack account\n";
  // Each kind of write names the action and the 'Update Project' permission.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"add", "ABC", "--user", "bob"},
       "Error: add user 'bob' to the ABC team\n\nCaused by:\n    permission denied: changing the team of project 'ABC' "
       "requires the 'Update Project'" + tail},
      {{"grant", "ABC", "--user", "bob", "--role", "Contributor"},
       "Error: grant 'Contributor' on ABC to user 'bob'\n\nCaused by:\n    permission denied: granting a role on project "
       "'ABC' requires the 'Update Project'" + tail},
      {{"revoke", "ABC", "--user", "ann", "--role", "Developer"},
       "Error: revoke 'Developer' on ABC from user 'ann'\n\nCaused by:\n    permission denied: revoking a role on project "
       "'ABC' requires the 'Update Project'" + tail},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.insert(args.begin(), {"project", "team"});
    auto r = env.run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// The dry run makes no lookups. The typed names appear in angle brackets where ids would go, and
// the payloads use logins and names instead of ids.
TEST(ProjectTeamDryRun, PreviewsWhatWasTypedWithoutAnyRequest) {
  Env env;
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"add", "NOPE", "--user", "u1"},
       "DRY-RUN: would send POST /api/admin/projects/<NOPE>/team (ownUsers, add user 'u1')\n"
       "payload: {\"ownUsers\":[{\"login\":\"u1\"}]}\n"},
      {{"remove", "P&Q", "--group", "g \"1\""},
       "DRY-RUN: would send POST /api/admin/projects/<P&Q>/team (groups, remove group 'g \"1\"')\n"
       "payload: {\"groups\":[{\"name\":\"g \\\"1\\\"\"}]}\n"},
      {{"grant", "PROJ", "--group", "g1", "--role", "Contributor"},
       "DRY-RUN: would send POST /api/assignedRoles\n"
       "payload: {\"role\":{\"name\":\"Contributor\"},\"holder\":{\"name\":\"g1\"},"
       "\"scope\":{\"$type\":\"ProjectScope\",\"project\":{\"shortName\":\"PROJ\"}}}\n"},
      {{"revoke", "PROJ", "--group", "g1", "--role", "Contributor"},
       "DRY-RUN: would send DELETE /api/assignedRoles/<'Contributor' held by group 'g1' on PROJ>\n"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.insert(args.begin(), {"--dry-run", "project", "team"});
    auto r = env.run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // --quiet hides the preview as well.
    args.push_back("--quiet");
    EXPECT_EQ(env.run(args).out, "");
  }

  auto grant = env.run({"project", "team", "grant", "PROJ", "--user", "u1", "--role", "Contributor", "--json",
                        "--dry-run", "-q"});
  ASSERT_EQ(grant.exit_code, 0) << grant.err;
  EXPECT_EQ(Json::parse(grant.out).dump(),
            R"({"project":"PROJ","action":"team-grant","dry_run":true,"endpoint":"POST /api/assignedRoles",)"
            R"("payload":{"role":{"name":"Contributor"},"holder":{"login":"u1"},)"
            R"("scope":{"$type":"ProjectScope","project":{"shortName":"PROJ"}}}})");
  auto revoke = env.run({"--dry-run", "project", "team", "revoke", "PROJ", "--group", "g1", "--role", "R", "--json"});
  // The revoke has nothing to send, so its JSON payload is null.
  EXPECT_EQ(Json::parse(revoke.out)["payload"], nullptr);
  // Zero requests across every dry run in this test.
  EXPECT_EQ(env.yt.requests().size(), 0u);
}

}  // namespace
