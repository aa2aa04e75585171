// `vorn issue link` and `issue unlink` against the fake YouTrack: the link
// types read, the verb chosen, the command applied to the source issue.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_env.hpp"
#include "fake_youtrack.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::Json;
using vorn::testing::Response;
using Trail = std::vector<std::string>;

// A verb given as null is left out of the type. directed is true when the two verbs differ:
// Relates has the same verb both ways and is undirected, while a type with only an outward verb is
// directed.
Json type(std::string name, Json outward, Json inward) {
  Json t = {{"name", std::move(name)}, {"localizedName", nullptr}};
  if (!outward.is_null()) t["sourceToTarget"] = outward;
  if (!inward.is_null()) t["targetToSource"] = inward;
  t["directed"] = outward != inward;
  return t;
}

// Each Env serves three link types and accepts any command with an empty text reply.
struct Env : vorn::testing::CliEnv {
  vorn::testing::FakeYouTrack yt;

  explicit Env(std::string token = "t") : CliEnv(VORN_BINARY) {
    configure("work", "url: " + yt.base_url() + "\ntoken: '" + token + "'\n");
    yt.on("POST", "/api/commands", Response::text("", "text/plain"));
    yt.on_list("GET", "/api/issueLinkTypes",
               {type("Relates", "relates to", "relates to"), type("Depend", "depends on", "is required for"),
                type("Subtask", "parent for", "subtask of")});
  }
  std::vector<std::string> trail() const {
    std::vector<std::string> out;
    for (const auto& r : yt.requests()) out.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
    return out;
  }
};

// Link types are read in pages of 100. Tests append the $skip value: "0" for the first page, "100"
// for the second.
const std::string kTypesPage =
    "GET /api/issueLinkTypes?fields=name,localizedName,sourceToTarget,targetToSource,directed&$top=100&$skip=";

std::string command_post(const std::string& query, const std::string& id) {
  // The command body names the source issue by idReadable; "A 1" is sent as is, unencoded.
  return "POST /api/commands " + Json{{"query", query}, {"issues", {{{"idReadable", id}}}}}.dump();
}

TEST(IssueLink, AppliesTheMatchedVerbToTheSourceIssue) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // after `issue`
    // The --type value is trimmed and compared case-insensitively against a type's name or either
    // verb. The default matches the Relates type, inward verbs work too, and unlink prefixes the
    // command with "remove ".
    std::string command, line;
  } cases[] = {
      {"default type matched by name", {"link", "A 1", "B-2"}, "relates to B-2", "Linked A 1 relates to B-2."},
      {"outward verb, trimmed, any case", {"link", "A 1", "B-2", "--type", " Depends ON\t"}, "depends on B-2",
       "Linked A 1 depends on B-2."},
      {"inward verb", {"link", "A 1", "B-2", "--type", "subtask of"}, "subtask of B-2", "Linked A 1 subtask of B-2."},
      {"unlink", {"unlink", "A 1", "B-2", "--type", "depends on"}, "remove depends on B-2",
       "Unlinked A 1 depends on B-2."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env s;
    std::vector<std::string> args{"issue"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = s.run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.line + "\n");
    EXPECT_EQ(s.trail(), (Trail{kTypesPage + "0", command_post(c.command, "A 1")}));
  }
}

