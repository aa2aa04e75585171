/*
 * These tests run the built vorn binary's `auth` commands against a fake YouTrack server inside an
 * isolated config directory. Login runs under a pseudo-terminal, so the token is typed at a hidden
 * prompt; the Env helper checks that the prompt appeared and that the typed token was not echoed.
 * The tests inspect the per-instance config files and the config.yml pointer that names the
 * default, their contents and permissions, and the stdout, stderr and exit codes of list, use,
 * logout and verify. Each test, and each failure case, builds its own Env, so files and recorded
 * requests do not carry over.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cli_env.hpp"
#include "fake_youtrack.hpp"
#include "process.hpp"
#include "pty.hpp"

namespace VORN_UNITY_ID {

namespace fs = std::filesystem;
using vorn::testing::Json;
using vorn::testing::Response;

// Reads a whole file into a string. A missing file yields an empty string, because nothing can be
// extracted from the unopened stream.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Masks the status down to the nine rwx bits, so file-type and special bits do not affect the
// comparison.
fs::perms mode(const std::string& path) { return fs::status(path).permissions() & fs::perms::all; }

struct Env : vorn::testing::CliEnv {
  vorn::testing::FakeYouTrack yt;

  Env() : CliEnv(VORN_BINARY) {}
  // The token is typed at the hidden prompt of the controlling terminal.
  vorn::testing::TerminalResult login(std::vector<std::string> args, const std::string& typed) {
    args.insert(args.begin(), {"auth", "login"});
    // Waits for the prompt text, then sends the token and a newline as keystrokes.
    auto r = vorn::testing::run_with_terminal(VORN_BINARY, {.args = std::move(args), .env = env()}, "API token: ",
                                              typed + "\n");
    EXPECT_TRUE(r.prompt_seen) << r.terminal << r.err;
    // Hidden input: the token never appears on the terminal.
    if (typed.find_first_not_of(' ') != std::string::npos) {
      auto after_prompt = r.terminal.find("API token: ");
      if (after_prompt != std::string::npos) {
        // 11 is the length of "API token: ", so the search starts right after the prompt.
        EXPECT_EQ(r.terminal.find(typed, after_prompt + 11), std::string::npos) << r.terminal;
      }
    }
    return r;
  }
};

TEST(AuthLogin, FirstLoginSavesTheInstanceOwnerOnlyAndMakesItTheDefault) {
  Env s;
  s.yt.require_token("tok-1");
  s.yt.on_json("GET", "/api/users/me", {{"login", "alice"}, {"fullName", "Alice A"}});
  // The padded URL with trailing slashes and the padded token are both accepted. The fake only
  // takes "tok-1", and the printed URL has no padding or slashes, so both values are trimmed.
  auto r = s.login({"--base-url", "  " + s.yt.base_url() + "/// ", "--instance", "work"}, "  tok-1 ");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Authenticated as alice (Alice A) on " + s.yt.base_url() +
                       "\nSaved credentials to instance 'work'\nSet default instance to 'work'\n");
  ASSERT_EQ(s.yt.requests().size(), 1u);
  EXPECT_EQ(s.yt.requests()[0].target, "/api/users/me?fields=login,fullName");
  EXPECT_EQ(s.yt.requests()[0].header("Accept"), "application/json");
  auto saved = slurp(s.file("config-work.yml"));
  EXPECT_NE(saved.find(s.yt.base_url() + "\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("token: tok-1\n"), std::string::npos) << saved;
  // The saved instance file must be readable and writable by its owner only (0600).
  EXPECT_EQ(mode(s.file("config-work.yml")), fs::perms::owner_read | fs::perms::owner_write);
  // The first login creates the pointer file and makes the new instance the default.
  EXPECT_EQ(slurp(s.file("config.yml")), "default: work\n");

  // A second login to another instance keeps the default.
  auto again = s.login({"--base-url", s.yt.base_url(), "--instance", "other"}, "tok-1");
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "Authenticated as alice (Alice A) on " + s.yt.base_url() +
                           "\nSaved credentials to instance 'other'\n");
  EXPECT_EQ(slurp(s.file("config.yml")), "default: work\n");
}

TEST(AuthLogin, ReloginReplacesTheTokenAndKeepsSprintAndBoard) {
  Env s;
  s.instance("work", "url: https://old.example.com\ntoken: old\ndefault_sprint: S1\nboard_name: Team\n");
  s.pointer("work");
  s.yt.on_json("GET", "/api/users/me", {{"login", "bob"}, {"fullName", nullptr}});
  auto r = s.login({"--base-url", s.yt.base_url(), "--instance", "work"}, "new-token");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A null fullName drops the parenthesised name. No "Set default" line is printed because the
  // pointer already names work.
  EXPECT_EQ(r.out, "Authenticated as bob on " + s.yt.base_url() + "\nSaved credentials to instance 'work'\n");
  auto show = s.run({"config", "view"});
  // Only url and token are rewritten. The other keys survive, in their original order.
  EXPECT_EQ(show.out, "url: " + s.yt.base_url() + "\ntoken: new-token\ndefault_sprint: S1\nboard_name: Team\n");
}

TEST(AuthLogin, ExplicitConfigFileGetsOnlyUrlAndToken) {
  Env s;
  s.yt.on_json("GET", "/api/users/me", {{"login", "bob"}});
  auto path = s.home.file("sub/own.yml");
  fs::create_directories(s.home.file("sub"));
  // --config sends the credentials to that path instead of the instance store. --instance is then
  // ignored, and no pointer file is written.
  auto r = s.login({"--base-url", s.yt.base_url(), "--config", path, "--instance", "ignored"}, "tok");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Authenticated as bob on " + s.yt.base_url() + "\nSaved credentials to " + path + "\n");
  auto saved = slurp(path);
  EXPECT_NE(saved.find("token: tok\n"), std::string::npos);
  EXPECT_EQ(saved.find("default_sprint"), std::string::npos);
  EXPECT_FALSE(fs::exists(s.file("config.yml")));
  EXPECT_FALSE(fs::exists(s.file("config-ignored.yml")));
}

TEST(AuthLogin, FailuresSaveNothing) {
  struct Case {
    std::string name;
    Response reply;
    std::string typed;
    std::vector<std::string> extra;
    // error_start is compared as a prefix of stderr, because several messages continue with a
    // "Caused by" chain.
    std::string error_start;  // "@" stands for the base URL
    // The empty-token case expects 0 requests, so it is refused before any call. The IP-host case
    // expects 1, so the token is checked before the instance name is derived.
    std::size_t requests;
  } cases[] = {
      {"401", Response::error(401, "Unauthorized"), "bad", {"--instance", "work"},
       "Error: token rejected by @ (HTTP 401 Unauthorized); not saved\n", 1},
      {"403", Response::error(403, "Forbidden"), "bad", {"--instance", "work"},
       "Error: token rejected by @ (HTTP 403 Forbidden); not saved\n", 1},
      {"500 once", Response::text("boom", "text/plain", 500), "tok", {"--instance", "work"},
       "Error: unexpected response from @ (HTTP 500 Internal Server Error): boom\n", 1},
      {"no login", Response::json({{"fullName", "x"}}), "tok", {"--instance", "work"},
       "Error: parse @/api/users/me?fields=login,fullName response\n\nCaused by:\n", 1},
      {"empty token", Response::json({{"login", "x"}}), "   ", {"--instance", "work"}, "Error: token is empty\n", 0},
      {"ip host", Response::json({{"login", "x"}}), "tok", {},
       "Error: could not derive instance name from --base-url; pass --instance <name> explicitly\n\nCaused by:\n", 1},
  };
  for (const auto& c : cases) {
    Env s;
    s.yt.on("GET", "/api/users/me", c.reply);
    std::vector<std::string> args{"--base-url", s.yt.base_url()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = s.login(args, c.typed);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    auto expected = c.error_start;
    // Only the first "@" is replaced. Each message here contains at most one.
    if (auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, s.yt.base_url());
    EXPECT_EQ(r.err.rfind(expected, 0), 0u) << c.name << ": " << r.err;
    EXPECT_EQ(s.yt.requests().size(), c.requests) << c.name;
    EXPECT_FALSE(fs::exists(s.file("config-work.yml"))) << c.name;
    EXPECT_FALSE(fs::exists(s.file("config.yml"))) << c.name;
  }
}

TEST(AuthLogin, UnreachableServerNamesTheRequest) {
  Env s;
  std::string base;
  {
    // Starting and then destroying a fake leaves a port with nothing listening, so the login's
    // connection fails.
    vorn::testing::FakeYouTrack gone;  // a port that was just free
    base = gone.base_url();
  }
  auto r = s.login({"--base-url", base, "--instance", "work"}, "tok");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("Error: GET " + base + "/api/users/me?fields=login,fullName\n\nCaused by:\n", 0), 0u) << r.err;
  // The failure names the full GET target, and the config directory is not even created.
  EXPECT_FALSE(fs::exists(s.dir()));
}

TEST(AuthList, TableJsonAndEmptyStore) {
  Env s;
  auto empty = s.run({"auth", "list", "--json"});
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out, "[]\n");
  // The empty store prints [] for JSON and a hint for the table view.
  EXPECT_EQ(s.run({"auth", "list"}).out, "No instances. Run `vorn auth login --base-url <url>`.\n");

  s.instance("zeta", "url: u\ntoken: t\n");
  s.instance("alpha", "url: u\ntoken: t\n");
  // Instances are created out of order and the pointer names zeta. The listing is sorted by name,
  // with * marking the default.
  s.pointer("zeta");
  auto table = s.run({"auth", "list"});
  EXPECT_EQ(table.exit_code, 0) << table.err;
  EXPECT_EQ(table.out,
            "+---------+-------+\n"
            "| DEFAULT | NAME  |\n"
            "+=================+\n"
            "|         | alpha |\n"
            "|---------+-------|\n"
            "| *       | zeta  |\n"
            "+---------+-------+\n");
  auto json = s.run({"auth", "list", "--json"});
  EXPECT_EQ(json.out,
            "[\n  {\n    \"name\": \"alpha\",\n    \"default\": false\n  },\n"
            "  {\n    \"name\": \"zeta\",\n    \"default\": true\n  }\n]\n");
}

TEST(AuthUse, SwitchesOnlyToAnExistingInstanceAndHonoursDryRunAndQuiet) {
  Env s;
  s.instance("work", "url: u\ntoken: t\n");
  s.instance("home", "url: u\ntoken: t\n");
  s.pointer("work");

  // An unknown name fails before the pointer is touched.
  auto missing = s.run({"auth", "use", "nope"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            "Error: instance 'nope' does not exist; run `vorn auth login --base-url <url>` first or `vorn auth list` to "
            "see what's available\n");

  auto dry = s.run({"--dry-run", "auth", "use", "home"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out, "DRY-RUN: would set default instance to 'home' (write " + s.file("config.yml") + ")\n");
  // --quiet silences even the dry-run description. The pointer still names work until the real
  // run.
  auto dry_quiet = s.run({"--dry-run", "--quiet", "auth", "use", "home"});
  EXPECT_EQ(dry_quiet.exit_code, 0);
  EXPECT_EQ(dry_quiet.out, "");
  EXPECT_EQ(slurp(s.file("config.yml")), "default: work\n");

  auto done = s.run({"auth", "use", "home"});
  EXPECT_EQ(done.exit_code, 0) << done.err;
  EXPECT_EQ(done.out, "Default instance is now 'home'.\n");
  EXPECT_EQ(slurp(s.file("config.yml")), "default: home\n");
}

TEST(AuthLogout, GuardsTheDefaultAndRemovesWithForce) {
  Env s;
  s.instance("work", "url: u\ntoken: t\n");
  s.instance("home", "url: u\ntoken: t\n");
  s.pointer("work");

  // Without a name, logout targets the default. Removing the default is refused even under
  // --dry-run unless --force is given.
  for (std::vector<std::string> args : {std::vector<std::string>{"auth", "logout"}, {"--dry-run", "auth", "logout", "work"}}) {
    auto refused = s.run(args);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err,
              "Error: 'work' is the default instance; switch the default with `vorn auth use <other>` first or pass "
              "`--force`\n");
  }
  auto dry = s.run({"--dry-run", "auth", "logout", "--force"});
  EXPECT_EQ(dry.out, "DRY-RUN: would delete " + s.file("config-work.yml") + " and clear the default pointer\n");
  EXPECT_TRUE(fs::exists(s.file("config-work.yml")));

  auto other = s.run({"auth", "logout", "home"});
  EXPECT_EQ(other.exit_code, 0) << other.err;
  EXPECT_EQ(other.out, "Removed instance 'home'.\n");
  EXPECT_FALSE(fs::exists(s.file("config-home.yml")));

  // A forced removal of the default also deletes config.yml, which leaves no default.
  auto forced = s.run({"auth", "logout", "work", "--force"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(forced.out, "Removed instance 'work'.\n(Was the default; no instance is currently default.)\n");
  EXPECT_FALSE(fs::exists(s.file("config-work.yml")));
  EXPECT_FALSE(fs::exists(s.file("config.yml")));

  // With the pointer gone, a nameless logout has nothing to target.
  auto nothing = s.run({"auth", "logout"});
  EXPECT_EQ(nothing.exit_code, 1);
  EXPECT_EQ(nothing.err,
            "Error: no instance name supplied and no default set; pass a name or run `vorn auth list`\n");
  // home was already removed earlier in this test.
  auto gone = s.run({"auth", "logout", "home"});
  EXPECT_EQ(gone.err, "Error: instance 'home' does not exist\n");
}

TEST(AuthVerify, TextJsonAndQuiet) {
  Env s;
  s.yt.require_token("tok");
  s.instance("work", "url: " + s.yt.base_url() + "/\ntoken: tok\n");
  s.pointer("work");
  s.yt.on_json("GET", "/api/users/me", {{"id", "1-1"}, {"login", "alice"}, {"fullName", "Alice A"}});

  auto text = s.run({"auth", "verify"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  // The stored URL keeps its trailing slash in the message.
  EXPECT_EQ(text.out, "OK: authenticated as alice (Alice A) on " + s.yt.base_url() + "/ (instance 'work').\n");
  EXPECT_EQ(s.run({"--quiet", "auth", "verify"}).out, "");
  // JSON output ignores --quiet. Its keys come in the order ok, instance, user, and instance holds
  // the same label the text output uses.
  auto json = s.run({"--quiet", "auth", "verify", "--json"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  auto value = Json::parse(json.out);
  std::vector<std::string> keys;
  for (const auto& [k, v] : value.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "instance", "user"}));
  EXPECT_EQ(value["ok"], true);
  EXPECT_EQ(value["instance"], "instance 'work'");
  EXPECT_EQ(value["user"]["login"], "alice");

  // Rewriting the instance with a token the fake rejects makes verify fail. The error context
  // names only the endpoint path.
  s.instance("work", "url: " + s.yt.base_url() + "\ntoken: wrong\n");
  auto rejected = s.run({"auth", "verify"});
  EXPECT_EQ(rejected.exit_code, 1);
  EXPECT_EQ(rejected.err.rfind("Error: verify token against /api/users/me\n\nCaused by:\n", 0), 0u) << rejected.err;
}

}  // namespace
