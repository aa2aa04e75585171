// The project read tools through the real `vorn mcp stdio` against the fake
// YouTrack: projects by short name, State values and VCS processors.
#include <gtest/gtest.h>

#include "fake_youtrack.hpp"
#include "mcp_driver.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::FakeYouTrack;
using vorn::testing::Json;
using vorn::testing::McpDriver;
using vorn::testing::Response;

// The list target without paging; each expected request below adds `&$top=100&$skip=N` for the
// page it reads.
const std::string kProjects =
    "/api/admin/projects?fields=id,shortName,name,description,archived,leader(id,login,fullName,email,banned)";

// A bare project with id "0-n" and short name "Pn"; the fields it lacks come back as "", false and
// null, as the check on item 149 shows.
Json project(int n) {
  return {{"id", "0-" + std::to_string(n)}, {"shortName", "P" + std::to_string(n)}, {"name", "Project"}};
}

// 150 projects need two pages of 100. The first record also checks that the tool emits only the
// requested fields, in a fixed order.
TEST(McpProjectReads, ListAndGetReadEveryPageAndMatchExactly) {
  FakeYouTrack yt;
  std::vector<Json> items;
  // Keys arrive out of order, with "$type" and "extra"; the expected `abc` dump keeps only id,
  // shortName, name, description, archived and leader, in that order, and drops them from the
  // nested leader too.
  items.push_back(Json::parse(R"({"$type": "Project", "leader": {"id": "1-1", "login": "ann", "fullName": "Ann",
      "email": "a@x", "banned": false, "$type": "User"}, "archived": true, "description": "first", "name": "Alpha",
      "shortName": "ABC", "id": "0-0", "extra": 1})"));
  // Items 1..149 with the one above make 150, so the second page holds 50.
  for (int i = 1; i < 150; ++i) items.push_back(project(i));
  yt.on_list("GET", "/api/admin/projects", items);
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  // Neither `dry_run: false` nor an undeclared argument stops a read tool.
  const auto all = mcp.call("list_projects", {{"dry_run", false}, {"anything", {1, 2}}});
  ASSERT_TRUE(all.ok()) << all.message.dump();
  ASSERT_EQ(all.json().size(), 150u);
  const std::string abc = R"({"id":"0-0","shortName":"ABC","name":"Alpha","description":"first","archived":true,)"
                          R"("leader":{"id":"1-1","login":"ann","fullName":"Ann","email":"a@x","banned":false}})";
  EXPECT_EQ(all.json()[0].dump(), abc);
  EXPECT_EQ(all.json()[149].dump(),
            R"({"id":"0-149","shortName":"P149","name":"Project","description":"","archived":false,"leader":null})");
  // Exactly two requests, skip=0 and skip=100; no third page is asked for after the 50-item one.
  EXPECT_EQ(sent(yt), (std::vector<std::string>{"GET " + kProjects + "&$top=100&$skip=0",
                                                "GET " + kProjects + "&$top=100&$skip=100"}));

  // An archived project is found like any other; one past the first page too.
  const auto got = mcp.call("get_project", {{"short_name", "ABC"}, {"dry_run", nullptr}});
  // A null `dry_run` is accepted like an absent one.
  ASSERT_TRUE(got.ok()) << got.message.dump();
  EXPECT_EQ(got.json().dump(), abc);
  // P120 is item 120, on the second page, so the lookup reads past the first.
  EXPECT_EQ(mcp.call("get_project", {{"short_name", "P120"}}).json()["id"], "0-120");

  // Cleared so that the request count at the end covers only the lookups that fail.
  yt.clear_requests();
  for (const char* tool : {"get_project", "list_project_states", "list_project_vcs_processors"}) {
    // Matching is exact: a different case, a leading or trailing space and an empty name all miss,
    // so names are neither trimmed nor case-folded.
    for (const std::string name : {"abc", " ABC", "ABC ", ""}) {
      const auto missing = mcp.call(tool, {{"short_name", name}});
      // All three tools give the same JSON-RPC error -32603, quoting the name as given. 3 tools ×
      // 4 names × 2 pages = 24 requests.
      EXPECT_EQ(missing.outcome(), "-32603 project '" + name + "' not found") << tool;
    }
  }
  // Each refusal read the project list (two pages) and nothing else.
  EXPECT_EQ(yt.requests().size(), 3u * 4u * 2u);
}

