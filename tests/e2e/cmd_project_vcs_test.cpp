// `vorn project vcs ...` as the real binary against a fake YouTrack that
// keeps project ABC's processor list: the whole-list writes with their key
// order, the checks before and after the write, and the dry-run previews.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd_project_env.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::Json;
using vorn::testing::RecordedRequest;
using vorn::testing::Response;
using vorn::testing::sent;
using vorn::testing::project_env::kProjectsGet;

// The fields requested for each processor; the project read and the response of the write both ask
// for this same set.
const std::string kFields = "id,$type,enabled,path,branchSpecification,committers,server(id,url)";
// Processors are read through the project, nested under plugins and vcsIntegrationSettings.
const std::string kRead = "GET /api/admin/projects/0-1?fields=plugins(vcsIntegrationSettings(processors(" + kFields + ")))";
const std::string kServers = "GET /api/admin/vcsServers?fields=id,url&$top=100&$skip=0";
const std::string kSettings = "/api/admin/projects/0-1/plugins/vcsIntegrationSettings";
// Every change is a POST of the whole processor list to the settings path, which asks for the
// processors back with the same fields.
const std::string kWrite = "POST " + kSettings + "?fields=processors(" + kFields + ")";

// The fully filled processor: a Gitea type and a server whose url has no trailing slash. Its id,
// 9-1, matches one of the two registered servers.
const Json kGitea = {{"id", "110-0"},      {"$type", "GiteaChangesProcessor"},
                     {"enabled", true},    {"path", "team/app"},
                     {"branchSpecification", "+:refs/heads/*"},
                     {"committers", "devs"}, {"server", {{"id", "9-1"}, {"url", "https://git.example"}}}};
// No type, a number for committers, no server: the empty values.
const Json kBare = {{"id", "110-1"}, {"enabled", false}, {"path", "old/lib"}, {"committers", 7}};

// What YouTrack does with a posted list.
enum class OnWrite { Apply, Ignore };

// The fake keeps the processors as live state. The project GET returns the current list, and the
// settings POST either applies the posted list or ignores it, then answers with the list as it
// stands afterwards.
struct Env : vorn::testing::project_env::Env {
  Env() {
    yt.on_handler("GET", "/api/admin/projects/0-1", [this](const RecordedRequest&) {
      // Both handlers take mu before touching processors, so reads and writes of the list never
      // interleave.
      std::lock_guard lock(mu);
      return Response::json({{"plugins", {{"vcsIntegrationSettings", {{"processors", processors}}}}}});
    });
    yt.on_list("GET", "/api/admin/vcsServers",
               {Json{{"id", "9-0"}, {"url", "https://Git.example"}}, Json{{"id", "9-1"}, {"url", "https://git.example/"}}});
    yt.on_handler("POST", kSettings, [this](const RecordedRequest& r) {
      std::lock_guard lock(mu);
      // With Ignore, the list stays as it was and is echoed back, which models a server that
      // accepts a write without applying it.
      if (on_write == OnWrite::Apply) processors = applied(Json::parse(r.body)["processors"]);
      return Response::json({{"processors", processors}});
    });
  }

  std::mutex mu;
  // Starts as kGitea followed by kBare; tests assign it directly between runs to set up other
  // lists.
  std::vector<Json> processors{kGitea, kBare};
  OnWrite on_write = OnWrite::Apply;
  // The first processor this fake creates gets id "110-7", which the add test expects in its
  // success message.
  int next_id = 7;

 private:
  // References keep the processor as it is; a body with an id changes it; a
  // body without one is a new processor.
  std::vector<Json> applied(const Json& posted) {
    std::vector<Json> out;
    // The posted list replaces the stored one, so a stored processor left out of the post
    // disappears; this is how a delete takes effect.
    for (const auto& entry : posted) {
      if (!entry.contains("id")) {
        Json created = entry;
        // New processors are numbered from next_id and given the server url, because the post
        // carries only the server id.
        created["id"] = "110-" + std::to_string(next_id++);
        created["server"]["url"] = "https://git.example";
        out.push_back(created);
        continue;
      }
      for (const auto& p : processors) {
        // A posted id that matches nothing is dropped. A match is copied and each posted key
        // overwrites it, so a reference carrying only id and $type leaves the processor unchanged.
        if (p["id"] != entry["id"]) continue;
        Json changed = p;
        for (const auto& [key, value] : entry.items()) changed[key] = value;
        out.push_back(changed);
      }
    }
    return out;
  }
};

