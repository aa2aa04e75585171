// `vorn mcp serve` against bodies nested deeper than any request needs: an
// anonymous registration must neither take the service down nor be stored.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mcp_serve_env.hpp"
#include "raw_client.hpp"
#include "raw_stream.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::RawClient;
using vorn::testing::RawReply;
using vorn::testing::RawStream;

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

// Form bodies that stop short of their end share a fixed room, and one
// client holds at most a slice of it: past the slice its next body is
// refused unread, while another client is still served, and the room comes
// back as the bodies end.
TEST(McpServeDepth, SlowFormBodiesShareARoomOfWhichOneClientHoldsASlice) {
  vorn::testing::RunningService s;
  constexpr std::size_t kLength = 64 << 10;
  auto held_body = [&] {
    return std::make_unique<RawStream>(
        s.port(),
        "POST /login HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " + std::to_string(kLength) + "\r\n\r\n" + std::string(kLength - 1, 'a'));
  };
  // A slice of 256 KiB holds 4 such bodies.
  std::vector<std::unique_ptr<RawStream>> held;
  for (int i = 0; i < 12; ++i) held.push_back(held_body());
  int refused = 0;
  std::vector<bool> answered(held.size());
  auto look = [&](std::chrono::milliseconds wait) {
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (answered[i] || !held[i]->read_until("\r\n\r\n", wait)) continue;
      answered[i] = true;
      EXPECT_TRUE(held[i]->received().starts_with("HTTP/1.1 503")) << held[i]->received();
      EXPECT_NE(held[i]->received().find("Retry-After: 5\r\n"), std::string::npos) << held[i]->received();
      ++refused;
    }
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (refused < 8  && std::chrono::steady_clock::now() < until) look(std::chrono::milliseconds(10));
  // And no more: the others are still held.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  look(std::chrono::milliseconds(1));
  EXPECT_EQ(refused, 8);
  const std::string sign_in = "email=ann%40example.com&password=wrong";
  const auto other = RawClient(s.port(), "127.0.0.2")
                         .send("POST", "/login", sign_in, {{"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_NE(other.status, 503) << other.body;
  held.clear();
  int status = 503;
  for (int i = 0; i < 100 && status == 503; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = RawClient(s.port()).send("POST", "/login", sign_in, {{"Content-Type", "application/x-www-form-urlencoded"}}).status;
  }
  EXPECT_NE(status, 503);
}

}  // namespace VORN_UNITY_ID
