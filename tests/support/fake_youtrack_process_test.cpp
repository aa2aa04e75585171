/*
 * Runs the fake-youtrack binary as a separate process on a fixture file and checks it end to end.
 * It covers token rejection, a JSON route, list paging, a scripted sequence, and a POST with its
 * own status and content type. It then expects the process to exit with code 0 on SIGTERM.
 */
#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "fake_youtrack.hpp"
#include "process.hpp"
#include "raw_client.hpp"

namespace {

using vorn::testing::Json;
using vorn::testing::RawClient;

TEST(FakeYouTrackProcess, ServesAFixtureFileUntilTerminated) {
  vorn::testing::TempDir dir;
  {
    // The enclosing scope closes the stream, so the file is complete before the process reads it.
    std::ofstream fixture(dir.file("fixture.json"));
    fixture << R"({"token": "perm:t", "routes": [
      {"path": "/api/config", "json": {"version": "2026.2"}},
      {"path": "/api/issues", "list": [{"id": "1"}, {"id": "2"}, {"id": "3"}]},
      {"path": "/flaky", "sequence": [{"status": 503, "body": "down"}, {"json": {"ok": true}}]},
      {"method": "POST", "path": "/page", "status": 202, "body": "<html></html>", "content_type": "text/html"}
    ]})";
  }
  vorn::testing::Process process(FAKE_YOUTRACK_BINARY, {.args = {dir.file("fixture.json")}});
  auto url = process.read_line();
  ASSERT_TRUE(url) << process.err();
  ASSERT_TRUE(url->starts_with("http://127.0.0.1:"));
  // The port is whatever follows the last colon of the printed base URL.
  auto port = static_cast<std::uint16_t>(std::stoi(url->substr(url->rfind(':') + 1)));

  RawClient client(port);
  std::vector<std::pair<std::string, std::string>> auth{{"Authorization", "Bearer perm:t"}};
  // The fixture sets a token, so a request without the Authorization header gets 401.
  EXPECT_EQ(client.get("/api/config").status, 401);
  EXPECT_EQ(Json::parse(client.get("/api/config", auth).body)["version"], "2026.2");
  // Of three items, skipping one and taking two leaves two.
  EXPECT_EQ(Json::parse(client.get("/api/issues?$top=2&$skip=1", auth).body).size(), 2u);
  // The sequence answers 503 first, then the JSON step with its default status 200 on the next
  // call.
  EXPECT_EQ(client.get("/flaky", auth).status, 503);
  EXPECT_EQ(client.get("/flaky", auth).status, 200);
  auto page = client.send("POST", "/page", "x", auth);
  EXPECT_EQ(page.status, 202);
  EXPECT_EQ(page.content_type, "text/html");

  // SIGTERM is one of the two signals the binary waits on. Exit code 0 without a timeout means it
  // wrote its log and returned without error.
  process.signal(SIGTERM);
  auto result = process.wait();
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.err;
}

}  // namespace
