// A project's VCS processors: where they sit in the project's JSON and how
// each one is read.
#include <gtest/gtest.h>

#include "fake_youtrack.hpp"
#include "tallow/api/vcs.hpp"
#include "tallow/errors.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::Json;

TEST(Vcs, ProcessorsAreFoundOnlyAtTheirPlace) {
  // Processors count only when plugins.vcsIntegrationSettings.processors is an array, and then
  // every element counts, even a number or null. An object at that place, a missing key, settings
  // that are an array, null plugins, or a top-level array all give none.
  struct Case {
    const char* project;
    std::size_t count;
  } cases[] = {
      {R"({"plugins": {"vcsIntegrationSettings": {"processors": [{}, 1, null]}}})", 3},
      {R"({"plugins": {"vcsIntegrationSettings": {"processors": []}}})", 0},
      {R"({"plugins": {"vcsIntegrationSettings": {"processors": {"id": "x"}}}})", 0},
      {R"({"plugins": {"vcsIntegrationSettings": {}}})", 0},
      {R"({"plugins": {"vcsIntegrationSettings": []}})", 0},
      {R"({"plugins": null})", 0},
      {R"({})", 0},
      {R"([])", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tallow::api::processors_from_project_json(Json::parse(c.project)).size(), c.count) << c.project;
}

TEST(Vcs, ProcessorMembersOfTheWrongKindAreEmpty) {
  const auto full = tallow::api::parse_vcs_processor(Json::parse(
      R"({"id": "7-1", "$type": "GitHubProcessor", "enabled": true, "path": "o/r", "branchSpecification": "+:*",
          "committers": "devs", "server": {"id": "9-1", "url": "https://git"}})"));
  // The nested server object becomes the flat serverUrl and serverId fields.
  EXPECT_EQ(tallow::json::to_value(full).dump(),
            R"({"id":"7-1","$type":"GitHubProcessor","enabled":true,"path":"o/r","branchSpecification":"+:*",)"
            R"("committers":"devs","serverUrl":"https://git","serverId":"9-1"})");
  // Members of the wrong JSON type (a numeric id, the string "true", a null path, array
  // committers) fall back to "" or false. A server with a numeric id and an object url gives
  // serverUrl "" and no serverId at all.
  const auto odd = tallow::api::parse_vcs_processor(
      Json::parse(R"({"id": 7, "enabled": "true", "path": null, "committers": ["a"], "server": {"id": 9, "url": {}}})"));
  EXPECT_EQ(tallow::json::to_value(odd).dump(),
            R"({"id":"","enabled":false,"path":"","branchSpecification":"","committers":"","serverUrl":""})");
  // A processor that is not an object serialises the same as a default VcsProcessor.
  EXPECT_EQ(tallow::json::to_value(tallow::api::parse_vcs_processor(Json("text"))).dump(),
            tallow::json::to_value(tallow::model::VcsProcessor{}).dump());
}

TEST(Vcs, ListAndFindOneByExactId) {
  vorn::testing::FakeYouTrack yt;
  // The project id holds a space, so reading it by short name ABC must encode it as 0%201 in the
  // path.
  yt.on_list("GET", "/api/admin/projects", {Json{{"id", "0 1"}, {"shortName", "ABC"}}});
  yt.on_json("GET", "/api/admin/projects/*",
             {{"plugins", {{"vcsIntegrationSettings", {{"processors", {{{"id", "7-1"}}, {{"id", "7-2"}}}}}}}}});
  tallow::Client client(yt.base_url(), "t");
  EXPECT_EQ(tallow::api::list_project_vcs_processors(client, "ABC").size(), 2u);
  EXPECT_EQ(yt.requests().back().target,
            "/api/admin/projects/0%201?fields=plugins(vcsIntegrationSettings(processors(id,$type,enabled,path,"
            "branchSpecification,committers,server(id,url))))");
  EXPECT_EQ(tallow::api::get_project_vcs_processor(client, "ABC", "7-2").id, "7-2");
  try {
    // "7-" is a prefix of both ids, but matching is exact, so no processor is found.
    tallow::api::get_project_vcs_processor(client, "ABC", "7-");
    ADD_FAILURE() << "found a processor that does not exist";
  } catch (const tallow::ApiError& e) {
    EXPECT_STREQ(e.what(), "VCS processor '7-' not found on project 'ABC'");
  }
}

}  // namespace
