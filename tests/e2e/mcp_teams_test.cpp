// The project team and role tools through the real `vorn mcp stdio` against
// a fake YouTrack that keeps one project team between requests: membership
// changes and their read-back, the access listing, grants and revocations.
#include <gtest/gtest.h>

#include <mutex>

#include "fake_youtrack.hpp"
#include "mcp_driver.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::FakeYouTrack;
using vorn::testing::Json;
using vorn::testing::McpAnswer;
using vorn::testing::McpDriver;
using vorn::testing::RecordedRequest;
using vorn::testing::Response;

// Unlike the project tests, this includes the first page. The fake holds only two projects, so one
// page is enough.
const std::string kProjects =
    "/api/admin/projects?fields=id,shortName,name,description,archived,leader(id,login,fullName,email,banned)"
    "&$top=100&$skip=0";
// The user fields asked for both by a lookup by login and by the team's user lists.
const std::string kUserFields = "fields=id,login,fullName,email,banned";
// The role-assignment listing without paging; the tests append `&$top=100&$skip=0`.
const std::string kAssigned = "/api/assignedRoles?fields=id,role(id,name,description),holder(id,$type,name,login,"
                              "fullName),scope(id,$type,project(id,shortName,name))";
// Both shared refusals are -32602, which the membership test expects to come before any request.
const std::string kNoMember = "-32602 pass exactly one of `user` or `group`";
const std::string kBadUser = "-32602 `user` must not be empty, \".\" or \"..\"";

const Json kAnn = {{"id", "1-1"}, {"login", "ann"}, {"fullName", "Ann Lee"}, {"email", "ann@x"}, {"banned", false}};
// bob has an empty fullName, which shows that empty strings pass through unchanged.
const Json kBob = {{"id", "1-2"}, {"login", "bob"}, {"fullName", ""}, {"email", "bob@x"}, {"banned", false}};
// cat is banned and has no email; cat reaches the team only through `users`, never through
// `ownUsers`.
const Json kCat = {{"id", "1-3"}, {"login", "cat"}, {"fullName", "Cat Poe"}, {"email", ""}, {"banned", true}};
const Json kDevs = {{"id", "3-1"}, {"name", "devs"}, {"$type", "UserGroup"}, {"ringId", "g1"}};
// With no "$type", this group shows how the tools post back a group that lacks one.
const Json kQa = {{"id", "3-2"}, {"name", "qa"}, {"ringId", "g2"}};  // YouTrack sent no $type
// A second group also named "devs", after kDevs in the group list. A lookup by name must take the
// first match, 3-1.
const Json kDevsAgain = {{"id", "3-3"}, {"name", "devs"}, {"$type", "UserGroup"}, {"ringId", "g3"}};
// ops starts outside the team, so it serves as a group to add.
const Json kOps = {{"id", "3-4"}, {"name", "ops"}, {"$type", "UserGroup"}, {"ringId", "g4"}};

// One project "ABC" (id 0-1) whose team YouTrack keeps: a POST replaces the
// list it names, unless the test makes YouTrack ignore it or drop someone.
class TeamYouTrack {
 public:
  // Apply stores the lists a POST names. Ignore accepts the POST but leaves the team as it was.
  // DropAfterwards applies the POST and then removes the member whose id is `dropped`, as if
  // another change ran at the same time.
  enum class OnChange { Apply, Ignore, DropAfterwards };

  TeamYouTrack() {
    // Two projects, so the single page in kProjects covers the whole list.
    yt.on_list("GET", "/api/admin/projects",
               {Json{{"id", "0-1"}, {"shortName", "ABC"}, {"name", "Alpha"}},
                Json{{"id", "0-2"}, {"shortName", "XYZ"}, {"name", "Other"}}});
    // The group directory, in the order the name lookups see it.
    yt.on_list("GET", "/api/groups", {kDevs, kQa, kDevsAgain, kOps});
    // A user lookup succeeds only for the paths /api/users/ann, /bob and /cat; any other login
    // gets 404.
    yt.on_handler("GET", "/api/users/*", [](const RecordedRequest& r) {
      for (const Json& u : {kAnn, kBob, kCat})
        if (r.path == "/api/users/" + u["login"].get<std::string>()) return Response::json(u);
      return Response::error(404, "Not Found", "no user");
    });
    // The team header is fixed; its usersCount of 2 is never recomputed after a change.
    yt.on_handler("GET", "/api/admin/projects/0-1/team", [](const RecordedRequest&) {
      return Response::json({{"id", "5-1"}, {"name", "ABC Team"}, {"ringId", "r-5"}, {"usersCount", 2},
                             {"$type", "ProjectTeam"}});
    });
    // Each list route reads the live member vector, so a read-back after a POST sees what the POST
    // stored.
    serve_list("ownUsers", own_users);
    serve_list("groups", groups);
    serve_list("users", users);
    // Only the lists present in the body are replaced. Each is rebuilt from the directory by id,
    // in the order posted, and ids not in the directory are dropped.
    yt.on_handler("POST", "/api/admin/projects/0-1/team", [this](const RecordedRequest& r) {
      // `mu` guards the three lists, `on_change` and `dropped`, which the request handlers and
      // `set` both touch.
      std::lock_guard lock(mu);
      const Json body = Json::parse(r.body);
      if (on_change != OnChange::Ignore) {
        if (body.contains("ownUsers")) own_users = known(body["ownUsers"], {kAnn, kBob, kCat});
        if (body.contains("groups")) groups = known(body["groups"], {kDevs, kQa, kDevsAgain, kOps});
      }
      // This runs after the replacement, so the read-back lacks the dropped id even though the
      // POST named it.
      if (on_change == OnChange::DropAfterwards) {
        std::erase_if(own_users, [&](const Json& u) { return u["id"] == dropped; });
        std::erase_if(groups, [&](const Json& g) { return g["id"] == dropped; });
      }
      // The POST answer is minimal; the tools build their reply from a separate read-back.
      return Response::json({{"id", "5-1"}, {"$type", "ProjectTeam"}});
    });
  }