// No routes are set yet, so any HTTP request would show up in `yt.requests()`; the empty check at
// the end proves every refusal happens first.
TEST(McpProjectReads, ArgumentsAndDryRunAreCheckedBeforeAnyRequest) {
  FakeYouTrack yt;
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});
  for (const char* tool : {"get_project", "list_project_states", "list_project_vcs_processors"}) {
    // Missing or mistyped arguments come back as a tool result with isError, not as a JSON-RPC
    // error.
    EXPECT_EQ(mcp.call(tool, nullptr).outcome(),
              "isError failed to deserialize parameters: missing field `short_name`");
    EXPECT_EQ(mcp.call(tool, {{"short_name", 5}}).outcome(),
              "isError failed to deserialize parameters: invalid type: integer `5`, expected a string");
    // `dry_run: true` on a read tool is a -32602 invalid-params error whose message starts with
    // the tool name in backticks.
    const auto dry = mcp.call(tool, {{"short_name", "ABC"}, {"dry_run", true}});
    EXPECT_EQ(dry.error_code(), -32602);
    EXPECT_TRUE(dry.error_message().starts_with(std::string("`") + tool + "` is a read-only tool")) << tool;
  }
  // `list_projects` takes no short name but refuses a dry run the same way.
  EXPECT_EQ(mcp.call("list_projects", {{"dry_run", true}}).error_code(), -32602);
  EXPECT_TRUE(yt.requests().empty());

  // An instance without projects.
  yt.on_list("GET", "/api/admin/projects", {});
  // An empty project list prints as "[]", and a lookup in it fails like any other miss.
  EXPECT_EQ(mcp.call("list_projects").text(), "[]");
  EXPECT_EQ(mcp.call("get_project", {{"short_name", "ABC"}}).outcome(), "-32603 project 'ABC' not found");
}

// Only a field named exactly "State" counts, so "Stage" is skipped. The output holds only the
// values of the second "State" entry, because the first has a bundle without values.
TEST(McpProjectReads, StatesComeFromTheFieldNamedExactlyState) {
  FakeYouTrack yt;
  // The id "0 1" holds a space, which the request path must carry percent-encoded as "0%201".
  yt.on_list("GET", "/api/admin/projects", {Json{{"id", "0 1"}, {"shortName", "ABC"}}});
  // `*` stands for the project id segment, so this route answers whatever id the tool puts in the
  // path.
  yt.on_json("GET", "/api/admin/projects/*/customFields", Json::parse(R"([
      {"field": {"name": "Stage"}, "bundle": {"values": [{"name": "Wrong"}]}},
      {"field": {"name": "State"}, "bundle": {}},
      {"field": {"name": "State"}, "bundle": {"values": [
          {"isResolved": true, "name": "Fixed", "description": null, "$type": "StateBundleElement"},
          {"name": "Open", "description": "new"}]}}])"));
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  const auto states = mcp.call("list_project_states", {{"short_name", "ABC"}});
  ASSERT_TRUE(states.ok()) << states.message.dump();
  // A null description becomes "", a missing isResolved becomes false, and "$type" is dropped. The
  // text is pretty-printed with a two-space indent.
  EXPECT_EQ(states.text(), R"([
  {
    "name": "Fixed",
    "description": "",
    "isResolved": true
  },
  {
    "name": "Open",
    "description": "new",
    "isResolved": false
  }
])");
  EXPECT_EQ(yt.requests().back().target,
            "/api/admin/projects/0%201/customFields?fields=field(name),bundle(values(name,description,isResolved))");

  // A value that is not an object fails the whole call instead of being skipped.
  yt.on_json("GET", "/api/admin/projects/*/customFields",
             Json::parse(R"([{"field": {"name": "State"}, "bundle": {"values": [7]}}])"));
  const auto bad = mcp.call("list_project_states", {{"short_name", "ABC"}});
  EXPECT_EQ(bad.error_code(), -32603);
  EXPECT_TRUE(bad.error_message().starts_with("decode state value: ")) << bad.error_message();

  // A non-2xx answer becomes -32603 with the status, the reason, the full URL with its query, and
  // the body.
  const Response missing = Response::error(404, "Not Found", "no such project");
  yt.on("GET", "/api/admin/projects/*/customFields", missing);
  EXPECT_EQ(mcp.call("list_project_states", {{"short_name", "ABC"}}).outcome(),
            "-32603 HTTP 404 Not Found from " + yt.base_url() +
                "/api/admin/projects/0%201/customFields?fields=field(name),bundle(values(name,description,"
                "isResolved)): " + missing.body);
}

