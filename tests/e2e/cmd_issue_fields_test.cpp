// `vorn issue` get-field, set-field, clear-field, set-state, set-estimation,
// schedule and daily-sync against the fake YouTrack.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_env.hpp"
#include "fake_youtrack.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::Json;
using vorn::testing::ProcessResult;
using vorn::testing::Response;

// Query suffixes that each command appends to its request target. The trail checks below compare
// them verbatim, so any change in the fields a command asks for fails those checks. kNameValue
// goes with enum and state writes, kPeriod with estimation, kDate with schedule, kFieldRead with
// get-field reads, and kWorkItems follows the issue path in daily-sync.
const std::string kNameValue = "?fields=idReadable,customFields(name,value(name))";
const std::string kPeriod = "?fields=idReadable,customFields(name,value(presentation))";
const std::string kDate = "?fields=idReadable,customFields(name,value)";
const std::string kFieldRead = "?fields=customFields(name,value($type,name,presentation,fullName,login,minutes,text))";
const std::string kWorkItems = "/timeTracking/workItems?fields=date,duration(minutes),author(login),text";

// Test environment that runs the vorn binary with a "work" profile pointing at an in-process fake
// YouTrack. Each test builds its own Env, so recorded requests and routes never leak between
// tests.
struct Env : vorn::testing::CliEnv {
  vorn::testing::FakeYouTrack yt;

  explicit Env(std::string token = "t") : CliEnv(VORN_BINARY) {
    // By default, any POST under /api/issues/ (writes, work items, comments) answers with an empty
    // JSON object, so writes succeed. Tests register narrower routes or error responses to make a
    // particular write fail.
    yt.on_json("POST", "/api/issues/**", Json::object());
    // The profile is YAML holding the fake's URL and the token. Env("") writes an empty token,
    // which is what the "url and token must be set" tests depend on.
    configure("work", "url: " + yt.base_url() + "\ntoken: '" + token + "'\n");
  }

  // The global flags go first, then `issue` and its arguments.
  ProcessResult issue(std::vector<std::string> args, std::vector<std::string> flags = {}) const {
    // flags is taken by value, so pushing onto it leaves the caller's vector alone. For example,
    // issue({"get-field","A-1","X"}, {"-q"}) runs `-q issue get-field A-1 X`.
    flags.push_back("issue");
    flags.insert(flags.end(), args.begin(), args.end());
    return run(flags);
  }

  // "METHOD target body" of every request, in order.
  std::vector<std::string> trail() const {
    std::vector<std::string> out;
    // The body is appended only when non-empty, so a GET reads as just "GET target" and a write as
    // "POST target {json}".
    for (const auto& r : yt.requests()) out.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
    return out;
  }

  // Absolute URL exactly as it appears in the tool's "HTTP ... from <url>" error reports.
  std::string url(const std::string& target) const { return yt.base_url() + target; }
};

// One customFields entry in the {"name","value"} shape the fake returns.
Json field(std::string name, Json value) { return {{"name", std::move(name)}, {"value", std::move(value)}}; }

// The list is deliberately mixed: an enum value, a user, a null value, a value whose $type is a
// number, and a second "Priority" after the first. The tests use it to check that the first match
// wins and that a non-string $type yields an empty type.
void serve_fields(vorn::testing::FakeYouTrack& yt, const std::string& path) {
  yt.on_json("GET", path,
             {{"customFields",
               Json::array({field("Priority", {{"$type", "EnumBundleElement"}, {"name", "Major"}}),
                            field("Assignee", {{"$type", "User"}, {"login", "jd"}, {"fullName", "Jane Doe"}}),
                            field("Due date", nullptr), field("Odd", {{"$type", 5}, {"presentation", "odd"}}),
                            field("Priority", {{"name", "Second"}})})}});
}

// ---------------------------------------------------------------- get-field

