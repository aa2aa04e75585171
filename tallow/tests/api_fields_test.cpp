// Custom-field writes: the guessed $type, the look-up after a 400 and the
// single second attempt, and the bodies of each write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_youtrack.hpp"
#include "tallow/api/fields.hpp"
#include "tallow/errors.hpp"
#include "thrown.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::FakeYouTrack;
using vorn::testing::Json;
using vorn::testing::Response;
using vorn::testing::thrown_text;

// Both write attempts of the retry cases post to this same target. It is the issue path plus a
// projection of customFields(name,value(name)).
constexpr std::string_view clear_target = "/api/issues/PROJ-7?fields=idReadable,customFields(name,value(name))";

// PROJ (id 0-1) among other projects, with its field settings.
void serve_project(FakeYouTrack& yt, const Json& settings) {
  // PROJ comes second, so the look-up must pick the project by shortName and not just take the
  // first entry. PROJ's id 0-1 then selects the customFields path.
  yt.on_list("GET", "/api/admin/projects",
             {Json{{"id", "0-9"}, {"shortName", "OTHER"}}, Json{{"id", "0-1"}, {"shortName", "PROJ"}}});
  yt.on_json("GET", "/api/admin/projects/0-1/customFields", settings);
}

// One project field setting in the shape the admin endpoint returns it: a $type and field.name.
Json setting(std::string type, std::string name) { return Json{{"$type", type}, {"field", {{"name", name}}}}; }

// Drops the query from each request, so cases compare only the order of methods and paths.
std::vector<std::string> trail(const FakeYouTrack& yt) {
  std::vector<std::string> out;
  for (const auto& r : yt.requests()) out.push_back(r.method + " " + r.path);
  return out;
}

// With no type known, the write guesses SingleEnumIssueCustomField and sends value null. On
// success there is one POST and no look-up.
TEST(FieldWrites, ClearSendsNullUnderTheGuessedType) {
  FakeYouTrack yt;
  yt.on_json("POST", "/api/issues/*", Json::object());
  tallow::Client client(yt.base_url(), "t");
  tallow::api::clear_custom_field(client, "PROJ-7", "AI Agent");
  const auto requests = yt.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, clear_target);
  EXPECT_EQ(requests[0].body,
            R"({"customFields":[{"name":"AI Agent","$type":"SingleEnumIssueCustomField","value":null}]})");
}

