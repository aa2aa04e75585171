// `vorn project list`, `show` and `states` as the real binary against the
// fake YouTrack: tables, key-value lines, JSON and the not-found errors.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd_project_env.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::Json;
using vorn::testing::sent;
using vorn::testing::project_env::Env;
using vorn::testing::project_env::kProjectsGet;

const Json kLeader = {{"id", "1-1"}, {"login", "ann"}, {"fullName", "Ann Lee"}, {"email", "a@x"}, {"banned", false}};

// Three projects: a leader with both names, an archived one led by a login
// only, one without leader whose description has two lines.
void three_projects(Env& env) {
  env.yt.on_list("GET", "/api/admin/projects",
                 {Json{{"id", "0-1"}, {"shortName", "ABC"}, {"name", "Alpha"}, {"description", "first"},
                       {"archived", false}, {"leader", kLeader}},
                  Json{{"id", "0-2"}, {"shortName", "OLD"}, {"name", "Old"}, {"description", ""}, {"archived", true},
                       {"leader", {{"id", "1-2"}, {"login", "bob"}, {"fullName", ""}}}},
                  Json{{"id", "0-3"}, {"shortName", "NL"}, {"name", "No lead"}, {"description", "two\nlines"},
                       {"archived", false}, {"leader", nullptr}}});
}