  // Sets the mode for later POSTs. `drop` is an id checked against both ownUsers and groups.
  void set(OnChange change, std::string drop = {}) {
    std::lock_guard lock(mu);
    on_change = change;
    dropped = std::move(drop);
  }

  // The bodies of every request but a GET, in order.
  std::vector<std::string> writes() const {
    // This counts POSTs and DELETEs whatever their answer, including those that YouTrack refused.
    std::vector<std::string> out;
    for (const auto& r : yt.requests())
      if (r.method != "GET") out.push_back(r.body);
    return out;
  }

  // Public so that tests can replace routes and read the recorded requests.
  FakeYouTrack yt;

 private:
  // `list` is captured by reference to a member vector, so the route serves the current contents,
  // paged by the request's $top and $skip.
  void serve_list(const std::string& name, std::vector<Json>& list) {
    yt.on_handler("GET", "/api/admin/projects/0-1/team/" + name, [this, &list](const RecordedRequest& r) {
      std::lock_guard lock(mu);
      return Response::json(vorn::testing::page_of(list, r));
    });
  }
  // Maps `{"id": …}` refs to full directory records, keeping the order of the refs; an id missing
  // from the directory yields nothing.
  static std::vector<Json> known(const Json& refs, std::initializer_list<Json> directory) {
    std::vector<Json> out;
    for (const auto& ref : refs)
      for (const auto& entry : directory)
        if (entry["id"] == ref["id"]) out.push_back(entry);
    return out;
  }

  std::mutex mu;
  // The starting team: ann is the only direct member, devs and qa are member groups, and the
  // effective users are ann and cat. A POST never changes `users`.
  std::vector<Json> own_users{kAnn};
  std::vector<Json> groups{kDevs, kQa};
  std::vector<Json> users{kAnn, kCat};
  OnChange on_change = OnChange::Apply;
  std::string dropped;
};