TEST(ProjectVcsList, TableJsonAndEnabledOnly) {
  Env env;
  auto r = env.run({"project", "vcs", "list", "ABC"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // kBare's row is blank for server, enabled and type; a false enabled shows as an empty cell, not
  // "no".
  EXPECT_EQ(r.out,
            "+-------+---------------------+----------+---------+-------+\n"
            "| ID    | SERVER URL          | PATH     | ENABLED | TYPE  |\n"
            "+==========================================================+\n"
            "| 110-0 | https://git.example | team/app | yes     | Gitea |\n"
            "|-------+---------------------+----------+---------+-------|\n"
            "| 110-1 |                     | old/lib  |         |       |\n"
            "+-------+---------------------+----------+---------+-------+\n");
  // Listing needs only the project request and the processor read; the server list is never
  // fetched.
  EXPECT_EQ(sent(env.yt), (std::vector<std::string>{kProjectsGet, kRead}));

  auto j = env.run({"project", "vcs", "list", "ABC", "--json"});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  // The JSON flattens server into serverUrl and serverId. kBare gets empty strings for its missing
  // branch specification, its numeric committers and its missing server, and has no serverId and
  // no $type.
  EXPECT_EQ(Json::parse(j.out).dump(),
            R"([{"id":"110-0","$type":"GiteaChangesProcessor","enabled":true,"path":"team/app",)"
            R"("branchSpecification":"+:refs/heads/*","committers":"devs","serverUrl":"https://git.example","serverId":"9-1"},)"
            R"({"id":"110-1","enabled":false,"path":"old/lib","branchSpecification":"","committers":"","serverUrl":""}])");

  // With only the disabled processor left, --enabled-only filters everything out: the text form
  // prints a message and the JSON form an empty array.
  env.processors = {kBare};
  EXPECT_EQ(env.run({"project", "vcs", "list", "ABC", "--enabled-only"}).out,
            "No VCS integration configured for ABC.\n");
  EXPECT_EQ(env.run({"project", "vcs", "list", "ABC", "--enabled-only", "--json"}).out, "[]\n");
}

TEST(ProjectVcsList, TypesAreShortenedByTheFirstFittingSuffix) {
  Env env;
  env.processors.clear();
  for (const char* type : {"GitHubProjectVcsChangesProcessor", "GitLabVcsChangesProcessor", "JenkinsChangesProcessor",
                           "SvnProcessor", "Processor", "Other"})
    env.processors.push_back({{"id", type}, {"$type", type}});
  auto r = env.run({"project", "vcs", "list", "ABC"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Each row's TYPE cell is the shortened type: GitHubProjectVcsChangesProcessor becomes GitHub,
  // JenkinsChangesProcessor becomes Jenkins and SvnProcessor becomes Svn. A type that is only
  // "Processor" is kept whole, as is one with no such suffix.
  for (const char* row : {"| GitHubProjectVcsChangesProcessor |            |      |         | GitHub    |",
                          "| GitLabVcsChangesProcessor        |            |      |         | GitLab    |",
                          "| JenkinsChangesProcessor          |            |      |         | Jenkins   |",
                          "| SvnProcessor                     |            |      |         | Svn       |",
                          "| Processor                        |            |      |         | Processor |",
                          "| Other                            |            |      |         | Other     |"})
    EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;
}

TEST(ProjectVcsShow, EveryFieldFullTypeAndNotFound) {
  Env env;
  auto r = env.run({"project", "vcs", "show", "ABC", "110-0"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // show prints the full type. Labels are padded to a common width, and the longest label, "branch
  // specification:", is followed by a single space.
  EXPECT_EQ(r.out,
            "id:                  110-0\n"
            "type:                GiteaChangesProcessor\n"
            "enabled:             yes\n"
            "server url:          https://git.example\n"
            "server id:           9-1\n"
            "path:                team/app\n"
            "branch specification: +:refs/heads/*\n"
            "committers:          devs\n");
  EXPECT_EQ(Json::parse(env.run({"project", "vcs", "show", "ABC", "110-1", "--json"}).out).dump(),
            R"({"id":"110-1","enabled":false,"path":"old/lib","branchSpecification":"","committers":"","serverUrl":""})");

  // Ids must match exactly, so "110", which begins both ids, finds nothing.
  auto missing = env.run({"project", "vcs", "show", "ABC", "110"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            "Error: show VCS processor 110 for ABC\n\nCaused by:\n    VCS processor '110' not found on project 'ABC'\n");
}

TEST(ProjectVcsAdd, ReferencesThenTheNewBodyOnTheMatchingServer) {
  Env env;
  // The server is stored with a trailing '/', typed without; the one that
  // differs only in case does not match.
  auto r = env.run({"project", "vcs", "add", "ABC", "--server", "https://git.example", "--path", "o/r",
                    "--branch-spec", "+:refs/heads/main", "--disabled"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Added VCS processor 110-7 (o/r) to ABC.\n");
  // The add reads the server list to turn the url into an id, then requests the project again and
  // reads the processors before its single write.
  EXPECT_EQ(sent(env.yt), (std::vector<std::string>{kProjectsGet, kServers, kProjectsGet, kRead, kWrite}));
  // The existing processors are posted as references (id, plus $type when one is stored), followed
  // by the new body: the default Gitea type, the matched server id and the given options.
  EXPECT_EQ(env.writes(), std::vector<std::string>{
                              R"({"processors":[{"id":"110-0","$type":"GiteaChangesProcessor"},{"id":"110-1"},)"
                              R"({"$type":"GiteaChangesProcessor","server":{"id":"9-1"},"path":"o/r",)"
                              R"("branchSpecification":"+:refs/heads/main","enabled":false}]})"});

  env.yt.clear_requests();
  // Several trailing slashes are stripped as well, while the path is kept untrimmed. Without
  // --branch-spec that key is omitted, and enabled defaults to true.
  auto j = env.run({"project", "vcs", "add", "ABC", "--server", "https://git.example///", "--path", " p ", "--json", "-q"});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  EXPECT_EQ(Json::parse(j.out)["path"], " p ");
  EXPECT_EQ(Json::parse(env.writes().back())["processors"].back().dump(),
            R"({"$type":"GiteaChangesProcessor","server":{"id":"9-1"},"path":" p ","enabled":true})");

  // Quiet mode without --json prints nothing on success.
  EXPECT_EQ(env.run({"project", "vcs", "add", "ABC", "--server", "https://git.example", "--path", "q", "-q"}).out, "");
}

TEST(ProjectVcsAdd, RefusalsBeforeTheWriteAndAnUnreturnedProcessor) {
  Env env;
  // A path made only of whitespace, and a server that would match only if case were ignored, are
  // both refused before anything is posted.
  struct Case {
    std::vector<std::string> args;
    std::string cause;
  } cases[] = {
      {{"--server", "https://git.example", "--path", " \t"}, "path is required"},
      {{"--server", "https://GIT.example", "--path", "o/r"},
       "VCS server 'https://GIT.example' is not configured in YouTrack; add it under Administration > Integrations > "
       "VCS first"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.insert(args.begin(), {"project", "vcs", "add", "ABC"});
    auto r = env.run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: add VCS processor to ABC\n\nCaused by:\n    " + c.cause + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(env.writes(), std::vector<std::string>{});

  // When the write is ignored, the new processor is missing from the returned list, so the add
  // fails even though the request was accepted.
  env.on_write = OnWrite::Ignore;
  auto r = env.run({"project", "vcs", "add", "ABC", "--server", "https://git.example", "--path", "o/r"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: add VCS processor to ABC\n\nCaused by:\n    processor was created but was not returned by the "
            "project\n");
}

TEST(ProjectVcsUpdate, TheTargetCarriesItsTypeTheGivenValuesAndItsIdLast) {
  Env env;
  // The target keeps its type, then the given options in the order path, branch specification,
  // enabled, whatever their order on the command line, and its id last; kBare is sent as a bare
  // reference. An empty --branch-spec is sent as an empty string, and no options sends only type
  // and id.
  const struct {
    std::vector<std::string> options;
    std::string target;
  } cases[] = {
      {{"--enabled", "false"}, R"({"$type":"GiteaChangesProcessor","enabled":false,"id":"110-0"})"},
      {{"--branch-spec", "", "--path", "n/p", "--enabled=true"},
       R"({"$type":"GiteaChangesProcessor","path":"n/p","branchSpecification":"","enabled":true,"id":"110-0"})"},
      {{}, R"({"$type":"GiteaChangesProcessor","id":"110-0"})"},
  };
  for (const auto& c : cases) {
    env.yt.clear_requests();
    auto args = c.options;
    args.insert(args.begin(), {"project", "vcs", "update", "ABC", "110-0"});
    auto r = env.run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Updated VCS processor 110-0 for ABC.\n");
    EXPECT_EQ(sent(env.yt), (std::vector<std::string>{kProjectsGet, kProjectsGet, kRead, kWrite}));
    EXPECT_EQ(env.writes(), std::vector<std::string>{"{\"processors\":[" + c.target + ",{\"id\":\"110-1\"}]}"});
  }
  // An empty type is still sent.
  env.yt.clear_requests();
  // kBare has no stored type, so its update sends "$type" as an empty string.
  auto j = env.run({"project", "vcs", "update", "ABC", "110-1", "--path", "x", "--json"});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  EXPECT_EQ(Json::parse(j.out)["path"], "x");
  EXPECT_EQ(Json::parse(env.writes().back())["processors"][1].dump(), R"({"$type":"","path":"x","id":"110-1"})");
}

TEST(ProjectVcsUpdate, UnknownIdWritesNothingAndAnUnappliedChangeFails) {
  Env env;
  // An unknown id fails after the processors are read, and nothing is posted.
  auto missing = env.run({"project", "vcs", "update", "ABC", "110-9", "--enabled", "true"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            "Error: update VCS processor 110-9 for ABC\n\nCaused by:\n    VCS processor '110-9' not found on project "
            "'ABC'\n");
  EXPECT_EQ(env.writes(), std::vector<std::string>{});

  // YouTrack takes the list but keeps the processor as it was.
  env.on_write = OnWrite::Ignore;
  // The returned processor is checked against the requested values; since it is still enabled, the
  // update fails with nothing on stdout.
  auto kept = env.run({"project", "vcs", "update", "ABC", "110-0", "--enabled", "false"});
  EXPECT_EQ(kept.exit_code, 1);
  EXPECT_EQ(kept.err,
            "Error: update VCS processor 110-0 for ABC\n\nCaused by:\n    VCS processor '110-0' was not updated; the API "
            "accepted the request but the processor is unchanged\n");
  EXPECT_EQ(kept.out, "");
  // Nothing asked to change: what comes back is fine as it is.
  EXPECT_EQ(env.run({"project", "vcs", "update", "ABC", "110-0"}).exit_code, 0);

  // A fixed POST answer replaces the live handler and returns only kBare, so 110-0 is missing from
  // the response.
  env.yt.on_json("POST", kSettings, {{"processors", Json::array({kBare})}});
  auto gone = env.run({"project", "vcs", "update", "ABC", "110-0", "--path", "p"});
  EXPECT_EQ(gone.err,
            "Error: update VCS processor 110-0 for ABC\n\nCaused by:\n    VCS processor '110-0' was not returned after "
            "the update\n");
}

TEST(ProjectVcsDelete, TheOthersAsReferencesAndAProcessorThatStays) {
  Env env;
  auto r = env.run({"project", "vcs", "delete", "ABC", "110-1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Deleted VCS processor 110-1 from ABC.\n");
  // Delete makes the same requests as update: two project requests, the read, then one write.
  EXPECT_EQ(sent(env.yt), (std::vector<std::string>{kProjectsGet, kProjectsGet, kRead, kWrite}));
  auto j = env.run({"project", "vcs", "delete", "ABC", "110-0", "--json", "-q"});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  // The JSON form reports the action with "dry_run" false and "ok" true, and prints nothing else
  // even with quiet on.
  EXPECT_EQ(j.out,
            "{\n  \"project\": \"ABC\",\n  \"action\": \"vcs-delete\",\n  \"id\": \"110-0\",\n  \"dry_run\": false,\n"
            "  \"ok\": true\n}\n");
  // The first write posts 110-0 as a reference and leaves out 110-1. The second write, once 110-0
  // is the only processor left, posts an empty list.
  EXPECT_EQ(env.writes(), (std::vector<std::string>{R"({"processors":[{"id":"110-0","$type":"GiteaChangesProcessor"}]})",
                                                    R"({"processors":[]})"}));

  // Deleting 110-0 again fails, since it is gone from the stored list.
  auto missing = env.run({"project", "vcs", "delete", "ABC", "110-0"});
  EXPECT_EQ(missing.err,
            "Error: delete VCS processor 110-0 for ABC\n\nCaused by:\n    VCS processor '110-0' not found on project "
            "'ABC'\n");

  // With the write ignored, 110-0 is still in the response, so the delete fails and points to the
  // web UI.
  env.processors = {kGitea};
  env.on_write = OnWrite::Ignore;
  auto stays = env.run({"project", "vcs", "delete", "ABC", "110-0"});
  EXPECT_EQ(stays.exit_code, 1);
  EXPECT_EQ(stays.err,
            "Error: delete VCS processor 110-0 for ABC\n\nCaused by:\n    VCS processor '110-0' could not be removed via "
            "the API on this YouTrack; remove it from Administration > Projects > ABC > VCS in the web UI\n");
  EXPECT_EQ(stays.out, "");
}

// Dry runs resolve nothing. The project key appears in angle brackets exactly as typed, the
// unknown server and blank path are not checked, and no request reaches the fake.
TEST(ProjectVcsDryRun, PreviewsAsTypedAndSendsNothing) {
  Env env;
  const std::string endpoint = "POST /api/admin/projects/<a b&c>/plugins/vcsIntegrationSettings ";
  // The add preview names the server by url, puts enabled before the branch specification, and
  // escapes the quote and backslash as JSON. Update previews list only the given options, in the
  // order enabled, path, branch specification. The delete preview has no payload line.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"add", "a b&c", "--server", "https://unknown", "--path", "  ", "--branch-spec", "\"q\\"},
       "DRY-RUN: would send " + endpoint + "(processors, add)\n" +
           R"(payload: {"$type":"GiteaChangesProcessor","server":{"url":"https://unknown"},"path":"  ","enabled":true,)"
           R"("branchSpecification":"\"q\\"})" + "\n"},
      {{"update", "a b&c", "12"}, "DRY-RUN: would send " + endpoint + "(processors, id=12)\npayload: {}\n"},
      {{"update", "a b&c", "12", "--branch-spec", "b", "--path", "p", "--enabled", "false"},
       "DRY-RUN: would send " + endpoint + "(processors, id=12)\n" +
           R"(payload: {"enabled":false,"path":"p","branchSpecification":"b"})" + "\n"},
      {{"delete", "a b&c", "12"}, "DRY-RUN: would send " + endpoint + "(processors, remove id=12)\n"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    // Here --dry-run comes before the command, and further down it comes after it; both placements
    // are accepted.
    args.insert(args.begin(), {"--dry-run", "project", "vcs"});
    auto r = env.run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    args.push_back("-q");
    // Quiet silences the preview entirely.
    EXPECT_EQ(env.run(args).out, "");
  }
  auto j = env.run({"project", "vcs", "delete", "ABC", "12", "--dry-run", "--json", "-q"});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  // The JSON delete preview carries a null payload, while an update with no options gets an empty
  // object.
  EXPECT_EQ(j.out,
            "{\n  \"project\": \"ABC\",\n  \"action\": \"vcs-delete\",\n  \"dry_run\": true,\n  \"endpoint\": \"POST "
            "/api/admin/projects/<ABC>/plugins/vcsIntegrationSettings (processors, remove id=12)\",\n  \"payload\": "
            "null\n}\n");
  EXPECT_EQ(Json::parse(env.run({"--dry-run", "project", "vcs", "update", "ABC", "1", "--json"}).out)["payload"],
            Json::object());
  EXPECT_EQ(env.yt.requests().size(), 0u);
}

}  // namespace