// Every processor is kept in the order YouTrack sent it, even an empty one. Fields that are
// missing or of the wrong type fall back to defaults.
TEST(McpProjectReads, VcsProcessorsKeepEveryEntryInYouTracksOrder) {
  FakeYouTrack yt;
  yt.on_list("GET", "/api/admin/projects", {Json{{"id", "0-1"}, {"shortName", "ABC"}}});
  // Entry two has `enabled` as a string, `committers` as an object and a null `path`; entry three
  // is empty.
  yt.on_json("GET", "/api/admin/projects/0-1", Json::parse(R"({"plugins": {"vcsIntegrationSettings": {"processors": [
      {"server": {"url": "https://git.example", "id": "9-1"}, "committers": "devs", "branchSpecification": "+:*",
       "path": "org/repo", "enabled": true, "$type": "GiteaChangesProcessor", "id": "7-1", "extra": 1},
      {"id": "7-2", "enabled": "yes", "committers": {"name": "x"}, "path": null},
      {}]}}})"));
  McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  const auto listed = mcp.call("list_project_vcs_processors", {{"short_name", "ABC"}});
  ASSERT_TRUE(listed.ok()) << listed.message.dump();
  // Entries two and three come back with "enabled" false and empty strings, and without "$type" or
  // "serverId". Both keys appear only when YouTrack sent them, while "serverUrl" is always
  // present.
  EXPECT_EQ(listed.json().dump(),
            R"([{"id":"7-1","$type":"GiteaChangesProcessor","enabled":true,"path":"org/repo",)"
            R"("branchSpecification":"+:*","committers":"devs","serverUrl":"https://git.example","serverId":"9-1"},)"
            R"({"id":"7-2","enabled":false,"path":"","branchSpecification":"","committers":"","serverUrl":""},)"
            R"({"id":"","enabled":false,"path":"","branchSpecification":"","committers":"","serverUrl":""}])");
  EXPECT_EQ(sent(yt).back(),
            "GET /api/admin/projects/0-1?fields=plugins(vcsIntegrationSettings(processors(id,$type,enabled,path,"
            "branchSpecification,committers,server(id,url))))");

  // No plugins, null settings, or `processors` as an object instead of an array all give "[]"
  // rather than an error.
  for (const char* project : {R"({})", R"({"plugins": {"vcsIntegrationSettings": null}})",
                              R"({"plugins": {"vcsIntegrationSettings": {"processors": {"id": "7-1"}}}})"}) {
    yt.on_json("GET", "/api/admin/projects/0-1", Json::parse(project));
    EXPECT_EQ(mcp.call("list_project_vcs_processors", {{"short_name", "ABC"}}).text(), "[]") << project;
  }

  // A non-JSON body fails with a decode error that names the URL.
  yt.on("GET", "/api/admin/projects/0-1", Response::text("<html>", "text/html"));
  const auto bad = mcp.call("list_project_vcs_processors", {{"short_name", "ABC"}});
  EXPECT_EQ(bad.error_code(), -32603);
  EXPECT_TRUE(bad.error_message().starts_with("decode response from " + yt.base_url() + "/api/admin/projects/0-1?"))
      << bad.error_message();
}

}  // namespace