TEST(McpTeamMembership, ChangesPostTheWholeListAndAnswerWithTheTeamReadBack) {
  TeamYouTrack fake;
  McpDriver mcp(VORN_BINARY, {.base_url = fake.yt.base_url()});

  // A null `group` counts as absent, so exactly one member is given.
  const auto added = mcp.call("add_project_team_member", {{"short_name", "ABC"}, {"user", "bob"}, {"group", nullptr}});
  ASSERT_TRUE(added.ok()) << added.message.dump();
  // The answer is the team header without "$type", plus users, ownUsers and groups as read back.
  // ownUsers now holds ann and bob, while `users` is unchanged because this fake does not
  // recompute it.
  EXPECT_EQ(added.json().dump(),
            R"({"id":"5-1","name":"ABC Team","ringId":"r-5","usersCount":2,)"
            R"("users":[{"id":"1-1","login":"ann","fullName":"Ann Lee","email":"ann@x","banned":false},)"
            R"({"id":"1-3","login":"cat","fullName":"Cat Poe","email":"","banned":true}],)"
            R"("ownUsers":[{"id":"1-1","login":"ann","fullName":"Ann Lee","email":"ann@x","banned":false},)"
            R"({"id":"1-2","login":"bob","fullName":"","email":"bob@x","banned":false}],)"
            R"("groups":[{"id":"3-1","name":"devs","$type":"UserGroup","ringId":"g1"},{"id":"3-2","name":"qa","ringId":"g2"}]})");
  const std::string team = "/api/admin/projects/0-1/team";
  // Order: resolve the project, find the user, read the current direct members, POST the whole new
  // list, then read back the header and all three lists. A user change does not read the groups
  // before posting.
  EXPECT_EQ(sent(fake.yt), (std::vector<std::string>{
                             "GET " + kProjects,
                             "GET /api/users/bob?" + kUserFields,
                             "GET " + team + "/ownUsers?" + kUserFields + "&$top=100&$skip=0",
                             "POST " + team + "?fields=id,name,ringId,usersCount",
                             "GET " + team + "?fields=id,name,ringId,usersCount",
                             "GET " + team + "/ownUsers?" + kUserFields + "&$top=100&$skip=0",
                             "GET " + team + "/groups?fields=id,$type,name,ringId&$top=100&$skip=0",
                             "GET " + team + "/users?" + kUserFields + "&$top=100&$skip=0",
                         }));

  // Each change in turn on the same team: the body that was posted.
  struct Case {
    const char* tool;
    Json args;
    std::string body;
  } cases[] = {
      // cat belongs to the team only through a group: not a direct member yet.
      {"add_project_team_member", {{"user", "cat"}}, R"({"ownUsers":[{"id":"1-1"},{"id":"1-2"},{"id":"1-3"}]})"},
      // A current group without $type goes back as its id only.
      {"add_project_team_member", {{"group", "ops"}},
       R"({"groups":[{"id":"3-1","$type":"UserGroup"},{"id":"3-2"},{"id":"3-4","$type":"UserGroup"}]})"},
      {"remove_project_team_member", {{"user", "ann"}}, R"({"ownUsers":[{"id":"1-2"},{"id":"1-3"}]})"},
      {"remove_project_team_member", {{"group", "qa"}},
       R"({"groups":[{"id":"3-1","$type":"UserGroup"},{"id":"3-4","$type":"UserGroup"}]})"},
      // The group being added always carries $type, even an empty one.
      {"add_project_team_member", {{"group", "qa"}},
       R"({"groups":[{"id":"3-1","$type":"UserGroup"},{"id":"3-4","$type":"UserGroup"},{"id":"3-2","$type":""}]})"},
      {"remove_project_team_member", {{"user", "bob"}}, R"({"ownUsers":[{"id":"1-3"}]})"},
      {"remove_project_team_member", {{"user", "cat"}}, R"({"ownUsers":[]})"},
  };
  McpAnswer last;
  // The cases share one team, so each body builds on the previous case. From [ann, bob] the direct
  // members go to [ann, bob, cat], then [bob, cat], [cat] and []. The groups go from [devs, qa] to
  // [devs, qa, ops], then [devs, ops], then [devs, ops, qa].
  for (auto& c : cases) {
    fake.yt.clear_requests();
    c.args["short_name"] = "ABC";
    last = mcp.call(c.tool, c.args);
    // ASSERT rather than EXPECT, because later bodies only hold if every earlier change was
    // stored.
    ASSERT_EQ(last.outcome(), "ok") << c.args.dump();
    // Each change posts exactly once, and only the list it touches.
    EXPECT_EQ(fake.writes(), std::vector<std::string>{c.body}) << c.args.dump();
  }
  // An empty team reads back as an empty array, not null or missing.
  EXPECT_EQ(last.json()["ownUsers"], Json::array());
}

TEST(McpTeamMembership, RefusalsComeBeforeAnyChange) {
  TeamYouTrack fake;
  McpDriver mcp(VORN_BINARY, {.base_url = fake.yt.base_url()});
  struct Case {
    const char* tool;
    Json args;
    std::string outcome;
  } cases[] = {
      {"add_project_team_member", {{"user", "ann"}}, "-32603 user 'ann' is already a direct member of the 'ABC' team"},
      // Of two groups named "devs" the first is meant, and it is in the team.
      {"add_project_team_member", {{"group", "devs"}}, "-32603 group 'devs' is already a member group of the 'ABC' team"},
      {"remove_project_team_member", {{"user", "cat"}}, "-32603 user 'cat' is not a direct member of the 'ABC' team"},
      {"remove_project_team_member", {{"group", "ops"}}, "-32603 group 'ops' is not a member group of the 'ABC' team"},
      {"add_project_team_member", {{"user", "zed"}}, "-32603 user 'zed' not found"},
      {"add_project_team_member", {{"group", "Devs"}}, "-32603 group 'Devs' not found"},
      {"remove_project_team_member", {{"group", "devs "}}, "-32603 group 'devs ' not found"},
      {"add_project_team_member", {{"short_name", "abc"}, {"user", "zed"}}, "-32603 project 'abc' not found"},
      {"add_project_team_member", {{"user", "bob"}, {"group", "ops"}}, kNoMember},
      {"remove_project_team_member", {{"user", nullptr}, {"group", nullptr}}, kNoMember},
      {"add_project_team_member", {{"user", ""}}, kBadUser},
      {"remove_project_team_member", {{"user", "."}}, kBadUser},
      {"add_project_team_member", {{"user", ".."}}, kBadUser},
      {"add_project_team_member", Json::object(), "isError failed to deserialize parameters: missing field `short_name`"},
  };
  for (auto& c : cases) {
    fake.yt.clear_requests();
    // Every case gets "ABC" except the one testing a missing short_name and the one that names its
    // own project.
    if (c.outcome.find("missing field") == std::string::npos && !c.args.contains("short_name"))
      c.args["short_name"] = "ABC";
    EXPECT_EQ(mcp.call(c.tool, c.args).outcome(), c.outcome) << c.args.dump();
    EXPECT_TRUE(fake.writes().empty()) << c.args.dump();
    // -32603 refusals may read while resolving names; any other refusal must send nothing at all.
    if (!c.outcome.starts_with("-32603")) {
      EXPECT_TRUE(fake.yt.requests().empty()) << c.args.dump();
    }
  }
  // The project is resolved first: nothing but the project list was read.
  fake.yt.clear_requests();
  // The project lookup fails before the user zed is looked up.
  mcp.call("add_project_team_member", {{"short_name", "abc"}, {"user", "zed"}});
  EXPECT_EQ(sent(fake.yt), std::vector<std::string>{"GET " + kProjects});

  // A dry run checks nothing and sends nothing, and previews nothing.
  fake.yt.clear_requests();
  for (const char* tool : {"add_project_team_member", "remove_project_team_member"}) {
    // A dry run does not enforce the one-of-user-or-group rule. Its args echo only the arguments
    // given, as space-separated key=value pairs without dry_run; an empty user shows as "user=".
    const auto neither = mcp.call(tool, {{"short_name", "ABC"}, {"dry_run", true}});
    EXPECT_EQ(neither.text(), std::string("{\n  \"dry_run\": true,\n  \"applied\": false,\n  \"tool\": \"") + tool +
                                  "\",\n  \"args\": \"short_name=ABC\"\n}");
    const auto both = mcp.call(tool, {{"short_name", "ABC"}, {"user", ""}, {"group", "g"}, {"dry_run", true}});
    EXPECT_EQ(both.json()["args"], "short_name=ABC user= group=g");
    EXPECT_FALSE(both.json().contains("preview"));
  }
  EXPECT_TRUE(fake.yt.requests().empty());
}

