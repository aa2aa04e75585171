// Project lookups by short name and the State values, against the fake.
#include <gtest/gtest.h>

#include "fake_youtrack.hpp"
#include "tallow/api/projects.hpp"
#include "tallow/errors.hpp"
#include "thrown.hpp"

namespace VORN_UNITY_ID {

using tallow::ApiError;
using vorn::testing::Json;
using vorn::testing::thrown_text;

// Builds project n with id "0-n" and name "Project n"; the short name defaults to "Pn" when none
// is given.
Json project(int n, std::string short_name = {}) {
  if (short_name.empty()) short_name = "P" + std::to_string(n);
  return {{"id", "0-" + std::to_string(n)}, {"shortName", short_name}, {"name", "Project " + std::to_string(n)}};
}

TEST(Projects, PagesAndExactShortNames) {
  // 100 projects cost two requests, a full page and then an empty one, and 250 cost three.
  for (int count : {100, 250}) {
    vorn::testing::FakeYouTrack yt;
    Json items = Json::array();
    for (int i = 0; i < count; ++i) items.push_back(project(i));
    // Project 5 is archived so that get_project can be checked to carry the flag.
    items[5]["archived"] = true;
    yt.on_list("GET", "/api/admin/projects", items);
    tallow::Client client(yt.base_url(), "t");
    EXPECT_EQ(tallow::api::list_projects(client).size(), static_cast<std::size_t>(count));
    EXPECT_EQ(yt.requests().size(), count == 100 ? 2u : 3u);
    EXPECT_EQ(yt.requests()[0].target,
              "/api/admin/projects?fields=id,shortName,name,description,archived,leader(id,login,fullName,email,banned)"
              "&$top=100&$skip=0");
    EXPECT_TRUE(tallow::api::get_project(client, "P5").archived);
    EXPECT_EQ(tallow::api::resolve_project_id(client, "P7"), "0-7");
    // Lookup by short name is exact and case-sensitive: "p7" does not find P7, and an id such as
    // "0-7" is not taken as a short name.
    EXPECT_EQ(thrown_text<ApiError>([&] { tallow::api::get_project(client, "p7"); }), "project 'p7' not found");
    EXPECT_EQ(thrown_text<ApiError>([&] { tallow::api::resolve_project_id(client, "0-7"); }),
              "project '0-7' not found");
  }
}

TEST(Projects, StateValuesComeFromTheFirstUsableStateField) {
  vorn::testing::FakeYouTrack yt;
  // The second project has the id "1/2" so that its encoding in the customFields path can be
  // checked at the end of the test.
  yt.on_list("GET", "/api/admin/projects", {project(1, "A"), {{"id", "1/2"}, {"shortName", "B"}}});
  tallow::Client client(yt.base_url(), "t");
  const Json open{{"name", "Open"}, {"description", "new"}, {"isResolved", false}};
  const Json fixed{{"name", "Fixed"}, {"isResolved", true}};

  // A field named "state" in lower case is not used. A State field whose bundle has no values key
  // is passed over for the next one. A State field with an empty values array is taken as the
  // answer, so the later field is never reached and no names result.
  struct Case {
    Json fields;
    std::vector<std::string> names;
  } cases[] = {
      {Json::array({{{"field", {{"name", "state"}}}, {"bundle", {{"values", {open}}}}}}), {}},
      {Json::array({{{"field", {{"name", "State"}}}, {"bundle", Json::object()}},
                    {{"field", {{"name", "State"}}}, {"bundle", {{"values", {open, fixed}}}}}}),
       {"Open", "Fixed"}},
      {Json::array({{{"field", {{"name", "State"}}}, {"bundle", {{"values", Json::array()}}}},
                    {{"field", {{"name", "State"}}}, {"bundle", {{"values", {open}}}}}}),
       {}},
  };
  for (const auto& c : cases) {
    yt.on_json("GET", "/api/admin/projects/*/customFields", c.fields);
    std::vector<std::string> names;
    for (const auto& v : tallow::api::list_project_states(client, "A")) names.push_back(v.name);
    EXPECT_EQ(names, c.names) << c.fields.dump();
  }

  // A state value that is a bare string rather than an object makes decoding fail with the "decode
  // state value: " prefix.
  yt.on_json("GET", "/api/admin/projects/*/customFields",
             Json::array({{{"field", {{"name", "State"}}}, {"bundle", {{"values", {"Open"}}}}}}));
  EXPECT_TRUE(thrown_text<ApiError>([&] { tallow::api::list_project_states(client, "A"); })
                  .starts_with("decode state value: "));

  // A project with no custom fields gives an empty list, not an error.
  yt.on_json("GET", "/api/admin/projects/*/customFields", Json::array());
  EXPECT_TRUE(tallow::api::list_project_states(client, "B").empty());
  EXPECT_EQ(yt.requests().back().target,
            "/api/admin/projects/1%2F2/customFields?fields=field(name),bundle(values(name,description,isResolved))");
}

}  // namespace
