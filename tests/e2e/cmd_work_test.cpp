// `vorn work` as the real binary against the fake YouTrack: the minutes
// grammar, the requests and envelopes of add, list and delete, the y/N
// question, and the daily check with its day window.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_env.hpp"
#include "fake_youtrack.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::Json;
using vorn::testing::ProcessResult;
using vorn::testing::Response;
using vorn::testing::sent;

// Route pattern whose asterisk stands for the issue segment, so the one POST handler registered in
// Env answers an add to any issue, and tests can later replace the GET for all issues at once.
constexpr const char* kItems = "/api/issues/*/timeTracking/workItems";
// The exact method and target that sent() reports for an add to ABC-12, including the fields the
// binary asks to get back.
constexpr const char* kAddTarget =
    "POST /api/issues/ABC-12/timeTracking/workItems?fields=date,duration(minutes),author(login),text";
// The search that check sends first: issues for the current user, one page of 100 from skip 0.
constexpr const char* kSearch = "GET /api/issues?fields=idReadable,summary,updated&query=for:me&$top=100&$skip=0";
constexpr std::int64_t kMay1 = 1714521600000;  // 2024-05-01T00:00:00Z
// One day in milliseconds (24 × 3600 × 1000); check's window is the half-open range [start, start
// + kDay).
constexpr std::int64_t kDay = 86400000;

// Each test builds its own Env: a fresh fake server, a config file pointing the binary at it, and
// default success answers for add and delete, so a test only overrides the route it probes.
struct Env : vorn::testing::CliEnv {
  vorn::testing::FakeYouTrack yt;

  Env() : CliEnv(VORN_BINARY) {
    yt.require_token("tok");
    // The token written into the config is the one require_token expects, so requests from the
    // binary are accepted by the fake.
    configure("work", "url: " + yt.base_url() + "\ntoken: tok\n");
    yt.on("POST", kItems, Response::json(Json::object()));
    yt.on("DELETE", "/api/issues/*/timeTracking/workItems/*", Response::text(""));
  }
  // Prepends the `work` subcommand so tests pass only its own arguments; input is fed to the
  // child's stdin and answers the y/N question.
  ProcessResult work(std::vector<std::string> args, std::string input = {}) const {
    args.insert(args.begin(), "work");
    return run(std::move(args), std::move(input));
  }
};

// ---------------------------------------------------------------- grammar

TEST(WorkGrammar, MinutesArePlainDecimalDigitsInRange) {
  // Exit code 2 is the usage-error code throughout; "-1" never reaches the minutes grammar.
  Env env;
  EXPECT_EQ(env.work({"add", "ABC-12", "-1", "review"}).exit_code, 2);  // read as an option
  // Rejected forms: leading zeros, a sign, hex, surrounding spaces, a fraction, letters, empty,
  // and 4294967296, one past 4294967295 (2^32 − 1), which is the largest value accepted below.
  for (const char* bad : {"010", "00", "+5", "0x10", " 7", "7 ", "1.5", "abc", "", "4294967296",
                          "99999999999999999999"}) {
    auto r = env.work({"add", "ABC-12", bad, "review"});
    EXPECT_EQ(r.exit_code, 2) << "'" << bad << "' " << r.err;
    EXPECT_TRUE(r.err.starts_with("error: invalid value '" + std::string(bad) + "' for '<MINUTES>'")) << r.err;
  }
  // The upper bound parses and posts; it is the one request counted at the end.
  EXPECT_EQ(env.work({"add", "ABC-12", "4294967295", "review"}).exit_code, 0);
  // Zero passes parsing but is refused afterwards with exit 1 and no request, so the count stays
  // at one.
  EXPECT_EQ(env.work({"add", "ABC-12", "0", "review"}).exit_code, 1);  // the grammar lets 0 through
  EXPECT_EQ(env.yt.requests().size(), 1u);
}

