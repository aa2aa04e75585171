// A real HTTP server on 127.0.0.1 standing in for YouTrack in tests: scripted
// answers per route, a log of every request as received, and list paging.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorn::testing {

using Json = nlohmann::ordered_json;

struct Response {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";  // empty: no Content-Type header at all
  std::vector<std::pair<std::string, std::string>> headers;
  bool chunked = false;  // chunked transfer coding instead of Content-Length
  // Chunked, the body sent as one chunk, and then the answer never ends: the
  // connection stays open until the client closes it.
  bool unfinished = false;
  // The answer is sent after this long; other connections go on meanwhile.
  std::chrono::milliseconds delay{0};

  static Response json(const Json& value, int status = 200);
  static Response text(std::string body, std::string content_type = "text/plain", int status = 200);
  // YouTrack's error document: {"error": ..., "error_description": ...}.
  static Response error(int status, std::string error, std::string description = {});
};

struct RecordedRequest {
  std::string method;
  std::string target;  // exactly as sent: path and raw query
  std::string path;    // target up to '?', still percent-encoded
  std::string query;   // after '?', raw
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  // First header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
  // First query parameter of that name, percent-decoded ('+' stays '+').
  std::optional<std::string> query_param(std::string_view name) const;
};

using Handler = std::function<Response(const RecordedRequest&)>;

class FakeYouTrack {
 public:
  FakeYouTrack();  // listens on 127.0.0.1 with a port the system picks
  explicit FakeYouTrack(std::uint16_t port);
  ~FakeYouTrack();
  FakeYouTrack(const FakeYouTrack&) = delete;
  FakeYouTrack& operator=(const FakeYouTrack&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT"

  // Routes match on method and path (without query). In a pattern "*" stands
  // for one path segment and a trailing "**" for any rest. The route added
  // last wins, so a test can override a default.
  void on(std::string method, std::string pattern, Response response);
  void on_json(std::string method, std::string pattern, const Json& body, int status = 200);
  // One answer per request in order; the last one repeats.
  void on_sequence(std::string method, std::string pattern, std::vector<Response> responses);
  // A JSON array served in pages by $top and $skip, as YouTrack does.
  void on_list(std::string method, std::string pattern, std::vector<Json> items);
  void on_handler(std::string method, std::string pattern, Handler handler);

  // Answer 401 to any request whose Authorization is not "Bearer <token>".
  void require_token(std::string token);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "METHOD target" of every request so far, in order.
std::vector<std::string> sent(const FakeYouTrack& server);

// The page of items that $top and $skip select (no $top: everything after $skip).
std::vector<Json> page_of(const std::vector<Json>& items, const RecordedRequest& request);

// Routes read from a fixture document, for the standalone server:
// {"token": "...", "routes": [{"method", "path", then one of "json", "body"
// (+ "content_type"), "list", "sequence": [...]; optional "status", "headers"}]}
void load_fixture(FakeYouTrack& server, const Json& fixture);

}  // namespace vorn::testing
