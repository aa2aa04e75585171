/*
 * Reads a request body as JSON and turns every failure into a Rejection with a status and a
 * message. The content type is checked before any of the body is read, and the body's depth, value
 * count and object width are checked on the raw text before the parser builds anything. Only then
 * is the text parsed into an ordered_json, which keeps members in the order they were written. A
 * wrong media type gives 415 and a bad body gives 400, while json_shape_rejection gives 422 for
 * callers whose parsed body does not fit their type.
 */
#include "platform/http/json.hpp"

#include <string>

#include "platform/http/readers.hpp"
#include "platform/json_depth.hpp"
#include "platform/text.hpp"

namespace platform::http {

namespace {

// Anything has_media_type accepts as application/json passes, and so does any application/…+json
// type: the parameters after ';' are cut off, the rest is trimmed and lowercased, so "
// Application/Vnd.X+JSON ; charset=utf-8" becomes "application/vnd.x+json" and matches.
bool is_json_type(const Request& request) {
  if (has_media_type(request, "application/json")) return true;
  const auto header = request.headers.get("Content-Type");
  if (!header) return false;
  const auto media = text::ascii_lower(text::trim(header->substr(0, header->find(';'))));
  return media.starts_with("application/") && media.ends_with("+json");
}

}  // namespace

Task<std::expected<nlohmann::ordered_json, Rejection>> read_json(Request& request) {
  if (!is_json_type(request))
    co_return std::unexpected(Rejection{415, "Expected request with `Content-Type: application/json`"});
  auto body = co_await request.read_body();
  // A failure from reading the body is passed on as it came, with its own status.
  if (!body) co_return std::unexpected(std::move(body.error()));
  // These limits are checked on the text first, so the parser never builds a tree past them.
  if (platform::json::nests_deeper(*body)) co_return std::unexpected(json_too_deep());
  if (platform::json::holds_more_values(*body))
    co_return std::unexpected(Rejection{400, "Failed to parse the request body as JSON: more than " +
                                                 std::to_string(platform::json::max_values) + " values"});
  if (platform::json::holds_wider_object(*body))
    co_return std::unexpected(Rejection{400, "Failed to parse the request body as JSON: more than " +
                                                 std::to_string(platform::json::max_members) +
                                                 " members in one object"});
  try {
    co_return nlohmann::ordered_json::parse(*body);
  } catch (const nlohmann::json::exception& e) {  // a syntax error, or a number past a double's range
    // The message carries the parser's own what() text after a fixed prefix.
    co_return std::unexpected(Rejection{400, std::string("Failed to parse the request body as JSON: ") + e.what()});
  }
}

Rejection json_too_deep() {
  return {400, "Failed to parse the request body as JSON: nesting deeper than " +
                   std::to_string(platform::json::max_depth) + " levels"};
}

// Uses 422 rather than 400 because the body did parse; only its shape did not fit.
Rejection json_shape_rejection(std::string_view detail) {
  return {422, "Failed to deserialize the JSON body into the target type: " + std::string(detail)};
}

}  // namespace platform::http