TEST(WorkGrammar, UsageErrors) {
  Env env;
  // Each case is a usage error: a missing argument, `--json` placed before the subcommand, an
  // unknown subcommand, `--date` with no value, or a repeated flag.
  for (std::vector<std::string> args : {std::vector<std::string>{"add", "ABC-12", "30"},
                                        {"delete", "ABC-12"},
                                        {"--json", "list", "ABC-12"},
                                        {"help"},
                                        {"check", "--date"},
                                        {"list", "A-1", "--json", "--json"}}) {
    auto r = env.work(args);
    EXPECT_EQ(r.exit_code, 2) << args[0] << " " << r.err;
    // Usage errors write nothing to stdout.
    EXPECT_EQ(r.out, "");
  }
  // With no subcommand the command's help goes to stderr and the exit is still 2.
  auto bare = env.work({});
  EXPECT_EQ(bare.exit_code, 2);
  EXPECT_TRUE(bare.err.starts_with("Manage work items\n")) << bare.err;
  // No usage error reaches the network.
  EXPECT_TRUE(env.yt.requests().empty());
}

// ---------------------------------------------------------------- add

TEST(WorkAdd, PostsOnceAndReportsAsTheFlagsSay) {
  // The --json result, compared as the exact text of dump(2) plus a newline; only dry_run differs
  // between a real add and a dry run.
  const Json envelope = {{"issue", "ABC-12"}, {"action", "work-add"}, {"minutes", 45},
                         {"description", "code review"}, {"dry_run", false}, {"ok", true}};
  Json dry = envelope;
  dry["dry_run"] = true;
  // Each row pairs flags with the expected stdout and whether the POST goes out: -q silences the
  // text line but not --json, and --dry-run never sends.
  const struct {
    std::vector<std::string> flags;
    std::string out;
    bool sends;
  } rows[] = {
      {{}, "Work item added successfully.\n", true},
      {{"-q"}, "", true},
      {{"--json"}, envelope.dump(2) + "\n", true},
      {{"--json", "-q"}, envelope.dump(2) + "\n", true},
      {{"--dry-run"}, "DRY-RUN: would log 45 minutes to ABC-12 (code review).\n", false},
      {{"--dry-run", "--json"}, dry.dump(2) + "\n", false},
      {{"--dry-run", "-q"}, "", false},
  };
  for (const auto& row : rows) {
    // A fresh Env per row, so the requests of one row never count in another.
    Env env;
    // The words "code" and "review" are joined with a single space into the description "code
    // review".
    std::vector<std::string> args = {"add", "ABC-12", "45", "code", "review"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    auto r = env.work(args);
    // The label glues up to two flags together, for example "--json-q", only to name the row in
    // failure messages.
    const std::string label = row.flags.empty() ? "(none)" : row.flags[0] + (row.flags.size() > 1 ? row.flags[1] : "");
    ASSERT_EQ(r.exit_code, 0) << label << r.err;
    EXPECT_EQ(r.out, row.out) << label;
    EXPECT_EQ(sent(env.yt), row.sends ? std::vector<std::string>{kAddTarget} : std::vector<std::string>{}) << label;
    if (row.sends) {
      // The duration goes out as a presentation string, the minutes followed by "m" (45 → "45m"),
      // not as a number.
      EXPECT_EQ(env.yt.requests()[0].body, R"({"duration":{"presentation":"45m"},"text":"code review"})");
    }
  }
}

TEST(WorkAdd, DescriptionWordsAreJoinedUntrimmedAndIdsEncoded) {
  Env env;
  // The id "A B/1" becomes one path segment with the space as %20 and the slash as %2F; the words
  // "a  b", "" and "c" are joined with single spaces and not trimmed, giving "a  b  c".
  ASSERT_EQ(env.work({"add", "A B/1", "90", "a  b", "", "c"}).exit_code, 0);
  // The check applies to the joined text: two empty words join to " ", which is not empty.
  ASSERT_EQ(env.work({"add", "A-1", "5", "", ""}).exit_code, 0);  // one blank passes
  const auto r = env.yt.requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].path, "/api/issues/A%20B%2F1/timeTracking/workItems");
  EXPECT_EQ(r[0].body, R"({"duration":{"presentation":"90m"},"text":"a  b  c"})");
  EXPECT_EQ(r[1].body, R"({"duration":{"presentation":"5m"},"text":" "})");
}