TEST(McpTeamMembership, TheTeamReadBackDecidesTheOutcome) {
  TeamYouTrack fake;
  McpDriver mcp(VORN_BINARY, {.base_url = fake.yt.base_url()});
  // The suffix added when the read-back lacks a member that this call posted.
  const std::string lost = "; another change to the team ran at the same time, so check the team before changing it "
                           "again";
  struct Case {
    TeamYouTrack::OnChange change;
    std::string dropped;
    const char* tool;
    Json args;
    std::string outcome;
  } cases[] = {
      {TeamYouTrack::OnChange::Ignore, "", "add_project_team_member", {{"user", "bob"}},
       "-32603 user 'bob' was not added to the 'ABC' team; the API accepted the request but the team is unchanged"},
      {TeamYouTrack::OnChange::Ignore, "", "remove_project_team_member", {{"group", "qa"}},
       "-32603 group 'qa' could not be removed from the 'ABC' team via the API; remove it from Administration > "
       "Projects > ABC > Access in the web UI"},
      // Another change dropped a member this one posted: not a success.
      {TeamYouTrack::OnChange::DropAfterwards, "1-1", "add_project_team_member", {{"user", "bob"}},
       "-32603 user 'bob' was added to the 'ABC' team, but the team read back no longer lists user 'ann'" + lost},
      {TeamYouTrack::OnChange::DropAfterwards, "3-1", "remove_project_team_member", {{"group", "qa"}},
       "-32603 group 'qa' was removed from the 'ABC' team, but the team read back no longer lists group 'devs'" +
           lost},
      // A change to a list this call did not post is no concern of it.
      {TeamYouTrack::OnChange::DropAfterwards, "3-1", "add_project_team_member", {{"user", "cat"}}, "ok"},
  };
  for (auto& c : cases) {
    // The fake's team carries over between cases. After case 3 drops ann, ownUsers is [bob]. Case
    // 4 posts [devs], which is then dropped, and names devs. Case 5 posts [bob, cat], and its drop
    // of 3-1 touches only groups.
    fake.set(c.change, c.dropped);
    c.args["short_name"] = "ABC";
    EXPECT_EQ(mcp.call(c.tool, c.args).outcome(), c.outcome) << c.args.dump();
  }
}

