// `vorn mcp serve` against bodies nested deeper than any request needs: an
// anonymous registration must neither take the service down nor be stored.
#include <gtest/gtest.h>

#include <string>

#include "mcp_serve_env.hpp"
#include "raw_client.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::RawClient;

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

}  // namespace VORN_UNITY_ID