TEST(WorkAdd, RefusalsComeBeforeAnyRequestEvenInADryRun) {
  Env env;
  // The last row has both zero minutes and an empty description yet reports the description, so
  // the description is checked before the minutes; --json does not turn a refusal into an
  // envelope.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"add", "ABC-12", "0", "review"}, "Error: minutes must be a positive integer\n"},
      {{"add", "ABC-12", "0", "review", "--dry-run"}, "Error: minutes must be a positive integer\n"},
      {{"add", "ABC-12", "30", ""}, "Error: description is required\n"},
      {{"add", "ABC-12", "0", "", "--json"}, "Error: description is required\n"},
  };
  for (const auto& row : rows) {
    auto r = env.work(row.args);
    // args[2] is the minutes argument, used only as the failure label.
    EXPECT_EQ(r.exit_code, 1) << row.args[2];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
  }
  // None of the refusals, including those under --dry-run, sent a request.
  EXPECT_TRUE(env.yt.requests().empty());

  // A 400 from the server maps to exit 1, with "add work item" as the context line of the error.
  env.yt.on("POST", kItems, Response::error(400, "bad", "no such issue"));
  auto failed = env.work({"add", "ABC-12", "5", "x"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_TRUE(failed.err.starts_with("Error: add work item\n")) << failed.err;
  EXPECT_EQ(env.yt.requests().size(), 1u);  // never repeated
}

// ---------------------------------------------------------------- list

TEST(WorkList, TableJsonAndEmpty) {
  Env env;
  // Three items: a complete one; one with date 0, an empty presentation, an empty fullName and
  // null text; one with zero minutes, no presentation and an empty author.
  env.yt.on_list("GET", kItems,
                 {{{"id", "8-1"}, {"date", 1709649000000}, {"duration", {{"minutes", 90}, {"presentation", "1h 30m"}}},
                   {"author", {{"login", "ann"}, {"fullName", "Ann Lee"}}}, {"text", "Review"}},
                  {{"id", "8-2"}, {"date", 0}, {"duration", {{"minutes", 480}, {"presentation", ""}}},
                   {"author", {{"login", "bob"}, {"fullName", ""}}}, {"text", nullptr}},
                  {{"id", "8-3"}, {"date", 1709649000000}, {"duration", {{"minutes", 0}}}, {"author", Json::object()},
                   {"text", "x"}}});
  auto r = env.work({"list", "ABC-12"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // As the expected table shows: date 0 prints "unknown-date"; an empty presentation is rebuilt
  // from the minutes (480 → 8h → "1d 2h", so a day here counts six hours); an empty fullName falls
  // back to the login; an empty author prints "unknown"; null text and zero minutes leave empty
  // cells.
  EXPECT_EQ(r.out,
            "+-----+------------------+----------+---------+--------+\n"
            "| ID  | DATE             | DURATION | AUTHOR  | TEXT   |\n"
            "+======================================================+\n"
            "| 8-1 | 2024-03-05 14:30 | 1h 30m   | Ann Lee | Review |\n"
            "|-----+------------------+----------+---------+--------|\n"
            "| 8-2 | unknown-date     | 1d 2h    | bob     |        |\n"
            "|-----+------------------+----------+---------+--------|\n"
            "| 8-3 | 2024-03-05 14:30 |          | unknown | x      |\n"
            "+-----+------------------+----------+---------+--------+\n");
  // A single page request, since fewer than 100 items came back; the fields ask for both the
  // minutes and the presentation.
  EXPECT_EQ(sent(env.yt), std::vector<std::string>{
                              "GET /api/issues/ABC-12/timeTracking/workItems?fields=id,date,duration(minutes,"
                              "presentation),author(login,fullName),text&$top=100&$skip=0"});

  // Flags may follow the id, and -q does not suppress the JSON.
  auto json = env.work({"list", "--json", "ABC-12", "-q"});
  ASSERT_EQ(json.exit_code, 0);
  const Json parsed = Json::parse(json.out);
  ASSERT_EQ(parsed.size(), 3u);
  // Compact dump of the second element: null text comes out as "", while the other fields pass
  // through as received.
  EXPECT_EQ(parsed[1].dump(), R"({"id":"8-2","date":0,"duration":{"minutes":480,"presentation":""},)"
                              R"("author":{"login":"bob","fullName":""},"text":""})");
  // The JSON array is pretty-printed with two-space indents.
  EXPECT_EQ(json.out.substr(0, 6), "[\n  {\n");

  // An empty list prints a sentence in text mode and "[]" in JSON mode.
  env.yt.on_list("GET", kItems, {});
  EXPECT_EQ(env.work({"list", "ABC-12"}).out, "No work items on ABC-12.\n");
  EXPECT_EQ(env.work({"list", "ABC-12", "--json"}).out, "[]\n");

  // An object where an array is expected fails the parse: exit 1, nothing on stdout, and the
  // context "list work items".
  env.yt.on("GET", kItems, Response::text("{}"));
  auto bad = env.work({"list", "ABC-12"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(bad.err.starts_with("Error: list work items\n")) << bad.err;
}

// An id that would not name the issue never reaches a path, and a work item
// whose minutes overflow in seconds shows an empty cell, not a wrapped one.
TEST(WorkList, IdsThatNameNoIssueAndDurationsThatDoNotFit) {
  Env env;
  // Each refusal prints the context line, a blank line, then the cause indented four spaces under
  // "Caused by:".
  const std::pair<std::string, std::string> ids[] = {
      {"..", "invalid identifier '..'"}, {".", "invalid identifier '.'"}, {"", "identifier cannot be empty"}};
  for (const auto& [id, cause] : ids) {
    auto r = env.work({"list", id});
    EXPECT_EQ(r.exit_code, 1) << id;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: list work items\n\nCaused by:\n    " + cause + "\n");
  }
  // None of these ids produced a request.
  EXPECT_TRUE(env.yt.requests().empty());

  // 9-1 holds the int64 maximum, 9-2 the largest minutes that still render, 9-3 one more, and 9-4
  // a negative count. 9-2 × 60 = 18446744073709551600 seconds, just under 2^64 − 1 =
  // 18446744073709551615, while 9-3 × 60 = 18446744073709551660 is over it.
  env.yt.on_list("GET", kItems,
                 {{{"id", "9-1"}, {"date", 0}, {"duration", {{"minutes", 9223372036854775807LL}}}, {"author", Json::object()}, {"text", "max"}},
                  {{"id", "9-2"}, {"date", 0}, {"duration", {{"minutes", 307445734561825860LL}}}, {"author", Json::object()}, {"text", "fits"}},
                  {{"id", "9-3"}, {"date", 0}, {"duration", {{"minutes", 307445734561825861LL}}}, {"author", Json::object()}, {"text", "over"}},
                  {{"id", "9-4"}, {"date", 0}, {"duration", {{"minutes", -5}}}, {"author", Json::object()}, {"text", "neg"}}});
  auto r = env.work({"list", "ABC-12"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Trace for 9-2: 307445734561825860 min / 60 = 5124095576030431 h, which is 854015929338405
  // six-hour days remaining 1 h; columns widen to the widest cell.
  EXPECT_EQ(r.out,
            "+-----+--------------+---------------------+---------+------+\n"
            "| ID  | DATE         | DURATION            | AUTHOR  | TEXT |\n"
            "+===========================================================+\n"
            "| 9-1 | unknown-date |                     | unknown | max  |\n"
            "|-----+--------------+---------------------+---------+------|\n"
            "| 9-2 | unknown-date | 854015929338405d 1h | unknown | fits |\n"
            "|-----+--------------+---------------------+---------+------|\n"
            "| 9-3 | unknown-date |                     | unknown | over |\n"
            "|-----+--------------+---------------------+---------+------|\n"
            "| 9-4 | unknown-date |                     | unknown | neg  |\n"
            "+-----+--------------+---------------------+---------+------+\n");
}

// ---------------------------------------------------------------- delete

TEST(WorkDelete, OnlyYesProceeds) {
  const struct {
    std::string input;
    bool deletes;
  } rows[] = {{"  YES \n", true}, {"y\n", true}, {"yep\n", false}, {"\n", false}, {"", false}, {"no\n", false}};
  for (const auto& row : rows) {
    Env env;
    auto r = env.work({"delete", "ABC-12", "110-0"}, row.input);
    ASSERT_EQ(r.exit_code, 0) << row.input << r.err;
    // The question ends without a newline, so the result line follows it on the same line of
    // stdout.
    EXPECT_EQ(r.out, std::string("Delete work item 110-0 from ABC-12? [y/N] ") +
                         (row.deletes ? "Deleted work item 110-0 from ABC-12.\n" : "Aborted.\n"))
        << row.input;
    EXPECT_EQ(sent(env.yt), row.deletes ? std::vector<std::string>{"DELETE /api/issues/ABC-12/timeTracking/workItems/110-0"}
                                        : std::vector<std::string>{})
        << row.input;
  }
}

TEST(WorkDelete, EnvelopesDryRunQuietAndEncoding) {
  // ok is false only when the user aborted; dry_run and aborted are reported separately.
  auto envelope = [](bool dry, bool aborted) {
    return Json{{"issue", "ABC-12"}, {"action", "work-delete"}, {"work_id", "110-0"},
                {"dry_run", dry},    {"ok", !aborted},          {"aborted", aborted}}
               .dump(2) +
           "\n";
  };
  const std::string question = "Delete work item 110-0 from ABC-12? [y/N] ";
  const struct {
    std::vector<std::string> flags;
    std::string input;
    std::string out;
    bool deletes;
  } rows[] = {
      {{"--json"}, "n\n", question + envelope(false, true), false},
      {{"--json", "-q"}, "y\n", question + envelope(false, false), true},
      {{"-q"}, "y\n", question, true},
      {{"-y", "-q"}, "", "", true},
      {{"-y"}, "", "Deleted work item 110-0 from ABC-12.\n", true},
      {{"--dry-run"}, "", "DRY-RUN: would delete work item 110-0 from ABC-12.\n", false},
      {{"--dry-run", "--json"}, "", envelope(true, false), false},
      {{"--dry-run", "-q"}, "", "", false},
  };
  for (const auto& row : rows) {
    Env env;
    std::vector<std::string> args = {"delete", "ABC-12", "110-0"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    auto r = env.work(args, row.input);
    // Every row has at least one flag, so flags[0] exists to serve as the label.
    ASSERT_EQ(r.exit_code, 0) << row.flags[0] << r.err;
    EXPECT_EQ(r.out, row.out) << row.flags[0];
    EXPECT_EQ(env.yt.requests().size(), row.deletes ? 1u : 0u) << row.flags[0];
  }

  Env env;
  // -y may come before the positionals; the issue "A/1" and the work id "1 2" are each
  // percent-encoded into a single path segment.
  ASSERT_EQ(env.work({"delete", "-y", "A/1", "1 2"}).exit_code, 0);
  EXPECT_EQ(sent(env.yt), std::vector<std::string>{"DELETE /api/issues/A%2F1/timeTracking/workItems/1%202"});
  // A 404 on delete gives exit 1, with a context line that names the work item id.
  env.yt.on("DELETE", "/api/issues/*/timeTracking/workItems/*", Response::error(404, "gone"));
  auto failed = env.work({"delete", "-y", "A-1", "9-9"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_TRUE(failed.err.starts_with("Error: delete work item 9-9\n")) << failed.err;
}

// ---------------------------------------------------------------- check

Json issue(const std::string& id, const std::string& summary) { return {{"idReadable", id}, {"summary", summary}}; }
// Builds work items that carry only a date, the one field check asks for (fields=date).
std::vector<Json> dated(std::vector<std::int64_t> dates) {
  std::vector<Json> out;
  for (auto d : dates) out.push_back({{"date", d}});
  return out;
}

TEST(WorkCheck, DateWindowIsTheUtcDayHalfOpen) {
  Env env;
  // A 4 has no summary, so its line ends in ": "; lines follow the order of the search results.
  env.yt.on_list("GET", "/api/issues", {issue("A-1", "At start"), issue("A-2", "At end"), issue("A-3", "Just before end"),
                                        {{"idReadable", "A 4"}}, issue("A-5", "Before start")});
  // For 2024-05-01 the window is [kMay1, kMay1 + kDay): A-1 has an item at kMay1 and is clear;
  // A-2's only item sits at the excluded end; A-3 falls at kMay1 + kDay − 1 and is clear; A 4 has
  // no items; A-5's item is 1 ms before the start.
  env.yt.on_list("GET", "/api/issues/A-1/timeTracking/workItems", dated({kMay1 - kDay, kMay1}));
  env.yt.on_list("GET", "/api/issues/A-2/timeTracking/workItems", dated({kMay1 + kDay}));
  env.yt.on_list("GET", "/api/issues/A-3/timeTracking/workItems", dated({kMay1 + kDay - 1}));
  env.yt.on_list("GET", "/api/issues/A%204/timeTracking/workItems", {});
  env.yt.on_list("GET", "/api/issues/A-5/timeTracking/workItems", dated({kMay1 - 1}));

  auto r = env.work({"check", "--date", "2024-05-01"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "- A-2: At end\n- A 4: \n- A-5: Before start\n");
  const auto s = sent(env.yt);
  // One search plus five work-item lists; s[4] is the list for "A 4", with its space encoded.
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s[0], kSearch);
  EXPECT_EQ(s[4], "GET /api/issues/A%204/timeTracking/workItems?fields=date&$top=100&$skip=0");

  // The --date=value form is accepted, --dry-run changes nothing for a read, and -q does not
  // silence JSON, which is an array of "id: summary" strings.
  auto json = env.work({"check", "--date=2024-05-01", "--json", "-q", "--dry-run"});
  ASSERT_EQ(json.exit_code, 0);
  EXPECT_EQ(json.out, "[\n  \"A-2: At end\",\n  \"A 4: \",\n  \"A-5: Before start\"\n]\n");
}

TEST(WorkCheck, NothingMissingSaysSoWithTheLabel) {
  Env env;
  env.yt.on_list("GET", "/api/issues", {issue("A-1", "x")});
  // kMay1 + 5 lies inside the window, so nothing is missing.
  env.yt.on_list("GET", "/api/issues/A-1/timeTracking/workItems", dated({kMay1 + 5}));
  EXPECT_EQ(env.work({"check", "--date", "2024-05-01"}).out, "All issues have work logged for 2024-05-01.\n");
  EXPECT_EQ(env.work({"check", "--date", "2024-05-01", "--json"}).out, "[]\n");
  env.yt.on_list("GET", "/api/issues", {});
  // Without --date the label reads "today"; with no issues found, only the search request is sent.
  env.yt.clear_requests();
  EXPECT_EQ(env.work({"check"}).out, "All issues have work logged for today.\n");
  EXPECT_EQ(env.yt.requests().size(), 1u);
}

TEST(WorkCheck, BadDatesAreRefusedBeforeAnyRequest) {
  Env env;
  env.yt.on_list("GET", "/api/issues", {});
  const struct {
    std::string date;
    std::string reason;
  } rows[] = {
      {"2024-5-1", "invalid month: expected two digits"},
      {"2024/05/01", "expected `-` after the year"},
      {"2023-02-29", "invalid day: 29 does not exist in 2023-02"},
      {"2024-05-01 ", "unexpected trailing characters; the end of input was expected"},
      {"2024-13-01", "invalid month: 13 is not in 1..=12"},
      {"01.05.2024", "invalid year: expected four digits"},
      {"2024-05-", "invalid day: expected two digits"},
  };
  for (const auto& row : rows) {
    auto r = env.work({"check", "--date", row.date});
    EXPECT_EQ(r.exit_code, 1) << row.date;
    EXPECT_EQ(r.err, "Error: --date `" + row.date + "` not YYYY-MM-DD: " + row.reason + "\n");
  }
  // 2024 is a leap year, so February 29 is accepted; that valid run sends the only request, the
  // search.
  EXPECT_EQ(env.work({"check", "--date", "2024-02-29"}).exit_code, 0);
  EXPECT_EQ(sent(env.yt), std::vector<std::string>{kSearch});
}

// An issue whose work items cannot be read is neither clear nor missing
// time: the rows of the others still print, but the run does not pass.
TEST(WorkCheck, AnIssueThatCannotBeReadFailsTheCheck) {
  Env env;
  // A-1 is clear; A-2 answers 404; A-3 has no items and is missing; A-4's null date cannot be
  // read. The failures are counted and named in search order, and each one's cause appears later
  // on stderr.
  env.yt.on_list("GET", "/api/issues", {issue("A-1", "Clear"), issue("A-2", "Broken"), issue("A-3", "Missing"),
                                        issue("A-4", "Broken too")});
  env.yt.on_list("GET", "/api/issues/A-1/timeTracking/workItems", dated({kMay1}));
  env.yt.on("GET", "/api/issues/A-2/timeTracking/workItems", Response::error(404, "gone"));
  env.yt.on_list("GET", "/api/issues/A-3/timeTracking/workItems", {});
  env.yt.on("GET", "/api/issues/A-4/timeTracking/workItems", Response::text("[{\"date\": null}]"));

  auto r = env.work({"check", "--date", "2024-05-01"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "- A-3: Missing\n");
  EXPECT_TRUE(r.err.starts_with("Error: could not check the work items of 2 issues: A-2, A-4\n")) << r.err;
  EXPECT_NE(r.err.find("A-2: HTTP 404 Not Found from "), std::string::npos) << r.err;

  // With one unreadable issue and none missing, stdout is still "[]" but the exit is 1, and the
  // message uses the singular "issue".
  env.yt.on_list("GET", "/api/issues", {issue("A-1", "Clear"), issue("A-2", "Broken")});
  auto only = env.work({"check", "--date", "2024-05-01", "--json"});
  EXPECT_EQ(only.exit_code, 1);
  EXPECT_EQ(only.out, "[]\n");
  EXPECT_TRUE(only.err.starts_with("Error: could not check the work items of 1 issue: A-2\n")) << only.err;

  // When the search itself fails, no lines are printed and the context is "check work items".
  env.yt.on("GET", "/api/issues", Response::error(403, "denied"));
  auto search = env.work({"check", "--date", "2024-05-01"});
  EXPECT_EQ(search.exit_code, 1);
  EXPECT_EQ(search.out, "");
  EXPECT_TRUE(search.err.starts_with("Error: check work items\n")) << search.err;
}

// Without --date the window is the local day of the zone in TZ.
TEST(WorkCheck, TodayIsTheLocalDay) {
  // POSIX TZ strings invert the sign: "XYZ-14" is 14 hours ahead of UTC and "XYZ+11" is 11 hours
  // behind.
  for (const auto& [tz, offset_hours] : std::vector<std::pair<std::string, int>>{{"XYZ-14", 14}, {"XYZ+11", -11}, {"UTC0", 0}}) {
    Env env;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const std::int64_t offset = std::int64_t{offset_hours} * 3600000;
    // Local midnight in UTC milliseconds: shift by the offset, floor to a day, then shift back.
    // With +14 h and now = kMay1 + 12 h, local time is May 2 02:00, which floors to May 2 00:00
    // local, so start = kMay1 + 10 h.
    const std::int64_t start = (now + offset) / kDay * kDay - offset;
    env.yt.on_list("GET", "/api/issues", {issue("A-1", "At local midnight"), issue("A-2", "Just before")});
    env.yt.on_list("GET", "/api/issues/A-1/timeTracking/workItems", dated({start}));
    // Both of A-2's items fall outside [start, start + kDay), so only A-2 is listed.
    env.yt.on_list("GET", "/api/issues/A-2/timeTracking/workItems", dated({start - 1, start + kDay}));
    // The process is run directly rather than through work() so that TZ can be added to the
    // child's environment copied from env.env().
    vorn::testing::ProcessOptions options{.args = {"work", "check"}, .env = env.env()};
    options.env["TZ"] = tz;
    auto with_tz = vorn::testing::run_process(VORN_BINARY, options);
    ASSERT_EQ(with_tz.exit_code, 0) << tz << with_tz.err;
    EXPECT_EQ(with_tz.out, "- A-2: Just before\n") << tz;
  }
}

}  // namespace
