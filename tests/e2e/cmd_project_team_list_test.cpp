// `vorn project team list` as the real binary against the fake YouTrack: the
// member rows, the other role holders, JSON, quiet, and the 403 mapping.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd_project_env.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::Json;
using vorn::testing::Response;
using vorn::testing::sent;
using vorn::testing::project_env::kProjectsGet;

// The team routes are registered under project id 0-1, so the command has to reach the team by
// that id rather than by the short name ABC.
const std::string kTeam = "/api/admin/projects/0-1/team";
const std::string kUserFields = "id,login,fullName,email,banned";
const std::string kAssigned = "/api/assignedRoles";
// The exact request line expected for the first page of role assignments: the nested role, holder
// and scope fields the command reads, and a page of 100 from offset 0.
const std::string kAssignedGet =
    "GET /api/assignedRoles?fields=id,role(id,name,description),holder(id,$type,name,login,fullName),"
    "scope(id,$type,project(id,shortName,name))&$top=100&$skip=0";

// Ann is a direct member with a full name, so her NAME cell shows "Ann Lee".
const Json kAnn = {{"id", "1-1"}, {"login", "ann"}, {"fullName", "Ann Lee"}, {"email", "a@x"}, {"banned", false}};
// Bob's full name is empty, so his NAME cell falls back to his login, "bob".
const Json kBob = {{"id", "1-2"}, {"login", "bob"}, {"fullName", ""}, {"email", ""}, {"banned", false}};
// Cat appears in users but not in ownUsers, so she gets no member row; because she holds project
// roles, she is listed among the other holders instead.
const Json kCat = {{"id", "1-3"}, {"login", "cat"}, {"fullName", "Cat Poe"}, {"email", ""}, {"banned", true}};
const Json kDevs = {{"id", "3-1"}, {"name", "devs"}, {"$type", "UserGroup"}, {"ringId", "g1"}};

// Builds one assignment in the shape the fields query asks for; the role id is "r-" plus the role
// name and the scope id is "s-" plus the assignment id. An empty project_id leaves the scope
// without a project, so the assignment is not scoped to ABC.
Json assignment(const std::string& id, const std::string& role, Json holder, const std::string& project_id) {
  Json scope = {{"id", "s-" + id}, {"$type", "ProjectScope"}};
  if (!project_id.empty()) scope["project"] = {{"id", project_id}, {"shortName", "P"}, {"name", "P"}};
  return {{"id", id}, {"role", {{"id", "r-" + role}, {"name", role}, {"description", ""}}}, {"holder", holder},
          {"scope", scope}};
}

// Sets up a canned team whose usersCount is 9, two direct users, one group, three users in all,
// and eight role assignments. A test replaces any of these answers by registering the same route
// again.
struct Env : vorn::testing::project_env::Env {
  Env() {
    yt.on_json("GET", kTeam, {{"id", "5-1"}, {"name", "ABC Team"}, {"ringId", "r5"}, {"usersCount", 9}});
    yt.on_list("GET", kTeam + "/ownUsers", {kAnn, kBob});
    yt.on_list("GET", kTeam + "/groups", {kDevs});
    yt.on_list("GET", kTeam + "/users", {kAnn, kBob, kCat});
    const Json ann = {{"id", "1-1"}, {"$type", "User"}, {"login", "ann"}, {"fullName", "Ann Lee"}};
    const Json cat = {{"id", "1-3"}, {"$type", "User"}, {"login", "cat"}, {"fullName", "Cat Poe"}};
    // a3 (project 0-9) and a4 (no project) are dropped, which leaves six roles. a1 and a6 give Ann
    // "Developer, Developer", with the duplicate kept. a5 is held by the team itself. a7's holder
    // has no $type and shows as a group. a2 and then a8 give Cat "Observer, Lead" in assignment
    // order.
    yt.on_list("GET", kAssigned,
               {assignment("a1", "Developer", ann, "0-1"), assignment("a2", "Observer", cat, "0-1"),
                assignment("a3", "Admin", ann, "0-9"),  // another project
                assignment("a4", "Global", ann, ""),    // no project at all
                assignment("a5", "Reporter", {{"id", "5-1"}, {"$type", "ProjectTeam"}, {"name", "ABC Team"}}, "0-1"),
                assignment("a6", "Developer", ann, "0-1"), assignment("a7", "Viewer", {{"id", "7-7"}, {"name", "ext"}}, "0-1"),
                assignment("a8", "Lead", cat, "0-1")});
  }
};

