// The memory of `vorn mcp serve` after a burst of large answers: what the
// calls built is given back to the system, not kept by the process.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_youtrack.hpp"
#include "gantry/crypto.hpp"
#include "gantry/db.hpp"
#include "gantry/instances.hpp"
#include "gantry/store.hpp"
#include "mcp_serve_env.hpp"
#include "raw_client.hpp"
#include "raw_stream.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::FakeYouTrack;
using vorn::testing::RawClient;
using vorn::testing::RawStream;
using vorn::testing::tool_call;
using Json = nlohmann::json;

// A field of /proc/<pid>/status ("VmRSS:", "VmHWM:") in MiB.
double status_mib(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stod(line.substr(field.size())) / 1024;
  return -1;
}

TEST(McpServeMemory, ResidentMemoryReturnsToRestSoonAfterABurstOfLargeAnswers) {
  vorn::testing::RunningService s;
  const pid_t pid = s.process->pid();
  gantry::db::Pool pool = vorn::testing::store_of(s);
  gantry::db::insert_oauth_client(pool, "client-a", std::nullopt, "[]", std::nullopt, std::nullopt);

  // A YouTrack whose projects each carry a long description: about 2 MiB
  // of answer per call, in pages.
  FakeYouTrack youtrack;
  std::vector<vorn::testing::Json> projects;
  for (int i = 0; i < 1400; ++i)
    projects.push_back({{"id", "0-" + std::to_string(i)},
                        {"shortName", "P" + std::to_string(i)},
                        {"name", "Project " + std::to_string(i)},
                        {"description", std::string(1500, static_cast<char>('a' + i % 26))},
                        {"archived", false},
                        {"$type", "Project"}});
  youtrack.on_list("GET", "/api/admin/projects", std::move(projects));

  // Calls from several accounts, each well within its share.
  constexpr int kAccounts = 4, kCallsEach = 4;
  const auto crypto = gantry::crypto::decode_master_key("MARROW_MASTER_KEY", vorn::testing::kMasterKey);
  std::vector<std::pair<std::string, std::string>> callers;  // token, session
  for (int a = 0; a < kAccounts; ++a) {
    const auto id = gantry::db::create_account(pool, "m" + std::to_string(a) + "@example.com", "phc", false).id;
    const std::string token = "memory-token-" + std::to_string(a);
    gantry::db::insert_access_token(pool, gantry::crypto::sha256_hex(token), "client-a", id, std::nullopt,
                                    gantry::db::now_unix() + 3600);
    gantry::instances::upsert_youtrack_instance(pool, id, youtrack.base_url(), crypto.encrypt("perm:x"), std::nullopt,
                                                gantry::db::now_unix());
    RawClient c(s.port());
    std::vector<std::pair<std::string, std::string>> headers{{"Accept", "application/json, text/event-stream"},
                                                             {"Content-Type", "application/json"},
                                                             {"Authorization", "Bearer " + token}};
    const auto init = c.send("POST", "/mcp",
                             R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                             R"("capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}})",
                             headers);
    ASSERT_EQ(init.status, 200) << init.body;
    headers.emplace_back("Mcp-Session-Id", init.header("Mcp-Session-Id"));
    ASSERT_EQ(c.send("POST", "/mcp", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", headers).status, 202);
    callers.emplace_back(token, init.header("Mcp-Session-Id"));
  }
  const auto burst = [&](int calls_each) {
    std::vector<std::unique_ptr<RawStream>> calls;
    for (const auto& [token, session] : callers)
      for (int i = 0; i < calls_each; ++i) {
        const std::string body = tool_call(10 + i, "list_projects");
        calls.push_back(std::make_unique<RawStream>(
            s.port(), "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token +
                          "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
                          "Mcp-Session-Id: " + session + "\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body));
      }
    for (auto& call : calls) {
      ASSERT_TRUE(call->read_to_end(std::chrono::seconds(120)));
      ASSERT_GT(call->received().size(), 2u << 20);
      ASSERT_NE(call->received().find("P1399"), std::string::npos) << call->received().substr(0, 500);
    }
  };
  // At rest after a call of each kind has been served once.
  burst(1);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const double rest = status_mib(pid, "VmRSS:");

  burst(kCallsEach);
  const double peak = status_mib(pid, "VmHWM:");
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator stands in for the system's and keeps what is
  // freed for a while of its own accord: only the burst itself is checked.
  GTEST_SKIP() << "resident memory is the sanitizer's here: rest " << rest << " MiB, peak " << peak << " MiB";
#endif
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double after = status_mib(pid, "VmRSS:");
  RecordProperty("rest_mib", std::to_string(rest));
  RecordProperty("peak_mib", std::to_string(peak));
  RecordProperty("after_mib", std::to_string(after));
  const std::string figures = "rest " + std::to_string(rest) + " MiB, peak " + std::to_string(peak) + " MiB, after " +
                              std::to_string(after) + " MiB";
  // The burst really held a lot at once, and within 10 s the service is
  // back within a few tens of MiB of where it rested.
  EXPECT_GT(peak - rest, 100) << figures;
  EXPECT_LT(after - rest, 48) << figures;
}

}  // namespace