TEST(McpTeamMembership, ForbiddenAnswersNameThePermissionOnlyWhereTheyMean) {
  TeamYouTrack fake;
  McpDriver mcp(VORN_BINARY, {.base_url = fake.yt.base_url()});
  const Response forbidden = Response::error(403, "Forbidden", "no access");
  const auto add_bob = [&] {
    return mcp.call("add_project_team_member", {{"short_name", "ABC"}, {"user", "bob"}}).outcome();
  };

  // A 403 on the user lookup is reported as a missing user, with no permission named.
  fake.yt.on("GET", "/api/users/bob", forbidden);
  EXPECT_EQ(add_bob(), "-32603 user 'bob' not found");
  fake.yt.on_json("GET", "/api/users/bob", kBob);

  // A 403 on the member list before the change gets the plain HTTP error with URL and body, not a
  // permission message.
  fake.yt.on("GET", "/api/admin/projects/0-1/team/ownUsers", forbidden);
  EXPECT_EQ(add_bob(), "-32603 HTTP 403 Forbidden from " + fake.yt.base_url() + "/api/admin/projects/0-1/team/ownUsers?" +
                           kUserFields + "&$top=100&$skip=0: " + forbidden.body);
  fake.yt.on_list("GET", "/api/admin/projects/0-1/team/ownUsers", {kAnn});

  // The read-back fails after the POST was sent, so a write exists even though the call fails.
  fake.yt.on("GET", "/api/admin/projects/0-1/team", forbidden);
  EXPECT_EQ(add_bob(), "-32603 permission denied: reading the team of project 'ABC' requires the 'Read Project' "
                       "permission for your YouTrack account");
  EXPECT_EQ(fake.writes().size(), 1u);  // the change had been sent

  // A refused POST names the 'Update Project' permission instead of 'Read Project'.
  fake.yt.on("POST", "/api/admin/projects/0-1/team", forbidden);
  EXPECT_EQ(add_bob(), "-32603 permission denied: changing the team of project 'ABC' requires the 'Update Project' "
                       "permission for your YouTrack account");

  fake.yt.on("POST", "/api/admin/projects/0-1/team", Response::text("done", "text/plain"));
  const std::string decode = add_bob();
  // Requests are not cleared in this test, so writes pile up: the read-back failure, the refused
  // POST and this undecodable answer add up to three POSTs, each sent once.
  EXPECT_TRUE(decode.starts_with("-32603 decode response from " + fake.yt.base_url() + "/api/admin/projects/0-1/team?"))
      << decode;
  EXPECT_EQ(fake.writes().size(), 3u);  // writes are never repeated
}

// --- listing and roles ---

Json assignment(std::string id, std::string role_id, std::string role, Json holder, const char* project) {
  // A project id gives a ProjectScope carrying that project; null gives a GlobalScope without one.
  // The role description is always null.
  Json scope{{"id", "s-" + id}, {"$type", project ? "ProjectScope" : "GlobalScope"}};
  if (project) scope["project"] = {{"id", project}, {"shortName", "ABC"}, {"name", "Alpha"}};
  return {{"id", id}, {"role", {{"id", role_id}, {"name", role}, {"description", nullptr}}}, {"holder", holder},
          {"scope", scope}, {"$type", "ProjectRole"}};
}

Json holder(const Json& record, const char* type) {
  // The name comes from "name", else "fullName", else "". Only records with a login also get login
  // and fullName, so groups and teams lack them.
  Json h{{"id", record["id"]}, {"$type", type}, {"name", record.value("name", record.value("fullName", ""))}};
  if (record.contains("login")) {
    h["login"] = record["login"];
    h["fullName"] = record["fullName"];
  }
  return h;
}

// The team fake plus role routes. Its team state still starts as ann, devs and qa.
class RolesYouTrack : public TeamYouTrack {
 public:
  RolesYouTrack() {
    const Json other_team{{"id", "5-9"}, {"name", "Other Team"}};
    // All are scoped to 0-1 except a-7, which is global, and a-8, which is on 0-2. a-6 belongs to
    // another project's team. ann holds Observer twice, a/5 and then a-10, and "a/5" holds a slash
    // for the path encoding on delete.
    assignments = {
        assignment("a-1", "r-1", "Developer", holder(kAnn, "User"), "0-1"),
        assignment("a-2", "r-1", "Developer", holder(kDevs, "UserGroup"), "0-1"),
        assignment("a-3", "r-3", "Reporter", holder({{"id", "5-1"}, {"name", "ABC Team"}}, "ProjectTeam"), "0-1"),
        assignment("a-4", "r-2", "Observer", holder(kCat, "User"), "0-1"),
        assignment("a/5", "r-2", "Observer", holder(kAnn, "User"), "0-1"),
        assignment("a-6", "r-3", "Reporter", holder(other_team, "ProjectTeam"), "0-1"),
        assignment("a-7", "r-1", "Developer", holder(kBob, "User"), nullptr),
        assignment("a-8", "r-1", "Developer", holder(kBob, "User"), "0-2"),
        assignment("a-9", "r-1", "Developer", holder(kCat, "User"), "0-1"),
        assignment("a-10", "r-2", "Observer", holder(kAnn, "User"), "0-1"),
    };
    yt.on_list("GET", "/api/assignedRoles", assignments);
    yt.on_list("GET", "/api/roles",
               {Json{{"id", "r-1"}, {"name", "Developer"}, {"description", "Writes code"}},
                Json{{"id", "r-2"}, {"name", "Observer"}}, Json{{"id", "r-3"}, {"name", "Reporter"}}});
    // A POST always answers `created`, whatever its body, and the assignment list is never updated
    // by it.
    yt.on_json("POST", "/api/assignedRoles", created);
    yt.on("DELETE", "/api/assignedRoles/*", Response::text(""));
  }

