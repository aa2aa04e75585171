/*
 * Checks the request targets built by the user lookups, the user listing and the server-config
 * read against a fake YouTrack, and that a non-JSON config answer fails as a decode error. The
 * targets are taken from the fake's request log in call order and compared as one list, so adding
 * or reordering calls in RequestTargets changes the expected list.
 */
#include <gtest/gtest.h>

#include "fake_youtrack.hpp"
#include "tallow/api/users.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::FakeYouTrack;
using vorn::testing::Json;
using vorn::testing::Response;

const Json kUser = Json::object({{"id", "1-1"}, {"login", "ann"}, {"fullName", "Ann Lee"}, {"email", "a@x"}, {"banned", false}});

TEST(Users, RequestTargets) {
  FakeYouTrack server;
  // This route answers /api/users/me as well as named users.
  server.on_json("GET", "/api/users/*", kUser);
  server.on_json("GET", "/api/users", Json::array({kUser}));
  server.on_json("GET", "/api/config", Json::object({{"version", "2024.3"}, {"build", "1"}}));
  tallow::Client client(server.base_url(), "t");

  EXPECT_EQ(tallow::api::get_user_me(client).full_name, "Ann Lee");
  // The login's space is sent as %20 and its plus as %2B.
  EXPECT_EQ(tallow::api::get_user(client, "ann lee+x").login, "ann");
  EXPECT_EQ(tallow::api::list_users(client, std::nullopt, 10).size(), 1u);
  // A query is added after $top only when it is non-empty: no query and "" both leave it out,
  // while a single space is kept and sent as %20.
  tallow::api::list_users(client, "john doe", 5);
  tallow::api::list_users(client, "", 100);
  tallow::api::list_users(client, " ", 100);
  EXPECT_EQ(tallow::api::get_server_config(client).version, "2024.3");

  std::vector<std::string> targets;
  for (const auto& r : server.requests()) targets.push_back(r.target);
  const std::string f = "fields=id,login,fullName,email,banned";
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "/api/users/me?" + f,
                         "/api/users/ann%20lee%2Bx?" + f,
                         "/api/users?" + f + "&$top=10",
                         "/api/users?" + f + "&$top=5&query=john%20doe",
                         "/api/users?" + f + "&$top=100",
                         "/api/users?" + f + "&$top=100&query=%20",
                         "/api/config?fields=version,build",
                     }));
  // ".." is refused with an ApiError rather than put into the user path.
  EXPECT_THROW(tallow::api::get_user(client, ".."), tallow::ApiError);
}

TEST(Users, NonJsonServerConfigIsADecodeError) {
  FakeYouTrack server;
  server.on("GET", "/api/config", Response::text("<html></html>", "text/html"));
  tallow::Client client(server.base_url(), "t");
  try {
    tallow::api::get_server_config(client);
    FAIL();
  } catch (const tallow::ClientError& e) {
    EXPECT_EQ(e.kind(), tallow::ClientError::Kind::Decode);
    // The decode message starts with the full request URL, including its fields parameter.
    EXPECT_TRUE(std::string(e.what()).starts_with("decode response from " + server.base_url() + "/api/config?fields=version,build: "));
  }
}

}  // namespace
