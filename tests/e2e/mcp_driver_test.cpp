// The JSON-RPC driver against the real `vorn mcp stdio`: the handshake, the
// catalogue and the answers that come before any tool body.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fake_youtrack.hpp"
#include "mcp_driver.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::Json;

TEST(McpDriver, ListsTheCatalogueAndReportsCallErrors) {
  vorn::testing::FakeYouTrack yt;
  vorn::testing::McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});

  const auto list = mcp.request("tools/list", Json::object());
  ASSERT_TRUE(list.ok()) << list.message.dump();
  EXPECT_EQ(list.message["result"]["tools"].size(), 45u);

  const auto dry = mcp.call("get_current_user", {{"dry_run", true}});
  EXPECT_EQ(dry.error_code(), -32602);
  EXPECT_TRUE(dry.error_message().starts_with("`get_current_user` is a read-only tool")) << dry.error_message();

  const auto preview = mcp.call("delete_issue", {{"issue_id", "A-1"}, {"dry_run", true}});
  ASSERT_TRUE(preview.ok()) << preview.message.dump();
  EXPECT_EQ(preview.json()["dry_run"], true);
  EXPECT_TRUE(yt.requests().empty());

  const auto done = mcp.finish();
  EXPECT_EQ(done.exit_code, 0) << done.err;
}

// A client that closes its input has gone: a call still waiting on YouTrack
// is stopped, its answer is not written, and the process ends at once.
TEST(McpDriver, EndOfInputStopsTheCallsUnderWay) {
  vorn::testing::FakeYouTrack yt;
  yt.on("GET", "/api/**", {.body = "{", .chunked = true, .unfinished = true});
  vorn::testing::McpDriver mcp(VORN_BINARY, {.base_url = yt.base_url()});
  const int id = mcp.send("tools/call", {{"name", "get_current_user"}, {"arguments", Json::object()}});
  for (int i = 0; i < 200 && yt.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_FALSE(yt.requests().empty());

  const auto done = mcp.finish();
  EXPECT_FALSE(done.timed_out);
  EXPECT_EQ(done.exit_code, 0) << done.err;
  EXPECT_EQ(done.out.find("\"id\":" + std::to_string(id)), std::string::npos) << done.out;
}

}  // namespace
