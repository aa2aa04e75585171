// The standard layers: CORS, the request trace and the body limit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/router.hpp"

namespace platform::http {

// Any origin: every OPTIONS is answered 200 at once as a preflight, with
// the allowed methods GET, POST, OPTIONS and the request headers
// authorization and content-type; every other answer gets
// Access-Control-Allow-Origin "*". Both carry Vary.
Layer cors();

// DEBUG events "started processing request" and "finished processing
// request" in a span "request" (method, uri, version); a 5xx answer or a
// thrown handler is "response failed" at ERROR. Target log::http_trace_target.
// The uri is loggable_target's.
Layer trace();

// The request target with "[redacted]" for the value of each query parameter
// that carries a secret: consent_nonce, code, code_verifier, access_token,
// refresh_token, token, client_secret, password. Names are matched as the
// query reader decodes them.
std::string loggable_target(std::string_view target);

// The limit the body readers obey for requests passing here; nullopt: none.
Layer body_limit(std::optional<std::size_t> limit);

// The bodies of requests passing here that are being read or held share
// `total` bytes, and one client (its address's client_key) holds at most
// `per_client` of them: a body is charged its room (its announced length, or
// as a chunked one grows) before its bytes are read, until its request ends.
// One past either bound is refused unread with body_refused, so that slow
// bodies by the thousand cannot hold the memory of a body each, nor one
// client take all the room.
Layer body_room(std::size_t total, std::size_t per_client);

}  // namespace platform::http