TEST(IssueGetField, PrintsTheFirstMatchingFieldsTextWhateverTheFlags) {
  Env s;
  // "ABC 1/2" is percent-encoded into one path segment: the space becomes %20 and the slash %2F.
  serve_fields(s.yt, "/api/issues/ABC%201%2F2");
  // Priority shows the first of the two Priority entries ("Major", not "Second"). Assignee shows
  // fullName rather than login. A null Due date prints an empty line.
  struct Case {
    std::string field;
    std::vector<std::string> flags;
    std::string out;
  } cases[] = {
      {"Priority", {}, "Major\n"},
      {"Assignee", {"-q"}, "Jane Doe\n"},
      {"Due date", {"--dry-run"}, "\n"},
  };
  for (const auto& c : cases) {
    // Cleared per case so that the trail holds only this case's request.
    s.yt.clear_requests();
    // get-field is a read, so --dry-run still sends the GET and -q still prints the value.
    auto r = s.issue({"get-field", "ABC 1/2", c.field}, c.flags);
    EXPECT_EQ(r.exit_code, 0) << c.field << r.err;
    EXPECT_EQ(r.out, c.out) << c.field;
    // Exactly one request, carrying the kFieldRead query, is expected each time.
    EXPECT_EQ(s.trail(), std::vector<std::string>{"GET /api/issues/ABC%201%2F2" + kFieldRead}) << c.field;
  }
}