  std::vector<Json> assignments;
  // Declared after `assignments`; both are member initializers, so it is ready before the
  // constructor body routes it.
  const Json created = assignment("a-20", "r-1", "Developer", holder(kBob, "User"), "0-1");
};

TEST(McpTeamRoles, TheListingShowsMembersOthersAndTheProjectsAssignments) {
  RolesYouTrack fake;
  McpDriver mcp(VORN_BINARY, {.base_url = fake.yt.base_url()});

  // A null `all` counts as false, so the answer has no "others" key.
  const auto listed = mcp.call("list_project_team", {{"short_name", "ABC"}, {"all", nullptr}});
  ASSERT_TRUE(listed.ok()) << listed.message.dump();
  const Json out = listed.json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : out.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"project", "team", "members", "roles"}));
  EXPECT_EQ(out["project"], "ABC");
  EXPECT_EQ(out["team"]["ownUsers"].size(), 1u);
  // Members are the direct users, then the groups, then the project's own team. Each lists its
  // role names on ABC in assignment order, so ann gets Developer (a-1), Observer (a/5) and
  // Observer (a-10), duplicates kept. A group without roles still appears, and non-users have an
  // empty login.
  EXPECT_EQ(out["members"].dump(),
            R"([{"kind":"user","id":"1-1","name":"Ann Lee","login":"ann","roles":["Developer","Observer","Observer"]},)"
            R"({"kind":"group","id":"3-1","name":"devs","login":"","roles":["Developer"]},)"
            R"({"kind":"group","id":"3-2","name":"qa","login":"","roles":[]},)"
            R"({"kind":"team","id":"5-1","name":"ABC Team","login":"","roles":["Reporter"]}])");
  std::vector<std::string> ids;
  for (const auto& a : out["roles"]) ids.push_back(a["id"]);
  // Only assignments scoped to project 0-1 remain, in their original order: a-7 (global) and a-8
  // (0-2) are gone.
  EXPECT_EQ(ids, (std::vector<std::string>{"a-1", "a-2", "a-3", "a-4", "a/5", "a-6", "a-9", "a-10"}));
  // The assignment "$type" is dropped, and the null role description becomes "". The scope's
  // project takes the full project shape with defaults.
  EXPECT_EQ(out["roles"][0].dump(),
            R"({"id":"a-1","role":{"id":"r-1","name":"Developer","description":""},)"
            R"("holder":{"id":"1-1","$type":"User","name":"Ann Lee","login":"ann","fullName":"Ann Lee"},)"
            R"("scope":{"id":"s-a-1","$type":"ProjectScope","project":{"id":"0-1","shortName":"ABC","name":"Alpha",)"
            R"("description":"","archived":false,"leader":null}}})");
  const std::string team = "GET /api/admin/projects/0-1/team";
  // The project list is read twice: once to resolve ABC, and again while reading its role
  // assignments.
  EXPECT_EQ(sent(fake.yt), (std::vector<std::string>{
                             "GET " + kProjects, team + "?fields=id,name,ringId,usersCount",
                             team + "/ownUsers?" + kUserFields + "&$top=100&$skip=0",
                             team + "/groups?fields=id,$type,name,ringId&$top=100&$skip=0",
                             team + "/users?" + kUserFields + "&$top=100&$skip=0", "GET " + kProjects,
                             "GET " + kAssigned + "&$top=100&$skip=0"}));

  const auto all = mcp.call("list_project_team", {{"short_name", "ABC"}, {"all", true}}).json();
  keys.clear();
  for (const auto& [key, value] : all.items()) keys.push_back(key);
  // "others" sits between members and roles.
  EXPECT_EQ(keys, (std::vector<std::string>{"project", "team", "members", "others", "roles"}));
  // cat is in the team only through a group; 5-9 is another project's team.
  EXPECT_EQ(all["others"].dump(),
            R"([{"kind":"user","id":"1-3","name":"Cat Poe","login":"cat","roles":["Observer","Developer"]},)"
            R"({"kind":"team","id":"5-9","name":"Other Team","login":"","roles":["Reporter"]}])");

  // With only a-1 left, no holder is outside the team. The team row also disappears because the
  // team holds no role, while qa stays with an empty role list.
  fake.yt.on_list("GET", "/api/assignedRoles", {fake.assignments[0]});
  const auto few = mcp.call("list_project_team", {{"short_name", "ABC"}, {"all", true}}).json();
  EXPECT_EQ(few["others"], Json::array());
  EXPECT_EQ(few["members"].size(), 3u);  // no team row: the team holds no role
  fake.yt.on_list("GET", "/api/assignedRoles", {});
  EXPECT_EQ(mcp.call("list_project_team", {{"short_name", "ABC"}}).json()["roles"], Json::array());

  // A read tool, so a dry run is refused with -32602.
  EXPECT_EQ(mcp.call("list_project_team", {{"short_name", "ABC"}, {"dry_run", true}}).error_code(), -32602);
  // Short names match case-sensitively here too.
  EXPECT_EQ(mcp.call("list_project_team", {{"short_name", "Abc"}}).outcome(), "-32603 project 'Abc' not found");

  const Response forbidden = Response::error(403, "Forbidden");
  // The team is read before the assignments, so this 403 fails only the second step and names the
  // role assignments.
  fake.yt.on("GET", "/api/assignedRoles", forbidden);
  EXPECT_EQ(mcp.call("list_project_team", {{"short_name", "ABC"}}).outcome(),
            "-32603 permission denied: reading the role assignments of project 'ABC' requires the 'Read Project' "
            "permission for your YouTrack account");
  // With the team read forbidden as well, that earlier step fails first, and the message speaks of
  // the team.
  fake.yt.on("GET", "/api/admin/projects/0-1/team", forbidden);
  EXPECT_EQ(mcp.call("list_project_team", {{"short_name", "ABC"}}).outcome(),
            "-32603 permission denied: reading the team of project 'ABC' requires the 'Read Project' permission for "
            "your YouTrack account");
}

