/*
 * Turns a parsed JSON fixture into routes on a FakeYouTrack. An optional "token" is applied first,
 * then each entry of "routes" becomes a list route, a scripted sequence or one fixed answer.
 * fixture_response builds a single Response from an entry's status, json or body, content type and
 * headers, and serves both sequence steps and plain routes.
 */
#include "fake_youtrack.hpp"

namespace vorn::testing {

namespace {

// Status defaults to 200. "json" wins over "body" when both are present, and a "json" entry leaves
// content_type unchanged unless the entry names one.
Response fixture_response(const Json& entry) {
  Response r;
  r.status = entry.value("status", 200);
  if (entry.contains("json")) {
    r.body = entry["json"].dump();
  } else if (entry.contains("body")) {
    r.body = entry["body"].get<std::string>();
    r.content_type = entry.value("content_type", std::string("text/plain"));
  }
  if (entry.contains("content_type")) r.content_type = entry["content_type"].get<std::string>();
  if (entry.contains("headers"))
    for (const auto& [name, value] : entry["headers"].items()) r.headers.emplace_back(name, value.get<std::string>());
  return r;
}

}  // namespace

void load_fixture(FakeYouTrack& server, const Json& fixture) {
  if (fixture.contains("token")) server.require_token(fixture["token"].get<std::string>());
  // A fixture without "routes" adds none, and a route without "method" is GET. "path" is required:
  // at() throws when it is absent.
  for (const auto& route : fixture.value("routes", Json::array())) {
    auto method = route.value("method", std::string("GET"));
    auto path = route.at("path").get<std::string>();
    // "list" takes precedence over "sequence", which takes precedence over a plain single answer.
    if (route.contains("list")) {
      std::vector<Json> items(route["list"].begin(), route["list"].end());
      server.on_list(method, path, std::move(items));
    } else if (route.contains("sequence")) {
      std::vector<Response> responses;
      for (const auto& step : route["sequence"]) responses.push_back(fixture_response(step));
      server.on_sequence(method, path, std::move(responses));
    } else {
      server.on(method, path, fixture_response(route));
    }
  }
}

}  // namespace vorn::testing
