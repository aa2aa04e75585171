/*
 * End-to-end tests of `vorn config show`, `view` and `set`. Most tests build an Env, a CliEnv
 * around the binary holding one instance named work with the given YAML. They run one command and
 * compare the output and error text and, for set, the resulting file contents and permissions. The
 * last tests check two things: commands fail with a fixed message when nothing is configured, and
 * a directory or FIFO in place of a configuration file is refused rather than read.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cli_env.hpp"

namespace VORN_UNITY_ID {

// Returns the whole file as one string.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Env : vorn::testing::CliEnv {
  explicit Env(const std::string& instance_text) : CliEnv(VORN_BINARY) { configure("work", instance_text); }
  // Assumes configure stores instance work under the name config-work.yml in the environment's
  // directory.
  std::string instance_file() const { return file("config-work.yml"); }
};

TEST(ConfigShow, MasksTheTokenByCharacters) {
  // Tokens longer than eight characters keep their first and last four characters around "...".
  // Eight or fewer collapse to "...", and an empty token shows nothing. The last case counts
  // characters, not bytes: 10 two-byte characters keep 4 at each end.
  struct Case {
    std::string token, shown;
  } cases[] = {
      {"abcdefghi", "abcd...fghi"},
      {"abcdefgh", "..."},
      {"a", "..."},
      {"", ""},
      {"äöüßéèêëçñ", "äöüß...êëçñ"},
  };
  for (const auto& c : cases) {
    Env s("url: https://yt.example.com\ntoken: \"" + c.token + "\"\nboard_name: Team\n");
    auto r = s.run({"config", "show"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "YouTrack URL: https://yt.example.com\nAPI Token: " + c.shown +
                         "\nDefault Board: Team\nDefault Sprint: \n")
        << c.token;
  }
}

TEST(ConfigView, PrintsTheRecordAsWrittenAgain) {
  Env s("# a comment\nextra: 1\ntoken: secret-token\nurl: https://yt.example.com\ndefault_sprint: S1\n");
  auto r = s.run({"config", "view"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The comment and the unknown key extra are dropped. Known keys come out in the order url,
  // token, default_sprint, not in file order.
  EXPECT_EQ(r.out, "url: https://yt.example.com\ntoken: secret-token\ndefault_sprint: S1\n");
}

TEST(ConfigSet, StoresTheValueAndNamesTheSource) {
  Env s("url: https://yt.example.com\ntoken: t\ndefault_sprint: S1\n");
  // --dry-run does not hold config set back: the file is still written.
  auto r = s.run({"--dry-run", "config", "set", "board", "Team A"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Set board in instance 'work'\n");
  // The user-facing key board is stored as board_name, and sprint as default_sprint.
  EXPECT_NE(slurp(s.instance_file()).find("board_name: Team A"), std::string::npos) << slurp(s.instance_file());
  // The rewritten file ends up readable and writable by its owner only (0600).
  EXPECT_EQ(std::filesystem::status(s.instance_file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Setting sprint to an empty value removes the default_sprint key instead of writing it empty.
  r = s.run({"config", "set", "sprint", ""});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(slurp(s.instance_file()).find("default_sprint"), std::string::npos) << slurp(s.instance_file());
}

TEST(ConfigSet, ExplicitFileIsTheSource) {
  Env s("url: u\ntoken: t\n");
  auto file = s.home.file("own.yml");
  std::ofstream(file) << "url: https://a.example.com\ntoken: t\n";
  // With --config, that file is changed and named in the message, while the instance file keeps
  // its exact text.
  auto r = s.run({"--config", file, "config", "set", "url", "https://b.example.com"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Set url in " + file + "\n");
  EXPECT_NE(slurp(file).find("https://b.example.com"), std::string::npos);
  EXPECT_EQ(slurp(s.instance_file()), "url: u\ntoken: t\n");
}

TEST(ConfigSet, UnknownKeyWritesNothing) {
  const std::string text = "url: https://yt.example.com\ntoken: t\n";
  Env s(text);
  // Keys match case-sensitively, so Token is refused, and the file stays untouched.
  auto r = s.run({"config", "set", "Token", "x"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: unknown config key: Token (valid: url, token, sprint, board)\n");
  EXPECT_EQ(slurp(s.instance_file()), text);
}

TEST(ConfigCommand, EveryCommandNeedsAConfiguration) {
  for (std::vector<std::string> args : {std::vector<std::string>{"config", "show"}, {"config", "view"},
                                        {"config", "set", "url", "x"}}) {
    // A fresh environment with no instance for each command; afterwards no config-x.yml file may
    // exist.
    vorn::testing::CliEnv bare(VORN_BINARY);
    auto r = bare.run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: no instance configured. Run `vorn auth login --base-url <url>` to create one.\n");
    EXPECT_FALSE(std::filesystem::exists(bare.file("config-x.yml")));
  }
}

// What stands where a configuration file should be but is no regular file
// is refused at once with its path, never read as an empty configuration.
TEST(ConfigCommand, OnlyRegularFilesAreRead) {
  vorn::testing::CliEnv s(VORN_BINARY);
  const std::string dir = s.home.file("dir.yml");
  std::filesystem::create_directories(dir);
  // Every refusal ends with this cause; only the path in the context line differs.
  const std::string refused = "\n\nCaused by:\n    not a regular file\n";
  for (std::vector<std::string> args : {std::vector<std::string>{"config", "show"}, {"config", "set", "url", "x"}}) {
    // --config pointing at a directory must fail before anything is read or written.
    args.insert(args.begin(), {"--config", dir});
    auto r = s.run(args);
    EXPECT_EQ(r.exit_code, 1) << args[2];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: read " + dir + refused) << args[2];
  }

  // A directory standing in for the default config.yml is refused the same way.
  std::filesystem::create_directories(s.file("config.yml"));
  auto r = s.run({"config", "show"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: read " + s.file("config.yml") + refused);
  std::filesystem::remove(s.file("config.yml"));

  // A FIFO would hold a blocking open until some writer came.
  ASSERT_EQ(::mkfifo(s.file("config.yml").c_str(), 0600), 0);
  r = s.run({"config", "show"});
  // No timeout shows the open did not block waiting for a writer on the FIFO.
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: read " + s.file("config.yml") + refused);
  // auth list wraps the same refusal in a "read default" context, so the two causes are numbered 0
  // and 1.
  r = s.run({"auth", "list"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: read default\n\nCaused by:\n    0: read " + s.file("config.yml") + "\n    1: not a regular file\n");
  std::filesystem::remove(s.file("config.yml"));
  // Here the instance work exists and is selected, and then only its own file is replaced by a
  // FIFO. The error names the instance and the path it was loaded from.
  s.instance("work", "url: u\ntoken: t\n");
  s.pointer("work");
  std::filesystem::remove(s.file("config-work.yml"));
  ASSERT_EQ(::mkfifo(s.file("config-work.yml").c_str(), 0600), 0);
  r = s.run({"config", "show"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: load instance 'work' from " + s.file("config-work.yml") + "\n\nCaused by:\n    0: read " +
                       s.file("config-work.yml") + "\n    1: not a regular file\n");
}

}  // namespace
