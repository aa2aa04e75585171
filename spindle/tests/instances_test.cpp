// Named instances, the default pointer and names derived from URLs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "chain_text.hpp"
#include "platform/error.hpp"
#include "spindle/config.hpp"
#include "spindle/instances.hpp"

namespace fs = std::filesystem;

namespace VORN_UNITY_ID {

using spindle::Instances;

using spindle::testing::chain_text;

// A temporary configuration home for the duration of one test.
class Store : public ::testing::Test {
 protected:
  // Points XDG_CONFIG_HOME at a fresh directory and clears VORNKIT_INSTANCE, so the store lives
  // under home_/vornkit and no instance comes from the environment unless a test sets one.
  void SetUp() override {
    char tmpl[] = "/tmp/spindle-store-XXXXXX";
    home_ = mkdtemp(tmpl);
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Kept as an optional so TearDown can tell an unset variable from an empty one.
    saved_ = xdg ? std::optional<std::string>(xdg) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
    ::unsetenv("VORNKIT_INSTANCE");
    root_ = home_ / "vornkit";
  }
  void TearDown() override {
    saved_ ? ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("VORNKIT_INSTANCE");
    fs::remove_all(home_);
  }
  // Writes straight into the store directory, bypassing Config::save, to set up contents a save
  // would never produce.
  void write(const std::string& name, const std::string& text) {
    fs::create_directories(root_);
    std::ofstream(root_ / name, std::ios::binary) << text;
  }
  fs::path home_, root_;
  std::optional<std::string> saved_;
};

TEST_F(Store, ListsOnlyInstanceFilesSorted) {
  EXPECT_TRUE(Instances::on_disk().list().empty());
  // Only config-<name>.yml counts: the pointer config.yml, an empty name, a capital C and the
  // .yaml extension are skipped, while a name with a space or capital still lists.
  for (auto name : {"config-.yml", "config.yml", "Config-a.yml", "config-a.yaml", "config-A b.yml", "config-b.yml",
                    "config-a.yml"})
    write(name, "");
  // Names come out sorted by byte value, uppercase first.
  EXPECT_EQ(Instances::on_disk().list(), (std::vector<std::string>{"A b", "a", "b"}));
}

// Runs fn on a thread; a FIFO that fn blocks on is opened for writing after
// a generous wait, so that a hang fails the test instead of stalling it.
std::string chain_without_hanging(const fs::path& fifo, std::function<void()> fn) {
  auto done = std::async(std::launch::async, [fn] { return chain_text(fn); });
  if (done.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
    // Opening the FIFO for writing and closing it releases a reader blocked on it; a failed open
    // is ignored.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    // The prefix makes the mismatch visible, so a hang fails the expectation instead of stalling
    // the run.
    return "<blocked> " + done.get();
  }
  return done.get();
}

// Only regular files are read: a directory or a FIFO where a store file
// stands fails at once, naming the path, and never reads as empty.
TEST_F(Store, OnlyRegularFilesAreRead) {
  const fs::path pointer = root_ / "config.yml";
  const fs::path instance = root_ / "config-work.yml";
  // A directory stands where the pointer belongs; reading the pointer and resolving a name both
  // report it.
  fs::create_directories(pointer);
  EXPECT_EQ(chain_text([] { Instances::on_disk().read_default_pointer(); }),
            "read " + pointer.string() + " | not a regular file");
  EXPECT_EQ(chain_text([] { Instances::on_disk().resolve("work"); }),
            "read " + pointer.string() + " | not a regular file");
  fs::remove(pointer);

  fs::create_directories(instance);
  // An instance failure is wrapped twice, once with the instance and its path and once with the
  // read.
  EXPECT_EQ(chain_text([] { spindle::Config::load_active(std::nullopt, "work"); }),
            "load instance 'work' from " + instance.string() + " | read " + instance.string() + " | not a regular file");
  // An explicit path that is a directory fails alike, whether loaded as active or with a default
  // fallback.
  EXPECT_EQ(chain_text([&] { spindle::Config::load_active(root_, std::nullopt); }),
            "read " + root_.string() + " | not a regular file");
  EXPECT_EQ(chain_text([&] { spindle::Config::load_or_default(root_); }), "read " + root_.string() + " | not a regular file");
  fs::remove(instance);

  ASSERT_EQ(::mkfifo(pointer.c_str(), 0600), 0);
  EXPECT_EQ(chain_without_hanging(pointer, [] { Instances::on_disk().read_default_pointer(); }),
            "read " + pointer.string() + " | not a regular file");
  fs::remove(pointer);
  ASSERT_EQ(::mkfifo(instance.c_str(), 0600), 0);
  EXPECT_EQ(chain_without_hanging(instance, [&] { spindle::Config::load(instance); }),
            "read " + instance.string() + " | not a regular file");
  // /dev/null, a character device, is refused too rather than read as an empty config.
  EXPECT_EQ(chain_text([] { spindle::Config::load("/dev/null"); }), "read /dev/null | not a regular file");

  // A regular file still reads whole.
  fs::remove(instance);
  // A 100000-byte token checks that a regular file is read whole.
  const std::string token(100000, 't');
  write("config-work.yml", "url: https://work.example.com\ntoken: " + token + "\n");
  EXPECT_EQ(spindle::Config::load(instance).token.expose(), token);
}

TEST_F(Store, DefaultPointer) {
  auto store = Instances::on_disk();
  EXPECT_EQ(store.read_default_pointer(), std::nullopt);
  store.write_default_pointer("yes");
  std::ifstream in(root_ / "config.yml");
  std::string line;
  std::getline(in, line);
  // The name yes is quoted so it reads back as a string.
  EXPECT_EQ(line, "default: 'yes'");
  EXPECT_EQ(store.read_default_pointer(), "yes");
  // A blank file, an empty or whitespace-only name and a file without a default key all mean no
  // default.
  for (auto blank : {"  \n", "default: ''\n", "default: '  '\n", "other: x\n"}) {
    write("config.yml", blank);
    EXPECT_EQ(store.read_default_pointer(), std::nullopt) << blank;
  }
  // Spaces around the pointer's value are trimmed.
  write("config.yml", "default:   work  \n");
  EXPECT_EQ(store.read_default_pointer(), "work");
  write("config.yml", "default: a\ndefault: b\n");
  EXPECT_TRUE(chain_text([&] { store.read_default_pointer(); }).starts_with("parse " + (root_ / "config.yml").string()));
  // The name is validated before writing; uppercase is refused.
  EXPECT_EQ(chain_text([&] { store.write_default_pointer("Work"); }),
            "instance name must start with a lowercase letter: 'Work'");
}

TEST_F(Store, LoadActive) {
  spindle::Config c;
  c.url = "https://work.example.com";
  c.token.set("t");
  c.save(root_ / "config-work.yml");

  // The explicit name is trimmed, and the returned source names the instance it came from.
  auto [work, source] = spindle::Config::load_active(std::nullopt, "  work ");
  EXPECT_EQ(work.url, "https://work.example.com");
  EXPECT_EQ(source.label(), "instance 'work'");

  // A blank name with no environment variable and no pointer fails with the login hint.
  EXPECT_EQ(chain_text([] { spindle::Config::load_active(std::nullopt, "   "); }),
            "no instance configured. Run `vorn auth login --base-url <url>` to create one.");
  ::setenv("VORNKIT_INSTANCE", "work", 1);
  // A blank explicit name yields to VORNKIT_INSTANCE.
  EXPECT_EQ(spindle::Config::load_active(std::nullopt, " ").second.label(), "instance 'work'");
  ::unsetenv("VORNKIT_INSTANCE");

  // A pointer to a missing file resolves, and loading names both.
  write("config.yml", "default: gone\n");
  // The pointer names an instance without a file: resolving succeeds, and the load error names
  // both instance and path.
  EXPECT_TRUE(chain_text([] { spindle::Config::load_active(std::nullopt, std::nullopt); })
                  .starts_with("load instance 'gone' from " + (root_ / "config-gone.yml").string() + " | config file not found"));

  // A broken pointer fails instance loads, not explicit files.
  write("config.yml", "default: [x]\n");
  // Even an explicit instance name fails on the broken pointer, while an explicit file path never
  // reads it.
  EXPECT_TRUE(chain_text([] { spindle::Config::load_active(std::nullopt, "work"); }).starts_with("parse "));
  EXPECT_EQ(spindle::Config::load_active(root_ / "config-work.yml", std::nullopt).second.label(),
            (root_ / "config-work.yml").string());
}

TEST_F(Store, NamesThatWouldLeaveTheDirectoryAreRefused) {
  write("config.yml", "");
  spindle::Config c;
  c.url = "u";
  c.save(home_ / "config-x.yml");  // outside the store
  // Each name would leave or nest inside the store, or carries a backslash, NUL or line feed; the
  // NUL case needs the length 3 to survive construction.
  for (const std::string& bad : std::vector<std::string>{"../config-x", "a/b", "..", "a\\b", std::string("a\0b", 3), "a\nb"}) {
    EXPECT_TRUE(chain_text([&] { spindle::Config::load_active(std::nullopt, bad); }).starts_with("instance name '"))
        << bad;
    // instance_exists answers false instead of throwing for these names.
    EXPECT_FALSE(Instances::on_disk().instance_exists(bad));
  }
  ::setenv("VORNKIT_INSTANCE", "../config-x", 1);
  // A name taken from VORNKIT_INSTANCE goes through the same check.
  EXPECT_TRUE(chain_text([] { spindle::Config::load_active(std::nullopt, std::nullopt); }).starts_with("instance name '"));
}

TEST_F(Store, Remove) {
  auto store = Instances::on_disk();
  EXPECT_EQ(chain_text([&] { store.remove("work"); }), "instance 'work' does not exist");
  // An invalid name gets the validation message instead of the not-exists one.
  EXPECT_EQ(chain_text([&] { store.remove("a_b"); }),
            "instance name contains invalid character '_': only lowercase letters, digits, and '-' allowed");
  write("config-work.yml", "url: x\n");
  store.remove("work");
  EXPECT_FALSE(store.instance_exists("work"));
}

TEST(InstanceNames, Validation) {
  EXPECT_TRUE(spindle::validate_instance_name("a").has_value());
  // Digits and '-' may follow the first letter, a trailing '-' included.
  EXPECT_TRUE(spindle::validate_instance_name("a-1-").has_value());
  EXPECT_EQ(spindle::validate_instance_name("").error(), "instance name cannot be empty");
  EXPECT_EQ(spindle::validate_instance_name("1a").error(), "instance name must start with a lowercase letter: '1a'");
  EXPECT_EQ(spindle::validate_instance_name("-a").error(), "instance name must start with a lowercase letter: '-a'");
  EXPECT_EQ(spindle::validate_instance_name("aB").error(),
            "instance name contains invalid character 'B': only lowercase letters, digits, and '-' allowed");
  // A multibyte character is reported whole, as its UTF-8 bytes.
  EXPECT_EQ(spindle::validate_instance_name("a\xC3\xA9").error(),
            "instance name contains invalid character '\xC3\xA9': only lowercase letters, digits, and '-' allowed");
  // Blank inputs are skipped and the chosen one trimmed: only the third, " p ", is non-blank here
  // and gives p; all blank gives none.
  EXPECT_EQ(spindle::resolve_instance_name(" ", std::nullopt, " p "), "p");
  EXPECT_EQ(spindle::resolve_instance_name(std::nullopt, "", "  "), std::nullopt);
}

TEST(InstanceNames, DerivedFromUrls) {
  // The first host label becomes the name, lowercased, with a trailing dot, user info, port and
  // path ignored; a non-ASCII label takes its IDNA form.
  const std::pair<std::string, std::string> ok[] = {
      {"https://work.youtrack.cloud", "work"},
      {"https://Work.Example.com./tracker", "work"},
      {"http://user:pw@team-2.example.com:8080/x", "team-2"},
      {"https://b\xC3\xBC" "cher.example.com", "xn--bcher-kva"},
  };
  // Throwing the result lets chain_text return it, so success compares in the same form as
  // failure.
  for (const auto& [url, want] : ok) EXPECT_EQ(chain_text([&] { throw std::runtime_error(spindle::derive_instance_from_url(url)); }), want) << url;
  const std::pair<std::string, std::string> bad[] = {
      {"https://localhost:8080", "cannot derive instance name from single-label host localhost; pass --instance <name>"},
      {"http://127.0.0.1/", "cannot derive instance name from IP address 127.0.0.1; pass --instance <name>"},
      {"http://[::1]:80/", "cannot derive instance name from IP address [::1]; pass --instance <name>"},
      {"https://my_team.example.com",
       "subdomain my_team is not a valid instance name | instance name contains invalid character '_': only lowercase "
       "letters, digits, and '-' allowed"},
      {"https://1team.example.com",
       "subdomain 1team is not a valid instance name | instance name must start with a lowercase letter: '1team'"},
      {"mailto:someone@example.com", "URL has no host: mailto:someone@example.com"},
  };
  for (const auto& [url, want] : bad) EXPECT_EQ(chain_text([&] { spindle::derive_instance_from_url(url); }), want) << url;
  // Without a scheme the text does not parse as a URL; only the wrapping prefix is checked.
  EXPECT_TRUE(chain_text([] { spindle::derive_instance_from_url("work.example.com"); }).starts_with("parse URL work.example.com | "));
}

}  // namespace