TEST(McpTeamRoles, GrantChecksTheRoleTheHolderAndExistingAssignments) {
  RolesYouTrack fake;
  McpDriver mcp(VORN_BINARY, {.base_url = fake.yt.base_url()});

  // bob holds Developer only globally and on another project.
  const auto granted = mcp.call("grant_project_role", {{"short_name", "ABC"}, {"role", "Developer"}, {"user", "bob"}});
  ASSERT_TRUE(granted.ok()) << granted.message.dump();
  // The answer is the created record in output form, which drops the assignment's "$type".
  EXPECT_EQ(granted.json()["id"], "a-20");
  EXPECT_EQ(granted.json().dump().find("ProjectRole"), std::string::npos);  // the record's form, not the answer
  // Order: project, role list, user, existing assignments, then one POST. The role is resolved
  // before the holder.
  EXPECT_EQ(sent(fake.yt), (std::vector<std::string>{"GET " + kProjects,
                                                   "GET /api/roles?fields=id,name,description&$top=100&$skip=0",
                                                   "GET /api/users/bob?" + kUserFields,
                                                   "GET " + kAssigned + "&$top=100&$skip=0", "POST " + kAssigned}));
  // Only ids go out: the role id, the holder id with its type, and a ProjectScope naming the
  // project id.
  EXPECT_EQ(fake.writes(), std::vector<std::string>{R"({"role":{"id":"r-1"},"holder":{"id":"1-2","$type":"User"},)"
                                                    R"("scope":{"$type":"ProjectScope","project":{"id":"0-1"}}})"});

  fake.yt.clear_requests();
  // devs already holds Developer but not Observer, so this grant passes; a group holder is typed
  // UserGroup.
  ASSERT_TRUE(mcp.call("grant_project_role", {{"short_name", "ABC"}, {"role", "Observer"}, {"group", "devs"}}).ok());
  EXPECT_EQ(fake.writes(), std::vector<std::string>{R"({"role":{"id":"r-2"},"holder":{"id":"3-1","$type":"UserGroup"},)"
                                                    R"("scope":{"$type":"ProjectScope","project":{"id":"0-1"}}})"});

  struct Case {
    Json args;
    std::string outcome;
  } cases[] = {
      {{{"role", "Developer"}, {"user", "ann"}}, "-32603 user 'ann' already holds the 'Developer' role on 'ABC'"},
      {{{"role", "Developer"}, {"group", "devs"}}, "-32603 group 'devs' already holds the 'Developer' role on 'ABC'"},
      {{{"role", "developer"}, {"user", "bob"}},
       "-32603 role 'developer' not found; available roles: Developer, Observer, Reporter"},
      {{{"role", "Developer"}, {"user", "zed"}}, "-32603 user 'zed' not found"},
      {{{"role", "Developer"}, {"group", "nobody"}}, "-32603 group 'nobody' not found"},
      {{{"role", "Developer"}}, kNoMember},
      {{{"role", "Developer"}, {"user", "bob"}, {"group", "devs"}}, kNoMember},
      {{{"role", "Developer"}, {"user", ".."}}, kBadUser},
      {{{"user", "bob"}}, "isError failed to deserialize parameters: missing field `role`"},
  };
  // The fake's assignments never change on POST, so each case sees the original ten. ann (a-1) and
  // devs (a-2) already hold Developer, and the role name must match its case exactly.
  for (auto& c : cases) {
    fake.yt.clear_requests();
    c.args["short_name"] = "ABC";
    EXPECT_EQ(mcp.call("grant_project_role", c.args).outcome(), c.outcome) << c.args.dump();
    EXPECT_TRUE(fake.writes().empty()) << c.args.dump();
  }

  // With no roles, the list after "available roles: " is empty.
  fake.yt.on_list("GET", "/api/roles", {});
  EXPECT_EQ(mcp.call("grant_project_role", {{"short_name", "ABC"}, {"role", "X"}, {"user", "bob"}}).outcome(),
            "-32603 role 'X' not found; available roles: ");
  fake.yt.on_list("GET", "/api/roles", {Json{{"id", "r-1"}, {"name", "Developer"}}});
  // Only Developer exists now, so the grant reaches the POST, which is forbidden.
  fake.yt.on("POST", "/api/assignedRoles", Response::error(403, "Forbidden"));
  EXPECT_EQ(mcp.call("grant_project_role", {{"short_name", "ABC"}, {"role", "Developer"}, {"user", "bob"}}).outcome(),
            "-32603 permission denied: granting a role on project 'ABC' requires the 'Update Project' permission for "
            "your YouTrack account");

  fake.yt.clear_requests();
  // A dry run without a member is not refused, and nothing is read.
  const auto dry = mcp.call("grant_project_role", {{"short_name", "ABC"}, {"role", "Developer"}, {"dry_run", true}});
  EXPECT_EQ(dry.text(), "{\n  \"dry_run\": true,\n  \"applied\": false,\n  \"tool\": \"grant_project_role\",\n  "
                        "\"args\": \"short_name=ABC role=Developer\"\n}");
  EXPECT_TRUE(fake.yt.requests().empty());
}