// Only a 400 starts the look-up, and the write is tried again only when a setting named exactly
// "Due" has a ...ProjectCustomField type that differs from the guess. In "date field found" the
// first "Due" setting (Date) wins over the later State one. Same type, different case, or a type
// lacking the Project suffix all rethrow the first 400 with no second POST. A failing second
// attempt reports its own error, and a 403 stops at once.
TEST(FieldWrites, RetryAfterA400OnlyWithADifferentDiscoveredType) {
  const std::string first_400 = "HTTP 400 Bad Request from " + std::string("{base}") + std::string(clear_target) +
                                ": " + R"({"error":"bad","error_description":"wrong type"})";
  struct Case {
    std::string name;
    std::string issue_id;
    Response first;
    std::vector<Json> settings;
    Response second;
    std::vector<std::string> trail;
    std::string outcome;  // "" for success; "{base}" stands for the base URL
  } cases[] = {
      {"date field found", "PROJ-7", Response::error(400, "bad", "wrong type"),
       {setting("EnumProjectCustomField", "Other"), setting("DateProjectCustomField", "Due"),
        setting("StateProjectCustomField", "Due")},
       Response::json(Json::object()),
       {"POST /api/issues/PROJ-7", "GET /api/admin/projects", "GET /api/admin/projects/0-1/customFields",
        "POST /api/issues/PROJ-7"},
       ""},
      {"same type found", "PROJ-7", Response::error(400, "bad", "wrong type"),
       {setting("SingleEnumProjectCustomField", "Due")}, Response::json(Json::object()),
       {"POST /api/issues/PROJ-7", "GET /api/admin/projects", "GET /api/admin/projects/0-1/customFields"}, first_400},
      {"name differs in case", "PROJ-7", Response::error(400, "bad", "wrong type"),
       {setting("DateProjectCustomField", "due")}, Response::json(Json::object()),
       {"POST /api/issues/PROJ-7", "GET /api/admin/projects", "GET /api/admin/projects/0-1/customFields"}, first_400},
      {"type without the project suffix", "PROJ-7", Response::error(400, "bad", "wrong type"),
       {setting("DateIssueCustomField", "Due")}, Response::json(Json::object()),
       {"POST /api/issues/PROJ-7", "GET /api/admin/projects", "GET /api/admin/projects/0-1/customFields"}, first_400},
      {"second attempt fails", "PROJ-7", Response::error(400, "bad", "wrong type"),
       {setting("DateProjectCustomField", "Due")}, Response::text("down", "text/plain", 500),
       {"POST /api/issues/PROJ-7", "GET /api/admin/projects", "GET /api/admin/projects/0-1/customFields",
        "POST /api/issues/PROJ-7"},
       "HTTP 500 Internal Server Error from {base}" + std::string(clear_target) + ": down"},
      {"403 is final", "PROJ-7", Response::text("no", "text/plain", 403),
       {setting("DateProjectCustomField", "Due")}, Response::json(Json::object()), {"POST /api/issues/PROJ-7"},
       "HTTP 403 Forbidden from {base}" + std::string(clear_target) + ": no"},
  };
  // Each case gets a fresh fake whose issue POSTs answer first with c.first, then with c.second.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeYouTrack yt;
    serve_project(yt, c.settings);
    yt.on_sequence("POST", "/api/issues/*", {c.first, c.second});
    tallow::Client client(yt.base_url(), "t");
    // thrown_text gives "no error" when the call returns, which is what an empty outcome is mapped
    // to next.
    std::string outcome = thrown_text([&] { tallow::api::clear_custom_field(client, c.issue_id, "Due"); });
    std::string expected = c.outcome.empty() ? "no error" : c.outcome;
    // "{base}" is six characters long, and only its first occurrence is replaced; each outcome
    // holds at most one.
    if (auto at = expected.find("{base}"); at != std::string::npos) expected.replace(at, 6, yt.base_url());
    EXPECT_EQ(outcome, expected);
    EXPECT_EQ(trail(yt), c.trail);
    const auto requests = yt.requests();
    // Only the cases that made a second attempt (four requests) check the look-up targets and the
    // retry body.
    if (c.trail.size() == 4) {
      // Projects are read in pages of $top=100 starting at $skip=0; the two served projects fit in
      // the first page.
      EXPECT_EQ(requests[1].target, "/api/admin/projects?fields=id,shortName,name,description,archived,"
                                    "leader(id,login,fullName,email,banned)&$top=100&$skip=0");
      EXPECT_EQ(requests[2].target, "/api/admin/projects/0-1/customFields?fields=$type,field(name)");
      EXPECT_EQ(requests[3].target, clear_target);
      // The retry carries DateIssueCustomField: the discovered DateProjectCustomField with Project
      // replaced by Issue.
      EXPECT_EQ(requests[3].body, R"({"customFields":[{"name":"Due","$type":"DateIssueCustomField","value":null}]})");
    }
  }
}

