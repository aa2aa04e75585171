// Reads 10,000 issues in pages of 100 from the standalone fake YouTrack,
// through Client and through bare curl on one kept-alive connection (the
// floor), and counts the TCP connections each run opened.
#include <curl/curl.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "process.hpp"
#include "tallow/api/paging.hpp"

namespace {

// Fixture size; a read through Client must return exactly this many issues.
constexpr int kIssues = 10'000;
constexpr int kRuns = 7;
// %23 is the URL-escaped '#', so the query parameter stays a single value.
const std::string kPath =
    "/api/issues?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name))&query=%23Unresolved";

// Writes 10,000 issues, each with three custom fields, as the list of one GET route. The file name
// includes the pid, so parallel runs don't overwrite each other's fixture.
std::string write_fixture() {
  tallow::Json list = tallow::Json::array();
  for (int i = 0; i < kIssues; ++i) {
    list.push_back({{"idReadable", fmt::format("PRJ-{}", i)},
                    {"summary", fmt::format("Issue number {} with a summary of ordinary length", i)},
                    {"customFields",
                     {{{"name", "State"}, {"value", {{"name", "Open"}, {"presentation", "Open"}}}},
                      {{"name", "Assignee"}, {"value", {{"login", "ann"}, {"fullName", "Ann Lee"}}}},
                      {{"name", "Estimation"}, {"value", {{"presentation", "1d 2h"}}}}}}});
  }
  tallow::Json fixture = {{"routes", {{{"method", "GET"}, {"path", "/api/issues"}, {"list", list}}}}};
  std::string path = fmt::format("/tmp/bench-paging-{}.json", ::getpid());
  std::ofstream(path) << fixture.dump();
  return path;
}

// Sockets of this machine talking to the port, in any state: a new one
// appears for every connection opened (closed ones linger in TIME_WAIT).
int sockets_to(unsigned port) {
  // Reads only the IPv4 table; the first getline drops the column header.
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  int count = 0;
  // The remote column is hex address:hex port, so port 8080 is matched as ":1F90".
  std::string want = fmt::format(":{:04X}", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote;
    fields >> slot >> local >> remote;
    if (remote.ends_with(want)) ++count;
  }
  return count;
}

// Returning the full size × n tells curl every byte was taken; any other value aborts the
// transfer.
size_t sink(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

std::vector<std::string> page_urls(const std::string& base) {
  std::vector<std::string> urls;
  // skip runs 0, 100, …, 10,000, which gives 101 URLs.
  for (int skip = 0; skip <= kIssues; skip += 100) urls.push_back(fmt::format("{}{}&$top=100&$skip={}", base, kPath, skip));
  return urls;  // 100 full pages and the empty page that ends the read
}

// With kRuns = 7 this is the element at index 3 of the sorted times.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  std::string fixture = write_fixture();
  vorn::testing::ProcessOptions options;
  options.args = {fixture};
  // The fake's binary path comes from the FAKE_YOUTRACK_BINARY compile-time definition.
  vorn::testing::Process server(FAKE_YOUTRACK_BINARY, options);
  auto base = server.read_line(std::chrono::seconds(30));
  if (!base) {
    std::fprintf(stderr, "fake-youtrack did not start: %s\n", server.err().c_str());
    return 1;
  }
  // The port is the text after the last ':' of the base URL.
  unsigned port = static_cast<unsigned>(std::stoul(base->substr(base->rfind(':') + 1)));
  auto urls = page_urls(*base);

  std::vector<double> client_decoded, client_raw, floor;
  int client_connections = 0, curl_connections = 0;
  // Each run times Client first and then curl; the connection counts keep the highest seen in any
  // run.
  for (int run = 0; run < kRuns; ++run) {
    {
      // Sockets already present, including ones lingering in TIME_WAIT from earlier runs, are
      // subtracted, so only new connections count.
      int before = sockets_to(port);
      tallow::Client client(*base, "bench-token");
      auto t0 = std::chrono::steady_clock::now();
      // First the decoded read; the same client then fetches the same 101 pages as raw bodies,
      // timed from t1 to t2.
      auto issues = tallow::api::fetch_all_pages<tallow::model::Issue>(client, kPath);
      auto t1 = std::chrono::steady_clock::now();
      std::size_t bytes = 0;
      for (const auto& url : urls) bytes += client.get_with_retry(url, "application/json").bytes.size();
      auto t2 = std::chrono::steady_clock::now();
      client_connections = std::max(client_connections, sockets_to(port) - before);
      // A short read ends the program with status 1 before any timing is recorded.
      if (issues.size() != kIssues || bytes == 0) return 1;
      client_decoded.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      client_raw.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    {
      int before = sockets_to(port);
      CURL* h = curl_easy_init();
      std::string body;
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &sink);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
      curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
      // Sends the same headers and token as the Client run, so both fetch identical responses.
      headers = curl_slist_append(headers, "Authorization: Bearer bench-token");
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
      auto t0 = std::chrono::steady_clock::now();
      for (const auto& url : urls) {
        // Only the current page's body is kept.
        body.clear();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        // Reusing one easy handle lets curl keep the connection alive across all pages.
        if (curl_easy_perform(h) != CURLE_OK) return 1;
      }
      auto t1 = std::chrono::steady_clock::now();
      curl_connections = std::max(curl_connections, sockets_to(port) - before);
      curl_slist_free_all(headers);
      curl_easy_cleanup(h);
      floor.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
  }
  server.signal(SIGTERM);
  server.wait();
  // Removes the fixture file from /tmp once the fake has exited.
  std::remove(fixture.c_str());

  // The Client ratios are relative to the curl median, so 1.00x means as fast as the floor.
  double f = median(floor), raw = median(client_raw), dec = median(client_decoded);
  std::printf("%zu requests, %d issues, median of %d runs\n", urls.size(), kIssues, kRuns);
  std::printf("curl, one kept-alive handle : %8.1f ms  (connections: %d)\n", f, curl_connections);
  std::printf("Client, bodies only         : %8.1f ms  %.2fx  (connections: %d)\n", raw, raw / f, client_connections);
  std::printf("Client, decoded into Issue  : %8.1f ms  %.2fx\n", dec, dec / f);
  return 0;
}