TEST(ProjectTeamList, MembersThenTheTeamAndWithAllTheOtherHolders) {
  Env env;
  auto r = env.run({"project", "team", "list", "ABC", "--all"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The heading counts come from the fetched lists, not from usersCount: users 3, direct 2 from
  // ownUsers, groups 1. Member rows are the direct users, then the groups, then the team itself.
  EXPECT_EQ(r.out,
            "Team: ABC Team (users: 3, direct: 2, groups: 1)\n"
            "+-------+----------+-------+----------------------+\n"
            "| TYPE  | NAME     | LOGIN | ROLES                |\n"
            "+=================================================+\n"
            "| user  | Ann Lee  | ann   | Developer, Developer |\n"
            "|-------+----------+-------+----------------------|\n"
            "| user  | bob      | bob   |                      |\n"
            "|-------+----------+-------+----------------------|\n"
            "| group | devs     |       |                      |\n"
            "|-------+----------+-------+----------------------|\n"
            "| team  | ABC Team |       | Reporter             |\n"
            "+-------+----------+-------+----------------------+\n"
            "Other people with access (project-scoped roles, not team members):\n"
            "+-------+---------+-------+----------------+\n"
            "| TYPE  | NAME    | LOGIN | ROLES          |\n"
            "+==========================================+\n"
            "| user  | Cat Poe | cat   | Observer, Lead |\n"
            "|-------+---------+-------+----------------|\n"
            "| group | ext     |       | Viewer         |\n"
            "+-------+---------+-------+----------------+\n");
  const std::string pages = "&$top=100&$skip=0";
  // The team and its three lists are read first; then the project is requested a second time
  // before the role assignments are read.
  EXPECT_EQ(sent(env.yt), (std::vector<std::string>{
                              kProjectsGet,
                              "GET " + kTeam + "?fields=id,name,ringId,usersCount",
                              "GET " + kTeam + "/ownUsers?fields=" + kUserFields + pages,
                              "GET " + kTeam + "/groups?fields=id,$type,name,ringId" + pages,
                              "GET " + kTeam + "/users?fields=" + kUserFields + pages,
                              kProjectsGet,
                              kAssignedGet,
                          }));

  // Quiet keeps the tables and drops the two headings.
  auto q = env.run({"project", "team", "list", "ABC", "-q"});
  ASSERT_EQ(q.exit_code, 0) << q.err;
  // With quiet on, the output starts straight with the members table, with no "Team:" line before
  // it.
  EXPECT_TRUE(q.out.starts_with("+-------+----------+")) << q.out;
  EXPECT_EQ(q.out.find("Other people"), std::string::npos);
}

// Without --all there is no "others" key, and the four keys are expected in exactly this order.
TEST(ProjectTeamList, JsonHasOthersOnlyWithAll) {
  Env env;
  auto r = env.run({"project", "team", "list", "ABC", "--json", "-q"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json j = Json::parse(r.out);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"project", "team", "members", "roles"}));
  // The team object is the team response with users, ownUsers and groups appended, each list
  // exactly as the fake returned it.
  EXPECT_EQ(j["team"].dump(),
            R"({"id":"5-1","name":"ABC Team","ringId":"r5","usersCount":9,"users":[)" + kAnn.dump() + "," +
                kBob.dump() + "," + kCat.dump() + "],\"ownUsers\":[" + kAnn.dump() + "," + kBob.dump() +
                "],\"groups\":[" + kDevs.dump() + "]}");
  // Index 3 is the team row, after Ann, Bob and the devs group; its login is an empty string
  // rather than absent.
  EXPECT_EQ(j["members"][3].dump(), R"({"kind":"team","id":"5-1","name":"ABC Team","login":"","roles":["Reporter"]})");
  // These six are a1, a2, a5, a6, a7 and a8, the assignments scoped to project 0-1.
  EXPECT_EQ(j["roles"].size(), 6u);

  // Written member by member, the text is still the pretty form of the whole.
  EXPECT_EQ(j.dump(2) + "\n", r.out);
  const auto all_text = env.run({"project", "team", "list", "ABC", "--json", "--all"}).out;
  const Json all = Json::parse(all_text);
  EXPECT_EQ(all.dump(2) + "\n", all_text);
  // The others are Cat and then ext; ext's holder has no $type and is reported with kind "group".
  EXPECT_EQ(all["others"][1].dump(), R"({"kind":"group","id":"7-7","name":"ext","login":"","roles":["Viewer"]})");
}

TEST(ProjectTeamList, EmptyTeamAndNoOtherHolders) {
  Env env;
  // Every list, the assignments included, is re-registered empty, which replaces the answers set
  // up by Env.
  env.yt.on_list("GET", kTeam + "/ownUsers", {});
  env.yt.on_list("GET", kTeam + "/groups", {});
  env.yt.on_list("GET", kTeam + "/users", {});
  env.yt.on_list("GET", kAssigned, {});
  auto r = env.run({"project", "team", "list", "ABC", "--all"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Team: ABC Team (users: 0, direct: 0, groups: 0)\nNo team members.\n"
            "Other people with access (project-scoped roles, not team members):\nNone.\n");
  // Quiet still prints both placeholder lines and drops only the two headings.
  EXPECT_EQ(env.run({"project", "team", "list", "ABC", "--all", "-q"}).out, "No team members.\nNone.\n");
  const auto text = env.run({"project", "team", "list", "ABC", "--all", "--json"}).out;
  const Json j = Json::parse(text);
  EXPECT_EQ(j.dump(2) + "\n", text);
  // Empty results stay in the JSON as empty arrays instead of being left out.
  EXPECT_EQ(j["members"], Json::array());
  EXPECT_EQ(j["others"], Json::array());
}

TEST(ProjectTeamList, FailuresPrintNothing) {
  Env env;
  // The short name is matched with case, so "abc" fails at the project lookup, and the error is
  // reported under the team-reading context.
  auto lower = env.run({"project", "team", "list", "abc"});
  EXPECT_EQ(lower.exit_code, 1);
  EXPECT_EQ(lower.err, "Error: read the team of abc\n\nCaused by:\n    project 'abc' not found\n");

  // Denying only the assignments still fails the whole command, and nothing reaches stdout even
  // though the team itself was read.
  env.yt.on(("GET"), kAssigned, Response::error(403, "Forbidden"));
  auto roles = env.run({"project", "team", "list", "ABC"});
  EXPECT_EQ(roles.exit_code, 1);
  EXPECT_EQ(roles.out, "");
  EXPECT_EQ(roles.err,
            "Error: read the role assignments of ABC\n\nCaused by:\n    permission denied: reading the role assignments "
            "of project 'ABC' requires the 'Read Project' permission for your YouTrack account\n");

  // Once the team read is also denied, it fails first because it comes before the assignments, so
  // its own permission message is the one shown.
  env.yt.on("GET", kTeam, Response::error(403, "Forbidden"));
  auto team = env.run({"project", "team", "list", "ABC"});
  EXPECT_EQ(team.err,
            "Error: read the team of ABC\n\nCaused by:\n    permission denied: reading the team of project 'ABC' "
            "requires the 'Read Project' permission for your YouTrack account\n");
}

}  // namespace