// "7" has no project part and "-7" has an empty one, so no look-up is made. "NOPE-7" names a
// project missing from the list, so only the project list is read. In all three, discovery yields
// nullopt and the first 400 is what surfaces.
TEST(FieldWrites, DiscoveryNeedsAProjectPartAndAKnownProject) {
  for (std::string issue_id : {"7", "-7", "NOPE-7"}) {
    SCOPED_TRACE(issue_id);
    FakeYouTrack yt;
    serve_project(yt, {setting("DateProjectCustomField", "Due")});
    yt.on("POST", "/api/issues/*", Response::error(400, "bad"));
    tallow::Client client(yt.base_url(), "t");
    EXPECT_EQ(tallow::api::discover_issue_field_type(client, issue_id, "Due"), std::nullopt);
    const auto outcome = thrown_text([&] { tallow::api::clear_custom_field(client, issue_id, "Due"); });
    EXPECT_TRUE(outcome.starts_with("HTTP 400 Bad Request from ")) << outcome;
    std::size_t posts = 0;
    for (const auto& r : yt.requests()) posts += r.method == "POST";
    // Exactly one POST in every case: without a discovered type there is no second write.
    EXPECT_EQ(posts, 1u);
    // NOPE-7 also reads the project list, so only the other two ids must stop at the single POST.
    if (issue_id != "NOPE-7") {
      EXPECT_EQ(yt.requests().size(), 1u);  // no look-up at all
    }
  }
}

TEST(FieldWrites, DateEstimationEnumAndStateBodies) {
  FakeYouTrack yt;
  yt.on_json("POST", "/api/issues/*", Json::object());
  tallow::Client client(yt.base_url(), "t");
  // The space in the id is sent as %20 in the path. The date becomes milliseconds at midnight UTC:
  // 2024-03-01 is 19783 days after the epoch, times 86400 s is 1709251200 s, i.e. 1709251200000
  // ms.
  tallow::api::set_date_field(client, "A B-1", "Start date", "2024-03-01");
  // Ninety minutes are sent as the presentation "90m" inside a PeriodValue, and the projection
  // asks for value(presentation).
  tallow::api::update_estimation(client, "A-1", 90);
  // The enum value goes under value.name with the SingleEnumIssueCustomField type, in a field
  // named by the caller.
  tallow::api::update_enum_field(client, "A-1", "Priority", "Major");
  // update_state writes a field named State as StateIssueCustomField, and its target projects
  // value(name).
  tallow::api::update_state(client, "A-1", "In Progress");
  const auto requests = yt.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/api/issues/A%20B-1?fields=idReadable,customFields(name,value)");
  EXPECT_EQ(requests[0].body,
            R"({"customFields":[{"name":"Start date","$type":"DateIssueCustomField","value":1709251200000}]})");
  EXPECT_EQ(requests[1].target, "/api/issues/A-1?fields=idReadable,customFields(name,value(presentation))");
  EXPECT_EQ(requests[1].body, R"({"customFields":[{"name":"Estimation","$type":"PeriodIssueCustomField",)"
                              R"("value":{"presentation":"90m","$type":"PeriodValue"}}]})");
  EXPECT_EQ(requests[2].body,
            R"({"customFields":[{"name":"Priority","$type":"SingleEnumIssueCustomField","value":{"name":"Major"}}]})");
  EXPECT_EQ(requests[3].target, "/api/issues/A-1?fields=idReadable,customFields(name,value(name))");
  EXPECT_EQ(requests[3].body,
            R"({"customFields":[{"name":"State","$type":"StateIssueCustomField","value":{"name":"In Progress"}}]})");
}

// No handler is registered, and the empty request log proves the malformed date is refused as
// Kind::Invalid before any request. The message quotes the input in backticks.
TEST(FieldWrites, AnInvalidDateSendsNothing) {
  FakeYouTrack yt;
  tallow::Client client(yt.base_url(), "t");
  try {
    tallow::api::set_date_field(client, "A-1", "Due date", "2024/03/01");
    ADD_FAILURE() << "no error";
  } catch (const tallow::ApiError& e) {
    EXPECT_EQ(e.kind(), tallow::ApiError::Kind::Invalid);
    EXPECT_STREQ(e.what(), "expected YYYY-MM-DD, got `2024/03/01`");
  }
  EXPECT_TRUE(yt.requests().empty());
}

}  // namespace
