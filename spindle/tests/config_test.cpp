// The configuration record and its files, in a temporary directory.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "chain_text.hpp"
#include "platform/error.hpp"
#include "spindle/config.hpp"

namespace fs = std::filesystem;

namespace VORN_UNITY_ID {

using spindle::Config;

using spindle::testing::chain_text;

// Gives each test its own fresh directory under /tmp, removed with everything in it afterwards.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/spindle-test-XXXXXX";
    // mkdtemp rewrites the XXXXXX of tmpl in place, and dir_ copies the result before tmpl goes
    // out of scope.
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

// The token is assigned through set. An empty sprint or board leaves that key out of to_yaml, as
// the second expectation shows.
Config make(std::string url, std::string token, std::string sprint = "", std::string board = "") {
  Config c;
  c.url = std::move(url);
  c.token.set(token);
  c.default_sprint = std::move(sprint);
  c.board_name = std::move(board);
  return c;
}

TEST(ConfigYaml, WrittenFormAndQuoting) {
  // url and token are written even when empty, while the two optional keys appear only when
  // non-empty.
  EXPECT_EQ(Config{}.to_yaml(), "url: ''\ntoken: ''\n");
  EXPECT_EQ(make("https://yt.example.com", "perm:abc.def==", "", "Team").to_yaml(),
            "url: https://yt.example.com\ntoken: perm:abc.def==\nboard_name: Team\n");
  struct Case {
    std::string value, line;
  };
  // Values a YAML reader could take as a number, boolean, null, mapping or comment must come out
  // single-quoted; plain text, even with an apostrophe, stays unquoted.
  const Case cases[] = {
      {"42", "default_sprint: '42'"},     {"3.5", "default_sprint: '3.5'"},   {"yes", "default_sprint: 'yes'"},
      {"Off", "default_sprint: 'Off'"},   {"N", "default_sprint: 'N'"},       {"null", "default_sprint: 'null'"},
      {"~", "default_sprint: '~'"},       {"Sprint 7", "default_sprint: Sprint 7"},
      {"a: b", "default_sprint: 'a: b'"}, {"#x", "default_sprint: '#x'"},     {"it's", "default_sprint: it's"},
      {"0x1F", "default_sprint: '0x1F'"},
  };
  for (const auto& c : cases) {
    auto text = make("u", "t", c.value).to_yaml();
    EXPECT_EQ(text, "url: u\ntoken: t\n" + c.line + "\n") << c.value;
    // Each written form must read back to exactly the original text, so quoting never leaks into
    // the value.
    EXPECT_EQ(Config::from_yaml(text).default_sprint, c.value);
  }
  // A line feed goes into a literal block and reads back unchanged.
  for (std::string v : {"two\nlines", "trailing\n", " lead\nx"}) {
    auto text = make("u", "t", v).to_yaml();
    // Such values must be written as a literal block, and the round trip must keep the leading
    // space and trailing line feed.
    EXPECT_NE(text.find("default_sprint: |"), std::string::npos) << text;
    EXPECT_EQ(Config::from_yaml(text).default_sprint, v);
  }
}

TEST(ConfigYaml, ReadingTakesRawTextAndRefusesDuplicatesAndNesting) {
  // Values are taken as their raw text: 42 and true stay strings, the comment line is ignored and
  // the unknown key other does not fail the read.
  auto c = Config::from_yaml("# c\nurl: http://x\ntoken: t\ndefault_sprint: 42\nboard_name: true\nother: 1\n");
  EXPECT_EQ(c.url, "http://x");
  EXPECT_EQ(c.default_sprint, "42");
  EXPECT_EQ(c.board_name, "true");
  EXPECT_EQ(Config::from_yaml("{url: a, token: '007'}").token.expose(), "007");
  // An empty document, or one holding only a comment, gives a default Config rather than an error.
  EXPECT_EQ(Config::from_yaml("").url, "");
  EXPECT_EQ(Config::from_yaml("# only a comment\n").url, "");
  // A repeated key, a list or mapping as a value, a top-level list and an unclosed quote all
  // throw.
  EXPECT_THROW(Config::from_yaml("url: a\nurl: b\n"), std::exception);
  EXPECT_THROW(Config::from_yaml("url: [a]\n"), std::exception);
  EXPECT_THROW(Config::from_yaml("url: {a: b}\n"), std::exception);
  EXPECT_THROW(Config::from_yaml("- a\n"), std::exception);
  EXPECT_THROW(Config::from_yaml("url: 'open\n"), std::exception);
}

TEST_F(TempDir, SaveLoadRoundTripWithOwnerOnlyMode) {
  fs::path path = dir_ / "nested" / "config-work.yml";
  // A 300-byte token ending in whitespace, and a url with surrounding spaces, check that nothing
  // is trimmed or cut.
  std::string token(300, 'k');
  token += " \t";
  auto c = make(" https://yt/ ", token, "Sprint 1", "");
  // Saving creates the missing nested directory.
  c.save(path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the owner may read and write the saved file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = Config::load(path);
  EXPECT_EQ(back.url, " https://yt/ ");
  EXPECT_EQ(back.token.expose(), token);
  EXPECT_EQ(back.default_sprint, "Sprint 1");

  // A world-readable file is replaced by an owner-only one; no temporary stays.
  ::chmod(path.c_str(), 0644);
  // set_value takes the short key board for board_name.
  back.set_value("board", "Team");
  back.save(path);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the config file remains in its directory, so no temporary from the save is left over.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
  back.set_value("board", "");
  back.save(path);
  // Setting board to empty drops the board_name line on the next save.
  EXPECT_EQ(read(path).find("board_name"), std::string::npos);
}

TEST_F(TempDir, UnknownKeysAreDroppedOnSave) {
  fs::path path = dir_ / "c.yml";
  write(path, "url: a\ntoken: b\nextra: 5\ndefault_sprint: 42\n");
  Config::load(path).save(path);
  // The unknown key extra is lost, and 42, unquoted on disk, gains quotes when written back.
  EXPECT_EQ(read(path), "url: a\ntoken: b\ndefault_sprint: '42'\n");
}

TEST_F(TempDir, LoadErrors) {
  fs::path missing = dir_ / "missing.yml";
  // A missing file fails with a hint to log in, followed by the underlying error further down the
  // chain.
  EXPECT_TRUE(chain_text([&] { Config::load(missing); })
                  .starts_with("config file not found at " + missing.string() +
                               ", please run 'vorn auth login --base-url <url>' | "));
  // load_or_default turns the missing file into a default Config instead.
  EXPECT_EQ(Config::load_or_default(missing).url, "");
  fs::path twice = dir_ / "twice.yml";
  write(twice, "url: a\nurl: b\n");
  // A parse failure is wrapped with the file's path, ahead of the parser's own message.
  EXPECT_TRUE(chain_text([&] { Config::load(twice); }).starts_with("parse " + twice.string() + " | "));
  fs::path empty = dir_ / "empty.yml";
  write(empty, "");
  // An empty file loads, but client refuses a Config without url and token.
  EXPECT_EQ(chain_text([&] { Config::load(empty).client(); }),
            "url and token must be set; run 'vorn auth login --base-url <url>'");
}

TEST(Config, SetValue) {
  Config c;
  c.set_value("url", " x ");
  c.set_value("token", "t1");
  c.set_value("token", "t2");
  c.set_value("sprint", "S");
  EXPECT_EQ(c.url, " x ");
  EXPECT_EQ(c.token.expose(), "t2");
  EXPECT_EQ(c.default_sprint, "S");
  // Keys are case-sensitive; an unknown one lists the valid keys and leaves the Config unchanged.
  EXPECT_EQ(chain_text([&] { c.set_value("URL", "y"); }), "unknown config key: URL (valid: url, token, sprint, board)");
  EXPECT_EQ(c.url, " x ");
  // The client receives the url with its spaces untouched.
  EXPECT_EQ(c.client().base_url(), " x ");
}

TEST(Config, SourceLabels) {
  EXPECT_EQ(spindle::ConfigSource::instance("work").label(), "instance 'work'");
  EXPECT_EQ(spindle::ConfigSource::file("/tmp/a.yml").label(), "/tmp/a.yml");
}

TEST(Config, ConfigHome) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // The environment is process-wide, so both variables are saved here and restored at the end.
  std::string saved_xdg = xdg ? xdg : "", saved_home = home ? home : "";
  ::setenv("XDG_CONFIG_HOME", "/x/conf", 1);
  EXPECT_EQ(spindle::xdg_config_home(), fs::path("/x/conf"));
  ::setenv("XDG_CONFIG_HOME", "", 1);
  ::setenv("HOME", "/home/u", 1);
  // An empty XDG_CONFIG_HOME counts as unset and falls back to HOME/.config.
  EXPECT_EQ(spindle::xdg_config_home(), fs::path("/home/u/.config"));
  ::setenv("HOME", "", 1);
  // An empty HOME gives a relative .config, while an unset HOME throws.
  EXPECT_EQ(spindle::xdg_config_home(), fs::path(".config"));
  ::unsetenv("HOME");
  EXPECT_EQ(chain_text([] { spindle::xdg_config_home(); }), "HOME not set");
  xdg ? ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
  home ? ::setenv("HOME", saved_home.c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