TEST(McpTeamRoles, RevokeDeletesTheFirstMatchingAssignmentAndEchoesTheArguments) {
  RolesYouTrack fake;
  McpDriver mcp(VORN_BINARY, {.base_url = fake.yt.base_url()});

  const auto revoked = mcp.call("revoke_project_role", {{"short_name", "ABC"}, {"role", "Observer"}, {"user", "ann"}});
  ASSERT_TRUE(revoked.ok()) << revoked.message.dump();
  // The answer echoes the request as pretty-printed JSON. The deleted assignment is a/5, whose
  // slash is sent percent-encoded as %2F.
  EXPECT_EQ(revoked.text(), "{\n  \"project\": \"ABC\",\n  \"role\": \"Observer\",\n  \"holder\": \"user 'ann'\",\n  "
                            "\"revoked\": true\n}");
  // Two Observer assignments of ann: only the first goes; no role list read.
  EXPECT_EQ(sent(fake.yt), (std::vector<std::string>{"GET " + kProjects, "GET /api/users/ann?" + kUserFields,
                                                   "GET " + kAssigned + "&$top=100&$skip=0",
                                                   "DELETE /api/assignedRoles/a%2F5"}));

  fake.yt.clear_requests();
  // devs holds Developer only through a-2.
  const auto group = mcp.call("revoke_project_role", {{"short_name", "ABC"}, {"role", "Developer"}, {"group", "devs"}});
  EXPECT_EQ(group.json()["holder"], "group 'devs'");
  EXPECT_EQ(sent(fake.yt).back(), "DELETE /api/assignedRoles/a-2");

  struct Case {
    Json args;
    std::string outcome;
  } cases[] = {
      {{{"role", "observer"}, {"user", "ann"}}, "-32603 user 'ann' does not hold the 'observer' role on 'ABC'"},
      // bob's Developer assignments are global or on another project.
      {{{"role", "Developer"}, {"user", "bob"}}, "-32603 user 'bob' does not hold the 'Developer' role on 'ABC'"},
      {{{"role", "Reporter"}, {"group", "qa"}}, "-32603 group 'qa' does not hold the 'Reporter' role on 'ABC'"},
      {{{"role", "Developer"}, {"user", "nobody"}}, "-32603 user 'nobody' not found"},
      {{{"role", "Developer"}, {"user", nullptr}}, kNoMember},
      {{{"role", "Developer"}, {"user", "."}}, kBadUser},
  };
  // No role list is read on revoke, so the role name is compared with the assignments' role names
  // as given; "observer" therefore misses.
  for (auto& c : cases) {
    fake.yt.clear_requests();
    c.args["short_name"] = "ABC";
    EXPECT_EQ(mcp.call("revoke_project_role", c.args).outcome(), c.outcome) << c.args.dump();
    EXPECT_TRUE(fake.writes().empty()) << c.args.dump();
  }

  // ann still holds Developer through a-1, because DELETE does not change the fake's list. The
  // call therefore reaches the delete, which is forbidden.
  fake.yt.on("DELETE", "/api/assignedRoles/*", Response::error(403, "Forbidden"));
  EXPECT_EQ(mcp.call("revoke_project_role", {{"short_name", "ABC"}, {"role", "Developer"}, {"user", "ann"}}).outcome(),
            "-32603 permission denied: revoking a role on project 'ABC' requires the 'Update Project' permission for "
            "your YouTrack account");

  fake.yt.clear_requests();
  const auto dry = mcp.call("revoke_project_role",
                            {{"short_name", "ABC"}, {"role", "Developer"}, {"group", "devs"}, {"dry_run", true}});
  // Args are echoed in the order given, with dry_run left out.
  EXPECT_EQ(dry.json().dump(),
            R"({"dry_run":true,"applied":false,"tool":"revoke_project_role","args":"short_name=ABC role=Developer group=devs"})");
  EXPECT_TRUE(fake.yt.requests().empty());
}

}  // namespace
