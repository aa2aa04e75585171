// The JSON body reader with the framework's standard refusals:
//   415 "Expected request with `Content-Type: application/json`",
//   400 "Failed to parse the request body as JSON: ...",
//   400 json_too_deep(), for objects and arrays nested deeper than
//       platform::json::max_depth, found before anything is parsed,
//   422 "Failed to deserialize the JSON body into the target type: ..."
//   (the last given by the handler's own decoding through json_shape_rejection).
#pragma once

#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/http/message.hpp"

namespace platform::http {

// application/json or a type ending in "+json".
Task<std::expected<nlohmann::ordered_json, Rejection>> read_json(Request& request);

// "Failed to parse the request body as JSON: nesting deeper than 256 levels".
Rejection json_too_deep();

Rejection json_shape_rejection(std::string_view detail);

}  // namespace platform::http
