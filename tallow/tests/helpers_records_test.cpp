// Helpers over records: field presentation, current sprint, access rows.
#include <gtest/gtest.h>

#include "tallow/output.hpp"
#include "tallow/project_access.hpp"
#include "tallow/sprint_resolution.hpp"

namespace VORN_UNITY_ID {

using nlohmann::ordered_json;
using tallow::model::CustomField;
using tallow::model::Sprint;

TEST(HelpersRecords, FieldPresentation) {
  using namespace tallow::output;
  // The full name wins, the login stands in when it is empty, and "unknown" when both are; a full
  // name of a single space is kept, not trimmed.
  EXPECT_EQ(author_name({"ann", "Ann Lee"}), "Ann Lee");
  EXPECT_EQ(author_name({"ann", ""}), "ann");
  EXPECT_EQ(author_name({"", ""}), "unknown");
  EXPECT_EQ(author_name({"ann", " "}), " ");
  CustomField people{"Assignee", ordered_json::parse(R"([{"fullName":"Ann Lee"},{"login":"bo"},{"fullName":"Cy"}])")};
  // Names are joined with ", ", and the entry with only a login is skipped.
  EXPECT_EQ(custom_field_value_presentation(people), "Ann Lee, Cy");
  CustomField unnamed{"Assignee", ordered_json::parse(R"([{"login":"bo","name":"Bo"}])")};
  // With no fullName anywhere, the raw JSON is shown instead.
  EXPECT_EQ(custom_field_value_presentation(unnamed), R"([{"login":"bo","name":"Bo"}])");
  std::vector<CustomField> fields{{"Status", ordered_json::parse(R"({"name":"Open"})")},
                                  {"State", ordered_json::parse(R"({"name":"Fixed"})")},
                                  {"Due", nullptr}};
  // Names are tried in the order given: "State" is asked first and found, so "Fixed", even though
  // "Status" comes first in fields.
  EXPECT_EQ(custom_field_presentation(fields, {"State", "Status"}), "Fixed");
  // "Due" exists with a null value, so the search stops there with "" and never reaches "State".
  EXPECT_EQ(custom_field_presentation(fields, {"Due", "State"}), "");
  EXPECT_EQ(custom_field_presentation(fields, {"Nope"}), "");
  EXPECT_EQ(custom_field_presentation({}, {"State"}), "");
}

TEST(HelpersRecords, TrailingNumber) {
  using tallow::sprint_resolution::trailing_number;
  // 20 nines exceed the 19-digit int64 maximum, so -1; leading zeros are dropped, and the hyphen
  // in "S-3" is not a sign.
  const std::pair<std::string, std::int64_t> cases[] = {{"Sprint 12", 12}, {"Sprint", -1}, {"Sprint " + std::string(20, '9'), -1},
                                                        {"12", 12},        {"Sprint 007", 7}, {"S-3", 3}, {"", -1}};
  for (const auto& [text, want] : cases) EXPECT_EQ(trailing_number(text), want) << text;
}

// Builds a sprint whose id and name are both name; dates left empty stay unset.
Sprint sprint(std::string name, bool current = false, std::optional<std::int64_t> start = {},
              std::optional<std::int64_t> finish = {}) {
  Sprint s;
  s.id = name;
  s.name = std::move(name);
  s.is_current = current;
  s.start = start;
  s.finish = finish;
  return s;
}

TEST(HelpersRecords, CurrentSprint) {
  using tallow::sprint_resolution::determine_current_sprint;
  // A sprint flagged current wins over one whose dates contain now.
  EXPECT_EQ(determine_current_sprint({sprint("A", false, 1, 10), sprint("B", true)}, 5)->name, "B");
  // Without a flag, the sprint whose start 1 and finish 10 contain 5 wins over one without dates.
  EXPECT_EQ(determine_current_sprint({sprint("B"), sprint("A", false, 1, 10)}, 5)->name, "A");
  // Without flags or dates, the higher trailing number wins.
  EXPECT_EQ(determine_current_sprint({sprint("Sprint 9"), sprint("Sprint 10")}, 11)->name, "Sprint 10");
  // With equal names, the later finish, 9, wins over 5.
  auto later = determine_current_sprint({sprint("S", false, {}, 5), sprint("S", false, {}, 9)}, 100);
  EXPECT_EQ(later->finish, 9);
  // A finish of 1 wins over no finish.
  EXPECT_EQ(determine_current_sprint({sprint("S", false, {}, {}), sprint("S", false, {}, 1)}, 100)->finish, 1);
  // X with start 0 is not taken even though 5 lies between 0 and 10; the sprint with a trailing
  // number wins.
  EXPECT_EQ(determine_current_sprint({sprint("X", false, 0, 10), sprint("Y 2")}, 5)->name, "Y 2");
  EXPECT_FALSE(determine_current_sprint({}, 5));
}

// Builds a role grant to a holder of the given type, with optional name, full name and login.
tallow::model::AssignedRole grant(std::string holder, std::string type, std::string role, std::string name = "",
                                  std::string full = "", std::string login = "") {
  tallow::model::AssignedRole a;
  a.role.name = std::move(role);
  a.holder.id = std::move(holder);
  a.holder.type = std::move(type);
  a.holder.name = std::move(name);
  a.holder.full_name = std::move(full);
  a.holder.login = std::move(login);
  return a;
}

TEST(HelpersRecords, AccessRows) {
  using namespace tallow::project_access;
  tallow::model::ProjectTeam empty;
  empty.id = "t0";
  EXPECT_TRUE(member_rows(empty, {}).empty());

  tallow::model::ProjectTeam team;
  team.id = "team";
  team.name = "P Team";
  tallow::model::User ann;
  ann.id = "u1";
  ann.login = "ann";
  team.own_users = {ann};
  tallow::model::UserGroup devs;
  devs.id = "g1";
  devs.name = "devs";
  team.groups = {devs};
  std::vector<tallow::model::AssignedRole> roles{
      grant("u1", "User", "Developer"), grant("team", "ProjectTeam", "Viewer"),
      grant("u9", "User", "Admin", "bob", "", "bob"), grant("x", "", "Reporter", "Other"),
      grant("u9", "User", "Developer", "bob", "", "bob"), grant("t2", "ProjectTeam", "Viewer", "Q Team"),
  };
  // Rows come as the user, then the group, then the team itself; ann gets her Developer grant and
  // devs none.
  auto members = member_rows(team, roles);
  ASSERT_EQ(members.size(), 3u);
  // With no full name, the user row's name falls back to the login "ann".
  EXPECT_EQ(tallow::json::to_value(members[0]).dump(),
            R"({"kind":"user","id":"u1","name":"ann","login":"ann","roles":["Developer"]})");
  EXPECT_EQ(tallow::json::to_value(members[1]).dump(), R"({"kind":"group","id":"g1","name":"devs","login":"","roles":[]})");
  EXPECT_EQ(members[2].kind, "team");
  // Grants to holders not among the members become rows in order of first grant: bob's two grants
  // merge into one row in grant order, the holder with no type shows as a group, and t2 as a team.
  auto others = other_rows(members, roles);
  ASSERT_EQ(others.size(), 3u);
  EXPECT_EQ(others[0].name, "bob");
  EXPECT_EQ(others[0].roles, (std::vector<std::string>{"Admin", "Developer"}));
  EXPECT_EQ(others[1].kind, "group");
  EXPECT_EQ(others[2].kind, "team");
}

}  // namespace