TEST(ProjectList, TableAndJsonKeepYouTracksOrder) {
  Env env;
  three_projects(env);
  auto r = env.run({"project", "list"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The leader is shown as "fullName (login)", or the login alone when the full name is empty, and
  // blank when null. Archived shows "yes" or blank. A newline in the description adds a
  // continuation row, and rows keep the order YouTrack sent.
  EXPECT_EQ(r.out,
            "+------------+---------+---------------+----------+-------------+-----+\n"
            "| SHORT NAME | NAME    | LEADER        | ARCHIVED | DESCRIPTION | ID  |\n"
            "+=====================================================================+\n"
            "| ABC        | Alpha   | Ann Lee (ann) |          | first       | 0-1 |\n"
            "|------------+---------+---------------+----------+-------------+-----|\n"
            "| OLD        | Old     | bob           | yes      |             | 0-2 |\n"
            "|------------+---------+---------------+----------+-------------+-----|\n"
            "| NL         | No lead |               |          | two         | 0-3 |\n"
            "|            |         |               |          | lines       |     |\n"
            "+------------+---------+---------------+----------+-------------+-----+\n");
  // One request, the first page of up to 100 projects. No per-project reads are made for the
  // table.
  EXPECT_EQ(sent(env.yt), std::vector<std::string>{kProjectsGet});

  auto j = env.run({"project", "list", "--json"});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  const Json list = Json::parse(j.out);
  ASSERT_EQ(list.size(), 3u);
  // bob's leader comes out with every field, the missing email and banned filled as "" and false.
  EXPECT_EQ(list[1].dump(),
            R"({"id":"0-2","shortName":"OLD","name":"Old","description":"","archived":true,)"
            R"("leader":{"id":"1-2","login":"bob","fullName":"","email":"","banned":false}})");
  EXPECT_EQ(list[2]["leader"], nullptr);
  // The JSON is pretty-printed with two-space indentation.
  EXPECT_TRUE(j.out.starts_with("[\n  {\n    \"id\": \"0-1\",\n"));
}

TEST(ProjectList, EmptyListAndErrors) {
  Env env;
  // An empty list prints "No projects." as a table and "[]" as JSON, both with exit code 0.
  env.yt.on_list("GET", "/api/admin/projects", {});
  EXPECT_EQ(env.run({"project", "list"}).out, "No projects.\n");
  EXPECT_EQ(env.run({"project", "list", "--json"}).out, "[]\n");

  // The 500 answer makes the command fail. stderr starts with the "list projects" context and
  // nothing reaches stdout.
  env.yt.on("GET", "/api/admin/projects", vorn::testing::Response::error(500, "boom"));
  auto r = env.run({"project", "list"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: list projects\n")) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(ProjectShow, SixLinesJsonAndExactShortName) {
  Env env;
  three_projects(env);
  auto r = env.run({"project", "show", "NL"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Labels are padded to one column. A null leader leaves the value empty. The description is
  // printed raw, so its second line has no indent. Unlike the table, archived shows "no" here.
  EXPECT_EQ(r.out,
            "short name:  NL\nname:        No lead\nid:          0-3\narchived:    no\nleader:      \n"
            "description: two\nlines\n");
  EXPECT_EQ(env.run({"project", "show", "OLD"}).out,
            "short name:  OLD\nname:        Old\nid:          0-2\narchived:    yes\nleader:      bob\ndescription: \n");

  // -q does not hide the JSON document.
  auto j = env.run({"project", "show", "ABC", "--json", "-q"});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  EXPECT_EQ(Json::parse(j.out)["leader"], kLeader);

  // Short names match case-sensitively, so "abc" is not found although ABC exists.
  auto lower = env.run({"project", "show", "abc"});
  EXPECT_EQ(lower.exit_code, 1);
  EXPECT_EQ(lower.err, "Error: project 'abc' not found\n");
  EXPECT_EQ(lower.out, "");
}

TEST(ProjectStates, FirstFieldNamedStateWithValues) {
  Env env;
  const std::string fields = "/api/admin/projects/0-1/customFields";
  // There are three fields: a lowercase "state" with a value, a "State" whose bundle has no
  // values, and a "State" with two values. Only the third one's values are printed, so the name
  // match is case-sensitive and a field without values is passed over.
  env.yt.on_json("GET", fields,
                 Json::array({{{"field", {{"name", "state"}}}, {"bundle", {{"values", Json::array({{{"name", "no"}}})}}}},
                              {{"field", {{"name", "State"}}}, {"bundle", Json::object()}},
                              {{"field", {{"name", "State"}}},
                               {"bundle",
                                {{"values", Json::array({{{"name", "Open"}, {"description", "new"}, {"isResolved", false}},
                                                         {{"name", "Done"}, {"isResolved", true}}})}}}}}));
  auto r = env.run({"project", "states", "ABC"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // RESOLVED shows "yes" or blank. A value without a description shows a blank cell.
  EXPECT_EQ(r.out,
            "+-------+----------+-------------+\n"
            "| STATE | RESOLVED | DESCRIPTION |\n"
            "+================================+\n"
            "| Open  |          | new         |\n"
            "|-------+----------+-------------|\n"
            "| Done  | yes      |             |\n"
            "+-------+----------+-------------+\n");
  // Two requests: the project list to resolve ABC to id 0-1, then the custom fields addressed by
  // that id.
  EXPECT_EQ(sent(env.yt), (std::vector<std::string>{
                              kProjectsGet,
                              "GET " + fields + "?fields=field(name),bundle(values(name,description,isResolved))"}));
  // In JSON, the missing description of Done comes out as "".
  EXPECT_EQ(env.run({"project", "states", "ABC", "--json"}).out,
            "[\n  {\n    \"name\": \"Open\",\n    \"description\": \"new\",\n    \"isResolved\": false\n  },\n"
            "  {\n    \"name\": \"Done\",\n    \"description\": \"\",\n    \"isResolved\": true\n  }\n]\n");
}

TEST(ProjectStates, NoStateFieldUndecodableValueAndPercentEncodedId) {
  Env env;
  // X/Y resolves to id "0 2", which is percent-encoded in the path as 0%202. Its only field is a
  // lowercase "state", so no State values are found.
  env.yt.on_json("GET", "/api/admin/projects/0%202/customFields",
                 Json::array({{{"field", {{"name", "state"}}}, {"bundle", {{"values", Json::array()}}}}}));
  auto none = env.run({"project", "states", "X/Y"});
  ASSERT_EQ(none.exit_code, 0) << none.err;
  // No State values is not an error: the command prints a message and exits with 0.
  EXPECT_EQ(none.out, "No State values defined for X/Y.\n");
  EXPECT_EQ(env.run({"project", "states", "X/Y", "--json"}).out, "[]\n");

  // A value given as a bare string instead of an object fails to decode. The error chain shows the
  // command context, then the decode cause.
  env.yt.on_json("GET", "/api/admin/projects/0-1/customFields",
                 Json::array({{{"field", {{"name", "State"}}}, {"bundle", {{"values", Json::array({"Open"})}}}}}));
  auto bad = env.run({"project", "states", "ABC"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(bad.err.starts_with("Error: list states for ABC\n\nCaused by:\n    decode state value: invalid type: string \"Open\", ")) << bad.err;
  EXPECT_EQ(bad.out, "");

  auto missing = env.run({"project", "states", "NOPE"});
  // An unknown project fails inside the same "list states" context, with the not-found error as
  // its cause.
  EXPECT_EQ(missing.err, "Error: list states for NOPE\n\nCaused by:\n    project 'NOPE' not found\n");
}

}  // namespace