TEST(IssueLink, ReadsEveryPageOfLinkTypes) {
  Env s;
  std::vector<Json> types;
  // One hundred types fill the first page exactly, so a second page is requested. The wanted verb
  // "came early" is found only there.
  for (int i = 0; i < 100; ++i) types.push_back(type("T" + std::to_string(i), "v" + std::to_string(i), nullptr));
  types.push_back(type("Late", "comes late", "came early"));
  s.yt.on_list("GET", "/api/issueLinkTypes", types);
  auto r = s.run({"issue", "link", "A-1", "B-2", "--type", "came early"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(s.trail(), (Trail{kTypesPage + "0", kTypesPage + "100", command_post("came early B-2", "A-1")}));
}

TEST(IssueLink, JsonEnvelopeKeepsTheTypeAsTyped) {
  for (bool dry : {false, true}) {
    Env s;
    // -q does not silence the --json envelope.
    std::vector<std::string> args{"-q", "issue", "unlink", "A-1", "B-2", "--type", " Depends ON ", "--json"};
    if (dry) args.insert(args.begin(), "--dry-run");
    auto r = s.run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // link_type keeps the argument as typed, spaces and case included, while verb and command hold
    // the matched, normalized verb.
    EXPECT_EQ(r.out, std::string("{\n  \"issue\": \"A-1\",\n  \"action\": \"unlink\",\n  \"link_type\": \" Depends ON \",\n"
                                 "  \"verb\": \"depends on\",\n  \"command\": \"remove depends on B-2\",\n"
                                 "  \"target\": \"B-2\",\n  \"dry_run\": ") +
                         (dry ? "true" : "false") + ",\n  \"ok\": true\n}\n");
    Trail expected{kTypesPage + "0"};
    // The types are read even in a dry run; only a real run posts the command.
    if (!dry) expected.push_back(command_post("remove depends on B-2", "A-1"));
    EXPECT_EQ(s.trail(), expected);
  }
}

TEST(IssueLink, DryRunReadsTypesButWritesNothing) {
  Env s;
  auto r = s.run({"--dry-run", "issue", "link", "A-1", "B-2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "DRY-RUN: would link A-1 with `relates to B-2`.\n");
  r = s.run({"--dry-run", "issue", "unlink", "A-1", "B-2", "--type", "parent for"});
  EXPECT_EQ(r.out, "DRY-RUN: would unlink A-1 with `remove parent for B-2`.\n");
  r = s.run({"--dry-run", "-q", "issue", "link", "A-1", "B-2"});
  EXPECT_EQ(r.out, "");
  r = s.run({"-q", "issue", "link", "A-1", "B-2"});
  EXPECT_EQ(r.out, "");
  // Four type reads, one per run, and a single command, from the only run without --dry-run.
  EXPECT_EQ(s.trail(), (Trail{kTypesPage + "0", kTypesPage + "0", kTypesPage + "0", kTypesPage + "0",
                              command_post("relates to B-2", "A-1")}));
}

TEST(IssueLink, Failures) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // "Error: link type ' blocks ' not found; available: ..." lists the outward verbs sorted, not
    // the inward ones. An unknown type fails even in a dry run, and a blank type is refused after
    // the types are read.
    std::string err;  // whole report, or its start when it ends in "HTTP "
    Trail sent;
  } cases[] = {
      {"no such type, even in a dry run", {"--dry-run", "issue", "link", "A-1", "B-2", "--type", " blocks "},
       "Error: link type ' blocks ' not found; available: depends on, parent for, relates to\n", {kTypesPage + "0"}},
      {"blank type", {"issue", "link", "A-1", "B-2", "--type", " \xE3\x80\x80"}, "Error: link type must not be empty\n",
       {kTypesPage + "0"}},
      {"command refused", {"issue", "unlink", "A-1", "B-2"},
       "Error: apply `remove relates to B-2` to A-1\n\nCaused by:\n    HTTP ",
       {kTypesPage + "0", command_post("remove relates to B-2", "A-1")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env s;
    // Every case makes commands fail with a 400, but only the third case gets as far as sending
    // one.
    s.yt.on("POST", "/api/commands", Response::error(400, "bad", "Unknown command"));
    auto r = s.run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // rfind at position 0 checks that the report starts with the expected text.
    if (c.err.ends_with("HTTP ")) EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    else EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(s.trail(), c.sent);
  }

  Env s;
  // If the type listing fails, link fails even under --dry-run, and no command is posted.
  s.yt.on("GET", "/api/issueLinkTypes", Response::error(403, "Forbidden"));
  auto r = s.run({"--dry-run", "issue", "link", "A-1", "B-2", "--json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: fetch /api/issueLinkTypes to resolve link-type verb\n\nCaused by:\n    HTTP 403", 0), 0u)
      << r.err;
  EXPECT_TRUE(s.yt.requests_to("POST", "/api/commands").empty());

  // With an empty token, the missing-client error comes before any type lookup, so nothing at all
  // is requested.
  Env bare("");
  for (std::string verb : {"link", "unlink"}) {
    r = bare.run({"--dry-run", "issue", verb, "A-1", "B-2"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: url and token must be set; run 'vorn auth login --base-url <url>'\n");
  }
  EXPECT_TRUE(bare.yt.requests().empty());
}

}  // namespace
