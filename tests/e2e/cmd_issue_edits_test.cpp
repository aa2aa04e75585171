// `vorn issue create`, `update`, `delete` and `comment` against the fake
// YouTrack: the requests they send, what they print, and how they fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_env.hpp"
#include "fake_youtrack.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::Json;
using vorn::testing::RecordedRequest;
using vorn::testing::Response;

// Runs the vorn binary named by VORN_BINARY with an "issue" subcommand against a fake YouTrack
// server, then checks the exit code, stdout, stderr and the requests the fake recorded. IssueEdits
// is the shared fixture: it makes the fake require the token "tok" and writes a "work" profile
// that points at the fake with that token. It also offers helpers that put "issue" in front of the
// arguments, write files into the temporary home, list recorded requests and build the expected
// HTTP error text. Each subcommand fixture registers canned responses in its constructor. Loops
// that check requests per case call clear_requests first, so each assertion sees only that run.
// kWriteFields is the query string expected on create and update POSTs.
constexpr const char* kWriteFields =
    "fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name))";
// The exact project listing that create sends before posting: one page of up to 100 projects,
// starting at offset 0.
constexpr const char* kProjects =
    "/api/admin/projects?fields=id,shortName,name,description,archived,leader(id,login,fullName,email,banned)"
    "&$top=100&$skip=0";

// Test comes first among the bases, so gtest's fixture setup runs before CliEnv. The yt member is
// built after both bases and before the constructor body uses it.
struct IssueEdits : ::testing::Test, vorn::testing::CliEnv {
  vorn::testing::FakeYouTrack yt;

  IssueEdits() : CliEnv(VORN_BINARY) {
    // The fake requires the same token the profile below supplies, so requests only succeed when
    // the CLI sends the configured credentials.
    yt.require_token("tok");
    // DryRunStillNeedsUrlAndToken overwrites this profile without a token line.
    configure("work", "url: " + yt.base_url() + "\ntoken: tok\n");
  }

  // args is taken by value, so putting "issue" in front leaves the caller's vector unchanged. An
  // empty stdin_data gives the child an empty standard input, which the delete prompt treats as
  // end of input.
  vorn::testing::ProcessResult issue(std::vector<std::string> args, std::string stdin_data = {}) {
    args.insert(args.begin(), "issue");
    return run(std::move(args), std::move(stdin_data));
  }

  // A file in the temporary home holding exactly these bytes.
  std::string file(const std::string& name, const std::string& bytes) const {
    const std::string path = home.file(name);
    // Binary mode writes "\r\n" and non-UTF-8 bytes exactly as given. The temporary stream is
    // destroyed at the end of this statement, which flushes and closes the file before the path is
    // returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Each entry is "METHOD target", target including the query string, in the order the fake
  // received them.
  std::vector<std::string> sent() const { return vorn::testing::sent(yt); }
  // Dropping GETs makes writes()[0] the first write even when create looked up projects first.
  std::vector<RecordedRequest> writes() const {
    std::vector<RecordedRequest> out;
    for (auto& r : yt.requests())
      if (r.method != "GET") out.push_back(r);
    return out;
  }
  // For example, target "/api/issues/ABC-1", status "404 Not Found" and body "gone" give "HTTP 404
  // Not Found from <base url>/api/issues/ABC-1: gone".
  std::string http_error(const std::string& target, const std::string& status, const std::string& body) const {
    return "HTTP " + status + " from " + yt.base_url() + target + ": " + body;
  }
};

// For example, report("create issue", "summary is required") gives "Error: create issue", a blank
// line, "Caused by:" and then the cause indented four spaces, ending in a newline.
std::string report(const std::string& context, const std::string& cause) {
  return "Error: " + context + "\n\nCaused by:\n    " + cause + "\n";
}

// ---------------------------------------------------------------- create

struct IssueCreate : IssueEdits {
  IssueCreate() {
    // ABC is the second entry, so a correct lookup must match on shortName and send id 0-7, not
    // just take the first project.
    yt.on_list("GET", "/api/admin/projects",
               {{{"id", "0-1"}, {"shortName", "OTHER"}}, {{"id", "0-7"}, {"shortName", "ABC"}}});
    // The stored summary differs from whatever the tests send, which proves the confirmation
    // prints the server's copy. A null description shows how missing values are rendered.
    yt.on_json("POST", "/api/issues",
               {{"idReadable", "ABC-12"},
                {"summary", "As stored"},
                {"description", nullptr},
                {"customFields", Json::array({{{"name", "Type"}, {"value", {{"name", "Task"}}}}})}});
  }
};

TEST_F(IssueCreate, FindsTheProjectThenPostsTheIssue) {
  const std::string description = file("d.md", "line one\r\nline two\n");
  auto r = issue({"create", "--project", "ABC", "--summary", " Fix it ", "--description-file", description, "--type",
                  " Task ", "--assignee", "jane"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Created ABC-12: As stored\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + std::string(kProjects),
                                              "POST /api/issues?" + std::string(kWriteFields)}));
  // The summary keeps its surrounding spaces, while " Task " is trimmed to "Task". The CRLF in the
  // file is sent unchanged. Custom fields appear as Type then Assignee, each with its YouTrack
  // $type.
  EXPECT_EQ(writes()[0].body,
            R"({"project":{"id":"0-7"},"summary":" Fix it ","description":"line one\r\nline two\n","customFields":[)"
            R"({"name":"Type","$type":"SingleEnumIssueCustomField","value":{"name":"Task"}},)"
            R"({"name":"Assignee","$type":"SingleUserIssueCustomField","value":{"login":"jane"}}]})");
}

