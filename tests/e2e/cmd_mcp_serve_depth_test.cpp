// `vorn mcp serve` against bodies nested deeper than any request needs: an
// anonymous registration must neither take the service down nor be stored.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mcp_serve_env.hpp"
#include "raw_client.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::RawClient;
using vorn::testing::RawReply;

// A registration whose unknown member "x" holds arrays nested so that the
// whole body is `depth` levels deep.
std::string registration(std::size_t depth) {
  return R"({"redirect_uris":["http://127.0.0.1:5555/cb"],"x":)" + std::string(depth - 1, '[') +
         std::string(depth - 1, ']') + "}";
}

TEST(McpServeDepth, DeepBodiesAreRefusedAndTheServiceKeepsServing) {
  vorn::testing::RunningService s;
  const std::string refused =
      R"({"error":"invalid_client_metadata","error_description":"the metadata nests deeper than 256 levels"})";
  const std::string too_long =
      R"({"error":"invalid_client_metadata","error_description":"the registration may be at most 65536 bytes long"})";
  // Past 64 KiB a registration is refused for its size before its depth.
  const struct {
    std::size_t depth;
    int status;
  } cases[] = {{10, 201}, {256, 201}, {257, 400}, {20000, 400}, {32000, 400}, {200000, 413}, {10, 201}};
  for (const auto& c : cases) {
    {
      RawClient client(s.port());
      const auto reply =
          client.send("POST", "/register", registration(c.depth), {{"Content-Type", "application/json"}});
      EXPECT_EQ(reply.status, c.status) << c.depth;
      if (c.status == 400) {
        EXPECT_EQ(reply.body, refused) << c.depth;
      } else if (c.status == 413) {
        EXPECT_EQ(reply.body, too_long) << c.depth;
      }
    }
    RawClient fresh(s.port());
    EXPECT_EQ(fresh.get("/healthz").status, 200) << "after depth " << c.depth;
  }
}

// A registration is a few KB; anyone may send one. Past 64 KiB it is
// refused unread, so many large bodies at once hold little, and a body of
// small values is refused before it becomes a tree.
TEST(McpServeDepth, RegistrationsAreReadOnlyTo64KiB) {
  // Freed blocks the sanitizer keeps back would count as held.
  vorn::testing::RunningService s(std::map<std::string, std::optional<std::string>>{
      {"ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0:quarantine_size_mb=0"}});
  const std::string too_long =
      R"({"error":"invalid_client_metadata","error_description":"the registration may be at most 65536 bytes long"})";
  const std::string valid = R"({"redirect_uris":["http://127.0.0.1:5555/cb"]})";
  auto post = [&](const std::string& body) {
    RawClient client(s.port());
    return client.send("POST", "/register", body, {{"Content-Type", "application/json"}});
  };
  EXPECT_EQ(post(valid + std::string(65536 - valid.size(), ' ')).status, 201);
  const RawReply over = post(valid + std::string(65537 - valid.size(), ' '));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, too_long);

  std::string empties = R"({"redirect_uris":[{})";
  while (empties.size() < (4u << 20) - 8) empties += ",{}";
  empties += "]}";
  const pid_t pid = s.process->pid();
  const std::size_t before = vorn::testing::status_kib(pid, "VmHWM");
  std::vector<std::future<RawReply>> posts;
  for (int i = 0; i < 32; ++i) posts.push_back(std::async(std::launch::async, [&] { return post(empties); }));
  for (auto& reply : posts) {
    const RawReply got = reply.get();
    EXPECT_EQ(got.status, 413);
    EXPECT_EQ(got.body, too_long);
  }
  const std::size_t grown_mib = (vorn::testing::status_kib(pid, "VmHWM") - before) / 1024;
  EXPECT_LT(grown_mib, 64u) << "peak grew by " << grown_mib << " MiB for 32 bodies of 4 MiB";
  EXPECT_EQ(RawClient(s.port()).get("/healthz").status, 200);
}

}  // namespace VORN_UNITY_ID