TEST(IssueGetField, JsonDocumentKeepsItsKeyOrderAndTheRawValue) {
  Env s;
  serve_fields(s.yt, "/api/issues/A-1");
  auto r = s.issue({"get-field", "A-1", "Assignee", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Compared as raw text, so the key order is pinned: field, value, type, raw. Inside raw, the
  // server's own order ($type, login, fullName) is kept.
  EXPECT_EQ(r.out,
            "{\n"
            "  \"field\": \"Assignee\",\n"
            "  \"value\": \"Jane Doe\",\n"
            "  \"type\": \"User\",\n"
            "  \"raw\": {\n"
            "    \"$type\": \"User\",\n"
            "    \"login\": \"jd\",\n"
            "    \"fullName\": \"Jane Doe\"\n"
            "  }\n"
            "}\n");

  // A null value gives null value, empty type and null raw. "Odd" has a numeric $type, so type is
  // empty and the value comes from presentation. The duplicate Priority again resolves to the
  // first entry.
  struct Case {
    std::string field;
    Json document;
  } cases[] = {
      {"Due date", {{"field", "Due date"}, {"value", nullptr}, {"type", ""}, {"raw", nullptr}}},
      {"Odd", {{"field", "Odd"}, {"value", "odd"}, {"type", ""}, {"raw", {{"$type", 5}, {"presentation", "odd"}}}}},
      {"Priority",
       {{"field", "Priority"}, {"value", "Major"}, {"type", "EnumBundleElement"},
        {"raw", {{"$type", "EnumBundleElement"}, {"name", "Major"}}}}},
  };
  for (const auto& c : cases) {
    r = s.issue({"get-field", "A-1", c.field, "--json"});
    ASSERT_EQ(r.exit_code, 0) << c.field << r.err;
    // Here the output is compared as a parsed document rather than as text.
    EXPECT_EQ(Json::parse(r.out), c.document) << c.field;
  }
}

TEST(IssueGetField, Failures) {
  Env s;
  serve_fields(s.yt, "/api/issues/A-1");
  // Names compare exactly: no trimming, no case folding.
  for (const std::string name : {"priority", "Priority ", ""}) {
    auto r = s.issue({"get-field", "A-1", name});
    // Runtime failures exit with 1, while parser usage errors exit with 2 (see the grammar tests).
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: custom field '" + name + "' not found on A-1\n");
  }

  // Only this issue's path answers 404; A-1 keeps its served fields.
  s.yt.on("GET", "/api/issues/B-2", Response::error(404, "Not Found", "no issue"));
  auto r = s.issue({"get-field", "B-2", "Priority"});
  EXPECT_EQ(r.exit_code, 1);
  // The report wraps the HTTP error in a "fetch custom fields" context. The cause quotes the full
  // URL, query included, and the response body.
  EXPECT_EQ(r.err, "Error: fetch custom fields\n\nCaused by:\n    HTTP 404 Not Found from " +
                       s.url("/api/issues/B-2" + kFieldRead) +
                       ": {\"error\":\"Not Found\",\"error_description\":\"no issue\"}\n");

  // A value of many small values, kept as its text, is refused as a decode
  // error once looked into, rather than built at many times its size.
  s.yt.on_json("GET", "/api/issues/C-3", {{"customFields", Json::array({field("Wide", Json(200'000, Json::object()))})}});
  // The same limit is hit whether the value is printed plainly or as --json.
  for (const auto& flags : {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
    std::vector<std::string> args{"get-field", "C-3", "Wide"};
    args.insert(args.end(), flags.begin(), flags.end());
    r = s.issue(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // Only the prefix is pinned; the column in the message is left unchecked.
    EXPECT_TRUE(r.err.starts_with("Error: decode kept value: memory limit exceeded at line 1 column ")) << r.err;
  }
}

// ---------------------------------------------------------- single writes

struct WriteCase {
  // Label used in failure messages. args are what follows `issue`, and request is the single trail
  // entry the write must produce.
  std::string name;
  std::vector<std::string> args;  // after `issue`
  std::string request;            // "POST target body"
  // confirmation and dry_line are the lines printed without --json, for a real run and for
  // --dry-run respectively.
  std::string confirmation;
  std::string dry_line;
  Json envelope;  // without dry_run and ok
};

std::vector<WriteCase> write_cases() {
  // The id has a space and a slash, so the expected target in path carries the percent-encoded
  // form.
  const std::string id = "ABC 1/2";
  const std::string path = "POST /api/issues/ABC%201%2F2";
  // "Show" and "stopper" are separate arguments joined with one space into "Show stopper".
  // clear-field sends a null value. set-state always names the State field. set-estimation 90
  // becomes the PeriodValue presentation "90m" and uses the kPeriod query.
  return {
      {"set-field",
       {"set-field", id, "Priority", "Show", "stopper"},
       path + kNameValue +
           R"( {"customFields":[{"name":"Priority","$type":"SingleEnumIssueCustomField","value":{"name":"Show stopper"}}]})",
       "Priority updated for ABC 1/2 -> Show stopper.",
       "DRY-RUN: would set Priority on ABC 1/2 to Show stopper.",
       {{"issue", id}, {"action", "set-field"}, {"field", "Priority"}, {"value", "Show stopper"}}},
      // The joined words travel untrimmed.
      {"set-field untrimmed",
       {"set-field", id, " AI Agent", " x "},
       path + kNameValue +
           R"( {"customFields":[{"name":" AI Agent","$type":"SingleEnumIssueCustomField","value":{"name":" x "}}]})",
       " AI Agent updated for ABC 1/2 ->  x .",
       "DRY-RUN: would set  AI Agent on ABC 1/2 to  x .",
       {{"issue", id}, {"action", "set-field"}, {"field", " AI Agent"}, {"value", " x "}}},
      {"clear-field",
       {"clear-field", id, "AI Agent"},
       path + kNameValue + R"( {"customFields":[{"name":"AI Agent","$type":"SingleEnumIssueCustomField","value":null}]})",
       "AI Agent cleared for ABC 1/2.",
       "DRY-RUN: would clear AI Agent on ABC 1/2.",
       {{"issue", id}, {"action", "clear-field"}, {"field", "AI Agent"}, {"value", nullptr}}},
      {"set-state",
       {"set-state", id, "In", "Progress"},
       path + kNameValue +
           R"( {"customFields":[{"name":"State","$type":"StateIssueCustomField","value":{"name":"In Progress"}}]})",
       "State updated for ABC 1/2 -> In Progress.",
       "DRY-RUN: would set state of ABC 1/2 to In Progress.",
       {{"issue", id}, {"action", "set-state"}, {"state", "In Progress"}}},
      {"set-estimation",
       {"set-estimation", id, "90"},
       path + kPeriod +
           R"( {"customFields":[{"name":"Estimation","$type":"PeriodIssueCustomField","value":{"presentation":"90m","$type":"PeriodValue"}}]})",
       "Estimation updated for ABC 1/2 -> 90 minutes.",
       "DRY-RUN: would set estimation of ABC 1/2 to 90 minutes.",
       {{"issue", id}, {"action", "set-estimation"}, {"minutes", 90}}},
  };
}

std::vector<std::string> with_json(std::vector<std::string> args) {
  // --json is a subcommand option, so it goes after the subcommand's arguments rather than among
  // the global flags.
  args.push_back("--json");
  return args;
}

Json finished(Json envelope, bool dry_run) {
  // Each JSON envelope ends with dry_run and ok; the case tables omit both and add them here.
  envelope["dry_run"] = dry_run;
  envelope["ok"] = true;
  return envelope;
}

TEST(IssueFieldWrites, SendOneWriteAndConfirm) {
  for (const auto& c : write_cases()) {
    // A fresh Env per case keeps every trail down to this case's own requests.
    Env s;
    auto r = s.issue(c.args);
    EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
    EXPECT_EQ(r.out, c.confirmation + "\n") << c.name;
    EXPECT_EQ(s.trail(), std::vector<std::string>{c.request}) << c.name;

    s.yt.clear_requests();
    r = s.issue(with_json(c.args));
    EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
    EXPECT_EQ(Json::parse(r.out), finished(c.envelope, false)) << c.name;
    // The JSON document ends with a newline.
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(s.trail(), std::vector<std::string>{c.request}) << c.name;

    // Quiet keeps the write and the envelope, drops the line.
    s.yt.clear_requests();
    // -q is a global flag, so it is passed before `issue`.
    r = s.issue(c.args, {"-q"});
    EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(s.trail(), std::vector<std::string>{c.request}) << c.name;
    // With --json, -q still prints the envelope.
    r = s.issue(with_json(c.args), {"-q"});
    EXPECT_EQ(Json::parse(r.out), finished(c.envelope, false)) << c.name;
  }
}

TEST(IssueFieldWrites, DryRunsSendNothing) {
  for (const auto& c : write_cases()) {
    Env s;
    // --dry-run prints the preview line instead of the confirmation.
    auto r = s.issue(c.args, {"--dry-run"});
    EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
    EXPECT_EQ(r.out, c.dry_line + "\n") << c.name;

    r = s.issue(with_json(c.args), {"--dry-run"});
    EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
    EXPECT_EQ(Json::parse(r.out), finished(c.envelope, true)) << c.name;

    r = s.issue(c.args, {"--dry-run", "-q"});
    EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    // The Env is never cleared in this loop, so an empty request list shows that none of the three
    // dry runs sent anything.
    EXPECT_TRUE(s.yt.requests().empty()) << c.name;
  }
}

TEST(IssueFieldWrites, RefusedWritesCarryTheirContext) {
  struct Case {
    std::vector<std::string> args;
    std::string context;
    std::string target;
  } cases[] = {
      {{"set-field", "A-1", "Priority", "Major"}, "set Priority on A-1", "/api/issues/A-1" + kNameValue},
      {{"clear-field", "A-1", "Priority"}, "clear Priority on A-1", "/api/issues/A-1" + kNameValue},
      {{"set-state", "A-1", "Done"}, "update state", "/api/issues/A-1" + kNameValue},
      {{"set-estimation", "A-1", "5"}, "update estimation", "/api/issues/A-1" + kPeriod},
  };
  for (const auto& c : cases) {
    Env s;
    // A 403 on the issue path overrides the default {} answer for every write in this test.
    s.yt.on("POST", "/api/issues/A-1", Response::error(403, "Forbidden", "read only"));
    auto r = s.issue(with_json(c.args));
    EXPECT_EQ(r.exit_code, 1) << c.context;
    EXPECT_EQ(r.out, "") << c.context;
    EXPECT_EQ(r.err, "Error: " + c.context + "\n\nCaused by:\n    HTTP 403 Forbidden from " + s.url(c.target) +
                         ": {\"error\":\"Forbidden\",\"error_description\":\"read only\"}\n");
    EXPECT_EQ(s.yt.requests().size(), 1u) << c.context;  // a 403 is not retried with another type
  }
}

// Every case is run with --dry-run, so these checks are shown to happen before any preview.
TEST(IssueFieldWrites, RejectedInputSendsNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"set-field", "A-1", " ", " "}, "value is required"},  // the value is named first
      {{"set-field", "A-1", "Priority", " ", "\t"}, "value is required"},
      {{"set-field", "A-1", " ", "Major"}, "field name is required"},
      {{"clear-field", "A-1", "  "}, "field name is required"},
      {{"set-state", "A-1", " "}, "state value is required"},
      {{"set-estimation", "A-1", "0"}, "minutes must be a positive integer"},
      {{"schedule", "A-1"}, "pass at least one of --start-date / --due-date"},
  };
  // All seven cases exit 1 with nothing on stdout and nothing sent.
  for (const auto& c : cases) {
    Env s;
    auto r = s.issue(c.args, {"--dry-run"});
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    EXPECT_TRUE(s.yt.requests().empty());
  }
}

TEST(IssueFieldWrites, TheClientComesFirstExceptForMinutesAndDates) {
  // Empty token, so the client cannot be built.
  Env s("");
  const std::string missing = "Error: url and token must be set; run 'vorn auth login --base-url <url>'\n";
  // These argument lists are otherwise invalid (blank names and values), yet the missing-client
  // error is reported first, even under --dry-run.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"get-field", "A-1", "Priority"},
           {"set-field", "A-1", " ", " "},
           {"clear-field", "A-1", " "},
           {"set-state", "A-1", " "},
           {"set-estimation", "A-1", "5"},
           {"schedule", "A-1", "--start-date", "2024-01-02"},
           {"daily-sync", "A-1"},
       }) {
    auto r = s.issue(args, {"--dry-run"});
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.err, missing) << args[0];
    EXPECT_EQ(r.out, "");
  }
  // Zero minutes and a schedule with no dates are refused before the client check, since the
  // missing token is not mentioned.
  auto r = s.issue({"set-estimation", "A-1", "0"});
  EXPECT_EQ(r.err, "Error: minutes must be a positive integer\n");
  r = s.issue({"schedule", "A-1"});
  EXPECT_EQ(r.err, "Error: pass at least one of --start-date / --due-date\n");
  EXPECT_TRUE(s.yt.requests().empty());
}

TEST(IssueFieldWrites, A400IsRetriedOnceWithTheProjectsType) {
  Env s;
  // A single project, PROJ (id 0-1), whose custom field listing gives State the $type
  // StateMachineProjectCustomField.
  s.yt.on_list("GET", "/api/admin/projects", {Json{{"id", "0-1"}, {"shortName", "PROJ"}}});
  s.yt.on_json("GET", "/api/admin/projects/0-1/customFields",
               Json::array({Json{{"$type", "StateMachineProjectCustomField"}, {"field", {{"name", "State"}}}}}));
  // The first POST gets a 400 and the second gets {}, so the retry is what succeeds.
  s.yt.on_sequence("POST", "/api/issues/PROJ-7",
                   {Response::error(400, "bad", "incompatible type"), Response::json(Json::object())});
  auto r = s.issue({"set-state", "PROJ-7", "Done"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "State updated for PROJ-7 -> Done.\n");
  const std::string post = "POST /api/issues/PROJ-7" + kNameValue;
  // Order: the first POST with StateIssueCustomField, then the paged project listing ($top=100,
  // $skip=0), then that project's customFields, then one retry. In the retry,
  // StateMachineProjectCustomField has become StateMachineIssueCustomField.
  EXPECT_EQ(s.trail(),
            (std::vector<std::string>{
                post + R"( {"customFields":[{"name":"State","$type":"StateIssueCustomField","value":{"name":"Done"}}]})",
                "GET /api/admin/projects?fields=id,shortName,name,description,archived,"
                "leader(id,login,fullName,email,banned)&$top=100&$skip=0",
                "GET /api/admin/projects/0-1/customFields?fields=$type,field(name)",
                post +
                    R"( {"customFields":[{"name":"State","$type":"StateMachineIssueCustomField","value":{"name":"Done"}}]})"}));
}

// ----------------------------------------------------------------- schedule

TEST(IssueSchedule, WritesStartThenDueAndNamesThePairs) {
  Env s;
  // The due date is given first on the command line, yet Start date is written first.
  auto r = s.issue({"schedule", "X", "--due-date", "2024-01-09", "--start-date", "2024-01-02"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Scheduled X (Start date=2024-01-02, Due date=2024-01-09).\n");
  const std::string post = "POST /api/issues/X" + kDate;
  EXPECT_EQ(s.trail(),
            (std::vector<std::string>{
                post + R"( {"customFields":[{"name":"Start date","$type":"DateIssueCustomField","value":1704153600000}]})",
                post + R"( {"customFields":[{"name":"Due date","$type":"DateIssueCustomField","value":1704758400000}]})"}));

  s.yt.clear_requests();
  // --due-field renames the written field. 1969-12-31 is one day before the epoch, giving
  // -86400000.
  r = s.issue({"schedule", "X", "--due-date", "1969-12-31", "--due-field", "Deadline", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Compared as text, so the envelope key order and the "fields" list shape are pinned. Only the
  // requested field is listed.
  EXPECT_EQ(r.out,
            "{\n  \"issue\": \"X\",\n  \"action\": \"schedule\",\n  \"fields\": [\n    {\n"
            "      \"field\": \"Deadline\",\n      \"date\": \"1969-12-31\"\n    }\n  ],\n"
            "  \"dry_run\": false,\n  \"ok\": true\n}\n");
  EXPECT_EQ(s.trail(), (std::vector<std::string>{
                           post + R"( {"customFields":[{"name":"Deadline","$type":"DateIssueCustomField","value":-86400000}]})"}));

  s.yt.clear_requests();
  // Quiet mode prints nothing, and a single date means a single POST.
  r = s.issue({"schedule", "X", "--start-date", "2024-01-02"}, {"-q"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(s.yt.requests().size(), 1u);
}

TEST(IssueSchedule, DryRunPreviewsUncheckedDates) {
  Env s;
  // A dry run does not parse the date, so "tomorrow" is echoed as given.
  auto r = s.issue({"schedule", "X", "--start-date", "tomorrow"}, {"--dry-run"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "DRY-RUN: would set Start date=tomorrow on X.\n");

  r = s.issue({"schedule", "X", "--start-date", "tomorrow", "--due-date", "2024-01-09", "--json"}, {"--dry-run"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The fields list keeps the start-then-due order with the raw date text.
  EXPECT_EQ(Json::parse(r.out), (Json{{"issue", "X"},
                                      {"action", "schedule"},
                                      {"fields", Json::array({{{"field", "Start date"}, {"date", "tomorrow"}},
                                                              {{"field", "Due date"}, {"date", "2024-01-09"}}})},
                                      {"dry_run", true},
                                      {"ok", true}}));
  EXPECT_TRUE(s.yt.requests().empty());
}

TEST(IssueSchedule, AFailingDateStopsTheRunAfterWhatWasWritten) {
  Env s;
  // A date that does not parse is refused before anything is sent for it.
  auto r = s.issue({"schedule", "X", "--start-date", "2024-01-02", "--due-date", "2024-02-30", "--json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: set Due date on X\n\nCaused by:\n    expected YYYY-MM-DD, got `2024-02-30`\n");
  ASSERT_EQ(s.yt.requests().size(), 1u);
  // The single request recorded is the Start date write.
  EXPECT_NE(s.yt.requests()[0].body.find("\"Start date\""), std::string::npos);

  s.yt.clear_requests();
  // Every POST to X now gets a 403, so the first write fails and the due date is never attempted.
  s.yt.on("POST", "/api/issues/X", Response::error(403, "Forbidden"));
  r = s.issue({"schedule", "X", "--start-date", "2024-01-02", "--due-date", "2024-01-09"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: set Start date on X\n\nCaused by:\n    HTTP 403 Forbidden from ")) << r.err;
  EXPECT_EQ(s.yt.requests().size(), 1u);
}

// --------------------------------------------------------------- daily-sync

TEST(IssueDailySync, RunsTheStepsInOrderAndListsThem) {
  Env s;
  // Steps run in the fixed order work item, comment, state, whatever order the options are given
  // in. The work item text falls back to the comment, "done".
  auto r = s.issue({"daily-sync", "A-1", "--minutes", "30", "--comment", "done", "--state", "Fixed"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Daily sync completed for A-1.\n- logged 30 minutes\n- added comment\n- set state to Fixed\n");
  EXPECT_EQ(s.trail(),
            (std::vector<std::string>{
                "POST /api/issues/A-1" + kWorkItems + R"( {"duration":{"presentation":"30m"},"text":"done"})",
                R"(POST /api/issues/A-1/comments?fields=id,text {"text":"done"})",
                "POST /api/issues/A-1" + kNameValue +
                    R"( {"customFields":[{"name":"State","$type":"StateIssueCustomField","value":{"name":"Fixed"}}]})"}));

  s.yt.clear_requests();
  // With only --state there is one request, and -q hides the summary.
  r = s.issue({"daily-sync", "A-1", "--state", "In Review"}, {"-q"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(s.yt.requests().size(), 1u);
}

TEST(IssueDailySync, TheWorkTextFallsBackToTheComment) {
  struct Case {
    std::vector<std::string> options;
    std::string work_text;
    std::vector<std::string> steps;
  } cases[] = {
      {{"--minutes", "15", "--comment", "note", "--work", ""}, "note", {"logged 15 minutes", "added comment"}},
      {{"--minutes", "15", "--comment", "note", "--work", "coding"}, "coding", {"logged 15 minutes", "added comment"}},
      {{"--minutes", "45", "--work", "review"}, "review", {"logged 45 minutes"}},
  };
  // A fresh Env per case. The steps list drives both the expected summary and the expected request
  // count.
  for (const auto& c : cases) {
    Env s;
    std::vector<std::string> args = {"daily-sync", "A-1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = s.issue(args);
    ASSERT_EQ(r.exit_code, 0) << c.work_text << r.err;
    std::string out = "Daily sync completed for A-1.\n";
    for (const auto& step : c.steps) out += "- " + step + "\n";
    EXPECT_EQ(r.out, out);
    // Filtered by method and path, so the query on the work item target does not matter.
    const auto items = s.yt.requests_to("POST", "/api/issues/A-1/timeTracking/workItems");
    ASSERT_EQ(items.size(), 1u) << c.work_text;
    // An empty --work falls back to the comment, a non-empty --work wins over it, and without a
    // comment --work alone is used.
    EXPECT_EQ(Json::parse(items[0].body)["text"], c.work_text);
    EXPECT_EQ(s.yt.requests().size(), c.steps.size());
  }
}

TEST(IssueDailySync, APartialSyncListsWhatWasDoneAndFails) {
  Env s;
  // Only the exact issue path fails, the state write. The work item and comment paths still get
  // the default {}.
  s.yt.on("POST", "/api/issues/A-1", Response::error(403, "Forbidden", "no state"));
  const std::vector<std::string> args = {"daily-sync", "A-1", "--minutes", "30", "--comment", "done", "--state", "Fixed"};
  // Unlike set-state, daily-sync reports the HTTP error without a context line.
  const std::string error = "Error: HTTP 403 Forbidden from " + s.url("/api/issues/A-1" + kNameValue) +
                            ": {\"error\":\"Forbidden\",\"error_description\":\"no state\"}\n";
  auto r = s.issue(args);
  EXPECT_EQ(r.exit_code, 1);
  // The steps that succeeded are listed on stdout under a "Partial sync" heading, while the error
  // goes to stderr.
  EXPECT_EQ(r.out, "Partial sync for A-1:\n- logged 30 minutes\n- added comment\n");
  EXPECT_EQ(r.err, error);
  EXPECT_EQ(s.yt.requests().size(), 3u);

  s.yt.clear_requests();
  // -q drops the partial listing but keeps the error.
  r = s.issue(args, {"-q"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, error);

  // A failing first step: no heading, later steps not tried.
  s.yt.clear_requests();
  // Now the first step fails. No step succeeded, so no heading is printed, and the comment and
  // state steps are never sent.
  s.yt.on("POST", "/api/issues/A-1/timeTracking/workItems", Response::error(500, "Oops"));
  r = s.issue(args);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: HTTP 500 Internal Server Error from " + s.url("/api/issues/A-1" + kWorkItems)))
      << r.err;
  EXPECT_EQ(s.yt.requests().size(), 1u);
}

// Each case fails with exit 1 before any request is made.
TEST(IssueDailySync, ChecksComeBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> options;
    std::string error;
  } cases[] = {
      {{}, "nothing to do: provide --minutes, --comment, or --state"},
      {{"--minutes", "0", "--work", "x"}, "nothing to do: provide --minutes, --comment, or --state"},
      {{"--minutes", "15", "--state", "Fixed"}, "work log requires --work or --comment when --minutes is set"},
  };
  for (const auto& c : cases) {
    Env s;
    std::vector<std::string> args = {"daily-sync", "A-1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = s.issue(args);
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    EXPECT_TRUE(s.yt.requests().empty());
  }
}

TEST(IssueDailySync, DryRunPreviewsWithoutChecks) {
  struct Case {
    std::vector<std::string> options;
    std::string out;
  } cases[] = {
      {{"--minutes", "0"}, "DRY-RUN: would run daily sync for A-1:\n"},
      {{"--minutes", "30", "--comment", "done", "--state", "Fixed"},
       "DRY-RUN: would run daily sync for A-1:\n- log 30 minutes (done)\n- add comment: done\n- set state to Fixed\n"},
      {{"--minutes", "15", "--comment", "note", "--work", "coding"},
       "DRY-RUN: would run daily sync for A-1:\n- log 15 minutes (coding)\n- add comment: note\n"},
      {{"--minutes", "15"}, "DRY-RUN: would run daily sync for A-1:\n- log 15 minutes ()\n"},
  };
  // The dry run skips the daily-sync checks: --minutes 0 prints only the heading, and minutes with
  // no text show "()". Each logged step shows its work text, which falls back to the comment.
  for (const auto& c : cases) {
    Env s;
    std::vector<std::string> args = {"daily-sync", "A-1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = s.issue(args, {"--dry-run"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    r = s.issue(args, {"--dry-run", "-q"});
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(s.yt.requests().empty());
  }
}

}  // namespace