TEST_F(IssueCreate, JsonPrintsTheCreatedIssueEvenWhenQuiet) {
  // Requests are not cleared between the two runs, so writes().back() below is the body of the
  // quiet run.
  for (bool quiet : {false, true}) {
    std::vector<std::string> args{"create", "--project", "ABC", "--summary", "s", "--json"};
    if (quiet) args.push_back("-q");
    auto r = issue(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The server's null description comes out as "", and --json prints the created issue even with
    // -q.
    EXPECT_EQ(r.out,
              "{\n"
              "  \"idReadable\": \"ABC-12\",\n"
              "  \"summary\": \"As stored\",\n"
              "  \"description\": \"\",\n"
              "  \"customFields\": [\n"
              "    {\n"
              "      \"name\": \"Type\",\n"
              "      \"value\": {\n"
              "        \"name\": \"Task\"\n"
              "      }\n"
              "    }\n"
              "  ]\n"
              "}\n");
  }
  // With no description, type or assignee given, the body carries only project and summary.
  EXPECT_EQ(writes().back().body, R"({"project":{"id":"0-7"},"summary":"s"})");
}

TEST_F(IssueCreate, QuietSuppressesTheConfirmation) {
  auto r = issue({"create", "--project", "ABC", "--summary", "s", "--quiet"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(writes().size(), 1u);
}

TEST_F(IssueCreate, DryRunSendsNothing) {
  struct Case {
    std::vector<std::string> flags;
    std::string out;
  } cases[] = {
      {{"--dry-run"}, "DRY-RUN: would POST /api/issues for project ' ABC' with summary 'Two words'\n"},
      {{"--dry-run", "--json"}, "DRY-RUN: would POST /api/issues for project ' ABC' with summary 'Two words'\n"},
      {{"--dry-run", "-q"}, ""},
      {{"--dry-run", "-q", "--json"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"create", "--project", " ABC", "--summary", "Two words"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = issue(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.flags);
  }
  EXPECT_TRUE(yt.requests().empty());
}

TEST_F(IssueCreate, Failures) {
  const std::string post = "/api/issues?" + std::string(kWriteFields);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
    std::vector<std::string> sent;
  } cases[] = {
      {"blank summary before blank project",
       {"--project", " ", "--summary", "  "},
       report("create issue", "summary is required"),
       {}},
      {"blank project",
       {"--project", "\t", "--summary", "s"},
       report("create issue", "project short name is required"),
       {}},
      {"unknown project",
       {"--project", "abc", "--summary", "s"},
       report("create issue", "project 'abc' not found"),
       {"GET " + std::string(kProjects)}},
      {"missing description file under dry run",
       {"--dry-run", "--project", "ABC", "--summary", "s", "--description-file", "/nonexistent/d.md"},
       report("read body file '/nonexistent/d.md'", "No such file or directory"),
       {}},
  };
  for (const auto& c : cases) {
    // Each case must see only its own requests, since the fake keeps recording across runs.
    yt.clear_requests();
    std::vector<std::string> args{"create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = issue(args);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(sent(), c.sent) << c.name;
  }

  // After the loop, the issue POST is answered with 500 so the server failure path can be tested.
  // The project lookup still succeeds first.
  yt.on("POST", "/api/issues", Response::text("boom", "text/plain", 500));
  auto r = issue({"create", "--project", "ABC", "--summary", "s"});
  EXPECT_EQ(r.exit_code, 1);
  // The error keeps the "create issue" context and names the full target, query string included.
  EXPECT_EQ(r.err, report("create issue", http_error(post, "500 Internal Server Error", "boom")));
}

// ---------------------------------------------------------------- update

struct IssueUpdate : IssueEdits {
  IssueUpdate() {
    // The wildcard serves field writes to any issue id, whether plain or percent-encoded.
    yt.on_json("POST", "/api/issues/*", {{"idReadable", "ABC-1"}, {"summary", "new"}});
    yt.on("POST", "/api/commands", Response::json(Json::object()));
  }
};

TEST_F(IssueUpdate, FieldsFirstThenOneCommandInFixedOrder) {
  auto r = issue({"update", "ABC-1", "--assignee", "me", "--type", "Task", "--priority", "Major", "--state",
                  "In Progress", "--description", "", "--summary", "new"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The field write always goes before the command. The command lists state, priority and type,
  // then "for <assignee>", no matter what order the flags were given in.
  EXPECT_EQ(r.out, "Updated ABC-1.\n");
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"POST /api/issues/ABC-1?" + std::string(kWriteFields), "POST /api/commands"}));
  // An empty --description still counts as given and is sent as "". Summary comes before
  // description.
  EXPECT_EQ(writes()[0].body, R"({"summary":"new","description":""})");
  EXPECT_EQ(writes()[1].body,
            R"({"query":"state In Progress priority Major type Task for me","issues":[{"idReadable":"ABC-1"}]})");
}

TEST_F(IssueUpdate, JsonReportsWhatChangedEvenWhenQuiet) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::vector<std::string> sent;
  } cases[] = {
      {{"--description", "d", "--priority", "Major", "--json", "-q"},
       "{\n  \"id\": \"ABC-1\",\n  \"command\": \"priority Major\",\n  \"summary_updated\": false,\n"
       "  \"description_updated\": true\n}\n",
       {"POST /api/issues/ABC-1?" + std::string(kWriteFields), "POST /api/commands"}},
      // Presence passes the check; an empty value adds nothing to the command.
      {{"--state", "", "--json"},
       "{\n  \"id\": \"ABC-1\",\n  \"command\": \"\",\n  \"summary_updated\": false,\n"
       "  \"description_updated\": false\n}\n",
       {}},
      {{"--state", ""}, "Updated ABC-1.\n", {}},
      {{"--summary", "s", "-q"}, "", {"POST /api/issues/ABC-1?" + std::string(kWriteFields)}},
  };
  for (const auto& c : cases) {
    yt.clear_requests();
    std::vector<std::string> args{"update", "ABC-1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = issue(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(sent(), c.sent);
  }
}

TEST_F(IssueUpdate, DryRunListsTheWritesAndSendsNothing) {
  const std::string head = "DRY-RUN: would update ABC 1/2\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--summary", "s", "--state", "Done"},
       head + "  - POST /api/issues/ABC 1/2 with new summary\n  - POST /api/commands with `state Done`\n"},
      {{"--description-file", "-", "--assignee", "me", "--json"},
       head + "  - POST /api/issues/ABC 1/2 with new description\n  - POST /api/commands with `for me`\n"},
      {{"--state", ""}, head},
      {{"--summary", "s", "--state", "Done", "-q"}, ""},
  };
  for (const auto& c : cases) {
    // --dry-run is given before "update", which shows the flag is accepted in that position.
    std::vector<std::string> args{"--dry-run", "update", "ABC 1/2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Standard input "text" feeds "--description-file -". The dry-run line says only "with new
    // description", not the text itself.
    auto r = issue(args, "text");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // No case sends anything, the project-free update included.
  EXPECT_TRUE(yt.requests().empty());
}

TEST_F(IssueUpdate, IdIsEncodedInPathsAndShownAsTyped) {
  auto r = issue({"update", "ABC 1/2", "--summary", "s", "--state", "Done"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Updated ABC 1/2.\n");
  // In paths, the space becomes %20 and the slash %2F. The command body and the confirmation keep
  // the id as typed.
  EXPECT_EQ(sent(), (std::vector<std::string>{"POST /api/issues/ABC%201%2F2?" + std::string(kWriteFields),
                                              "POST /api/commands"}));
  EXPECT_EQ(writes()[1].body, R"({"query":"state Done","issues":[{"idReadable":"ABC 1/2"}]})");
}

TEST_F(IssueUpdate, Failures) {
  auto r = issue({"update", "ABC-1"});
  EXPECT_EQ(r.exit_code, 1);
  // With no field flags, update fails with a one-line error, without the "Caused by" form, before
  // building any request.
  EXPECT_EQ(r.err,
            "Error: no fields to update: pass --summary, --description, --description-file, --state, --priority, "
            "--type, or --assignee\n");
  EXPECT_TRUE(yt.requests().empty());

  // A failed field write leaves the command unsent.
  const std::string field_post = "/api/issues/ABC-1?" + std::string(kWriteFields);
  // Re-registering the wildcard makes the field write fail with 400 for the rest of this test.
  yt.on("POST", "/api/issues/*", Response::text("nope", "text/plain", 400));
  r = issue({"update", "ABC-1", "--summary", "s", "--state", "Done"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, report("update top-level fields", http_error(field_post, "400 Bad Request", "nope")));
  // Only the field write was recorded, so the command was never attempted.
  EXPECT_EQ(sent(), std::vector<std::string>{"POST " + field_post});

  // A failed command after a good field write is reported with the command.
  yt.clear_requests();
  yt.on_json("POST", "/api/issues/*", {{"idReadable", "ABC-1"}});
  // The field write succeeds again, and the command endpoint now rejects the misspelled state.
  yt.on("POST", "/api/commands", Response::text("unknown state", "text/plain", 400));
  r = issue({"update", "ABC-1", "--summary", "s", "--state", "Dnoe"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // The error context quotes the exact command text that was sent.
  EXPECT_EQ(r.err,
            report("apply command `state Dnoe`", http_error("/api/commands", "400 Bad Request", "unknown state")));
  EXPECT_EQ(sent().size(), 2u);
}

// ---------------------------------------------------------------- delete

struct IssueDelete : IssueEdits {
  IssueDelete() { yt.on("DELETE", "/api/issues/*", Response::text("", "text/plain", 200)); }
  // Counts DELETEs to exactly "/api/issues/ABC-1", which ignores any other request the fake saw.
  std::size_t deletes() const { return yt.requests_to("DELETE", "/api/issues/ABC-1").size(); }
};

TEST_F(IssueDelete, PromptAnswers) {
  const std::string prompt = "Delete issue ABC-1? [y/N] ";
  struct Case {
    const char* answer;
    bool deletes;
  } cases[] = {
      {"  YES \t\n", true},
      {"y\n", true},
      {"Yes\r\n", true},
      {"y", true},  // end of input ends the line
      {"ye\n", false},
      {"\n", false},
      {"", false},  // end of input
      {"no\n", false},
      {"yes please\n", false},
      {"\ny\n", false},  // only the first line is read
  };
  // -q hides neither the prompt nor "Aborted."; it only hides the confirmation after a delete.
  // Declining still exits 0.
  for (bool quiet : {false, true}) {
    for (const auto& c : cases) {
      yt.clear_requests();
      std::vector<std::string> args{"delete", "ABC-1"};
      if (quiet) args.push_back("-q");
      auto r = issue(args, c.answer);
      const std::string what = ::testing::PrintToString(std::string(c.answer)) + (quiet ? " quiet" : "");
      EXPECT_EQ(r.exit_code, 0) << what << r.err;
      EXPECT_EQ(r.out, prompt + (c.deletes ? (quiet ? "" : "Deleted issue ABC-1.\n") : "Aborted.\n")) << what;
      EXPECT_EQ(deletes(), c.deletes ? 1u : 0u) << what;
    }
  }
}

TEST_F(IssueDelete, YesSkipsThePrompt) {
  for (const char* yes : {"--yes", "-y"}) {
    yt.clear_requests();
    auto r = issue({"delete", "ABC 1/2", yes});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Deleted issue ABC 1/2.\n");
    // With --yes or -y no prompt is printed. The encoded id is used in the path, while the message
    // shows it as typed.
    EXPECT_EQ(sent(), std::vector<std::string>{"DELETE /api/issues/ABC%201%2F2"});
  }
}

TEST_F(IssueDelete, DryRunNeverPrompts) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--yes"}, "DRY-RUN: would DELETE /api/issues/ABC 1/2\n"},
      {{}, "DRY-RUN: would DELETE /api/issues/ABC 1/2\n"},
      {{"-q"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--dry-run", "delete", "ABC 1/2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Standard input holds "y\n", yet the output has no prompt. Dry run skips it even without
    // --yes.
    auto r = issue(args, "y\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_TRUE(yt.requests().empty());
}

TEST_F(IssueDelete, FailureNamesTheIssue) {
  yt.on("DELETE", "/api/issues/*", Response::text("gone", "text/plain", 404));
  auto r = issue({"delete", "ABC-1", "-y"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // The error context names the issue id, and the cause is the server's 404 with its body.
  EXPECT_EQ(r.err, report("delete ABC-1", http_error("/api/issues/ABC-1", "404 Not Found", "gone")));
}

// ---------------------------------------------------------------- comment

struct IssueComment : IssueEdits {
  IssueComment() { yt.on_json("POST", "/api/issues/*/comments", {{"id", "4-1"}, {"text", "x"}}); }
};

TEST_F(IssueComment, PostsTheJoinedWords) {
  struct Case {
    std::vector<std::string> words;
    std::string body;
  } cases[] = {
      {{"hello", "big  world"}, R"({"text":"hello big  world"})"},
      {{"  "}, R"({"text":"  "})"},  // white space alone is a comment
  };
  for (const auto& c : cases) {
    yt.clear_requests();
    std::vector<std::string> args{"comment", "ABC 1/2"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto r = issue(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Comment added to ABC 1/2.\n");
    EXPECT_EQ(sent(), std::vector<std::string>{"POST /api/issues/ABC%201%2F2/comments?fields=id,text"});
    EXPECT_EQ(writes()[0].body, c.body);
  }
}

TEST_F(IssueComment, OutputByFlags) {
  struct Case {
    std::vector<std::string> flags;
    std::string out;
    bool posts;
  } cases[] = {
      {{"-q"}, "", true},
      {{"--json", "-q"},
       "{\n  \"issue\": \"ABC-1\",\n  \"action\": \"comment\",\n  \"text\": \"two\\nlines\",\n  \"dry_run\": false,\n"
       "  \"ok\": true\n}\n",
       true},
      {{"--dry-run"}, "DRY-RUN: would POST a comment to ABC-1: two\nlines\n", false},
      {{"--dry-run", "-q"}, "", false},
      {{"--dry-run", "--json"},
       "{\n  \"issue\": \"ABC-1\",\n  \"action\": \"comment\",\n  \"text\": \"two\\nlines\",\n  \"dry_run\": true,\n"
       "  \"ok\": true\n}\n",
       false},
  };
  for (const auto& c : cases) {
    yt.clear_requests();
    std::vector<std::string> args{"comment", "ABC-1", "two\nlines"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = issue(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.flags);
    EXPECT_EQ(writes().size(), c.posts ? 1u : 0u) << ::testing::PrintToString(c.flags);
  }
}

TEST_F(IssueComment, Failures) {
  const std::string required = "Error: comment text is required: pass it positionally or via --comment-file\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"comment", "ABC-1"},
                                               {"comment", "ABC-1", ""},
                                               {"comment", "ABC-1", "--comment-file", file("empty.txt", "")},
                                               {"--dry-run", "comment", "ABC-1"}}) {
    auto r = issue(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, required);
  }
  EXPECT_TRUE(yt.requests().empty());

  // Text is present now, so the failure comes from the server's 403, and the error names the full
  // comments target.
  yt.on("POST", "/api/issues/*/comments", Response::text("denied", "text/plain", 403));
  auto r = issue({"comment", "ABC-1", "hi"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            report("add comment", http_error("/api/issues/ABC-1/comments?fields=id,text", "403 Forbidden", "denied")));
}

// ---------------------------------------------------------------- shared

// Every subcommand builds its client first, so even a dry run needs a token.
TEST_F(IssueEdits, DryRunStillNeedsUrlAndToken) {
  // This profile has a URL but no token. The failing cases include a comment with no text, so the
  // credential check comes before the text check.
  configure("work", "url: " + yt.base_url() + "\n");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"create", "--project", "A", "--summary", "s"},
                                               {"update", "A-1", "--summary", "s"},
                                               {"delete", "A-1", "--yes"},
                                               {"comment", "A-1", "hello"},
                                               {"comment", "A-1"}}) {
    std::vector<std::string> with_flag{"--dry-run"};
    with_flag.insert(with_flag.end(), args.begin(), args.end());
    auto r = issue(with_flag);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    // Every subcommand fails the same way, even with --dry-run and --yes.
    EXPECT_EQ(r.err, "Error: url and token must be set; run 'vorn auth login --base-url <url>'\n") << args[0];
  }
  EXPECT_TRUE(yt.requests().empty());
}

// Long texts from a file or standard input reach the request unchanged.
TEST_F(IssueEdits, TextFromFileOrStdin) {
  yt.on_list("GET", "/api/admin/projects", {{{"id", "0-7"}, {"shortName", "ABC"}}});
  yt.on_json("POST", "/api/issues", {{"idReadable", "ABC-2"}});
  yt.on_json("POST", "/api/issues/*", {{"idReadable", "ABC-1"}});
  yt.on_json("POST", "/api/issues/*/comments", {{"id", "4-1"}});
  // Leading spaces, a CRLF, non-ASCII letters and trailing blank lines test that nothing is
  // trimmed or normalised.
  const std::string text = "  # Title\r\n\nbody ünïcode\n\n";
  const std::string path = file("body.md", text);
  // Dumping this JSON string gives the escaped form the CLI must send, so the expected bodies do
  // not depend on hand-written escapes.
  const Json sent_text = text;
  struct Case {
    std::vector<std::string> args;
    std::string stdin_data;
    std::string body;
  } cases[] = {
      {{"create", "--project", "ABC", "--summary", "s", "--description-file", path},
       "",
       R"({"project":{"id":"0-7"},"summary":"s","description":)" + sent_text.dump() + "}"},
      {{"create", "--project", "ABC", "--summary", "s", "--description-file", "-"},
       text,
       R"({"project":{"id":"0-7"},"summary":"s","description":)" + sent_text.dump() + "}"},
      {{"update", "ABC-1", "--description-file", path}, "", R"({"description":)" + sent_text.dump() + "}"},
      {{"update", "ABC-1", "--description-file", "-"}, text, R"({"description":)" + sent_text.dump() + "}"},
      {{"update", "ABC-1", "--description-file", file("empty.md", "")}, "", R"({"description":""})"},
      {{"comment", "ABC-1", "--comment-file", path}, "", R"({"text":)" + sent_text.dump() + "}"},
      {{"comment", "ABC-1", "--comment-file", "-"}, text, R"({"text":)" + sent_text.dump() + "}"},
  };
  // There are no GETs, so the single write is the create, update or comment POST.
  for (const auto& c : cases) {
    yt.clear_requests();
    auto r = issue(c.args, c.stdin_data);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(writes()[0].body, c.body) << ::testing::PrintToString(c.args);
  }
}

TEST_F(IssueEdits, UnreadableText) {
  // The file holds bytes that are not valid UTF-8, so reading it must fail rather than send lossy
  // text.
  const std::string bad = file("bad.md", "caf\xe9\n");
  // A directory path is used as a body file to check that reading it fails.
  const std::string dir = home.file("a-directory");
  std::filesystem::create_directories(dir);
  const std::string not_utf8 = "stream did not contain valid UTF-8";
  struct Case {
    std::vector<std::string> args;
    std::string stdin_data;
    std::string err;
  } cases[] = {
      {{"comment", "ABC-1", "--comment-file", bad}, "", report("body file '" + bad + "' is not valid UTF-8", not_utf8)},
      {{"update", "ABC-1", "--description-file", bad},
       "",
       report("body file '" + bad + "' is not valid UTF-8", not_utf8)},
      {{"comment", "ABC-1", "--comment-file", "-"}, "caf\xe9", report("read body from stdin", not_utf8)},
      {{"create", "--project", "ABC", "--summary", "s", "--description-file", "-"},
       "\xff",
       report("read body from stdin", not_utf8)},
      {{"comment", "ABC-1", "--comment-file", home.file("missing.txt")},
       "",
       report("read body file '" + home.file("missing.txt") + "'", "No such file or directory")},
      // A directory must not pass for an empty description.
      {{"update", "ABC-1", "--description-file", dir}, "", report("read body file '" + dir + "'", "Is a directory")},
  };
  for (const auto& c : cases) {
    auto r = issue(c.args, c.stdin_data);
    EXPECT_EQ(r.exit_code, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // Every text is read before any request is built, so no case reaches the fake.
  EXPECT_TRUE(yt.requests().empty());
}

}  // namespace
