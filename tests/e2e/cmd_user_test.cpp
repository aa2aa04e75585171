/*
 * Runs `vorn user me|list|show` as the real binary against a fake YouTrack, checking the printed
 * lines, the JSON record, the table layout, the request parameters and the errors. Env writes
 * instance "work" with token tok-123 and hands the same token to require_token on the fake, so the
 * two values must stay in step. Each test routes one endpoint, runs one command and inspects the
 * single recorded request.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "cli_env.hpp"
#include "fake_youtrack.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::Json;

// A configured instance "work" pointing at a fake YouTrack.
struct Env : vorn::testing::CliEnv {
  vorn::testing::FakeYouTrack yt;

  Env() : CliEnv(VORN_BINARY) {
    yt.require_token("tok-123");
    configure("work", "url: " + yt.base_url() + "\ntoken: tok-123\n");
  }
};

TEST(UserMe, PrintsTheLoginAndTheFullNameWhenThereIsOne) {
  // The full name is added in parentheses only when it is present and not empty.
  struct Case {
    Json user;
    std::string line;
  } cases[] = {
      {{{"id", "1-1"}, {"login", "alice"}, {"fullName", "Alice Archer"}}, "alice (Alice Archer)\n"},
      {{{"id", "1-2"}, {"login", "bob"}, {"fullName", ""}}, "bob\n"},
      {{{"id", "1-3"}, {"login", "carol"}}, "carol\n"},
  };
  for (const auto& c : cases) {
    Env s;
    s.yt.on_json("GET", "/api/users/me", c.user);
    auto r = s.run({"user", "me"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.line);
    ASSERT_EQ(s.yt.requests().size(), 1u);
    // Each case asks for the same five fields, whatever the reply holds.
    EXPECT_EQ(s.yt.requests()[0].query_param("fields"), "id,login,fullName,email,banned");
  }
}

TEST(UserMe, JsonIsTheUserRecord) {
  Env s;
  s.yt.on_json("GET", "/api/users/me", {{"login", "alice"}, {"email", "a@x.org"}, {"id", "1-1"}});
  auto r = s.run({"user", "me", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Fields missing from the reply are filled in, fullName as an empty string and banned as false,
  // and keys come out in a fixed order regardless of the reply's order.
  EXPECT_EQ(r.out,
            "{\n  \"id\": \"1-1\",\n  \"login\": \"alice\",\n  \"fullName\": \"\",\n  \"email\": \"a@x.org\",\n"
            "  \"banned\": false\n}\n");
}

TEST(UserList, AsksForFiftyWithoutAnEmptyQueryAndPrintsATable) {
  Env s;
  s.yt.on_json("GET", "/api/users",
               Json::array({{{"login", "alice"}, {"fullName", "Alice"}, {"email", "a@x.org"}},
                            {{"login", "bob"}, {"fullName", nullptr}, {"email", ""}}}));
  // An empty --query is left out of the request entirely, and the default page size is 50.
  auto r = s.run({"user", "list", "--query", ""});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "+-------+-----------+---------+\n"
            "| LOGIN | FULL NAME | EMAIL   |\n"
            "+=============================+\n"
            "| alice | Alice     | a@x.org |\n"
            "|-------+-----------+---------|\n"
            "| bob   |           |         |\n"
            "+-------+-----------+---------+\n");
  ASSERT_EQ(s.yt.requests().size(), 1u);
  EXPECT_EQ(s.yt.requests()[0].query_param("$top"), "50");
  EXPECT_EQ(s.yt.requests()[0].query_param("query"), std::nullopt);
}

TEST(UserList, QueryAndTopAreSentAndNoMatchIsSaid) {
  Env s;
  s.yt.on_json("GET", "/api/users", Json::array());
  // The query keeps its inner space, and --top replaces the default of 50.
  auto r = s.run({"user", "list", "--query", "al ice", "--top", "3"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "No users matched.\n");
  ASSERT_EQ(s.yt.requests().size(), 1u);
  EXPECT_EQ(s.yt.requests()[0].query_param("$top"), "3");
  EXPECT_EQ(s.yt.requests()[0].query_param("query"), "al ice");
}

TEST(UserList, MissingConfigurationFailsBeforeAnyRequest) {
  Env s;
  // Removing the vornkit directory under the temporary home drops the configuration, so the
  // command must fail before any request.
  std::filesystem::remove_all(s.home.file("vornkit"));
  auto r = s.run({"user", "list"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Error: no instance configured"), std::string::npos) << r.err;
  EXPECT_TRUE(s.yt.requests().empty());
}

TEST(UserShow, PrintsAlignedLines) {
  Env s;
  // The login is percent-encoded in the path, its space becoming %20.
  s.yt.on_json("GET", "/api/users/a%20b",
               {{"id", "1-9"}, {"login", "a b"}, {"fullName", "A B"}, {"email", "ab@x.org"}, {"banned", true}});
  auto r = s.run({"user", "show", "a b"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Labels are padded to the width of the longest one, "full name:", and the id comes last.
  EXPECT_EQ(r.out, "login:     a b\nfull name: A B\nemail:     ab@x.org\nbanned:    true\nid:        1-9\n");
}

TEST(UserShow, UnknownLoginReportsTheContextAndTheStatus) {
  Env s;
  s.yt.on("GET", "/api/users/ghost", vorn::testing::Response::error(404, "Not Found", "no such user"));
  auto r = s.run({"user", "show", "ghost"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // The context names the login, and the cause must mention the 404 status somewhere after "Caused
  // by:".
  EXPECT_EQ(r.err.rfind("Error: get user ghost\n\nCaused by:\n", 0), 0u) << r.err;
  auto caused = r.err.find("Caused by:");
  ASSERT_NE(caused, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("404", caused), std::string::npos) << r.err;
}

}  // namespace
