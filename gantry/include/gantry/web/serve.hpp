// The HTTP front of the web service: the routes of the library, the layers
// around them, and serving until the shutdown future completes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gantry/web/state.hpp"
#include "platform/http/router.hpp"

namespace gantry::web {

platform::http::Task<platform::http::Response> healthz(platform::http::Request& request);

// Request ids from one counter, a span "http_request" and "handled request"
// with the status and latency; silent at INFO for "/healthz".
platform::http::Layer trace_requests();

// Browser forms posted from another site are refused with 403 before the
// handler runs: an Origin other than the public base URL's, or
// Sec-Fetch-Site "cross-site".
platform::http::Layer same_site_forms(std::string public_origin);

// The host of an absolute URL: lower case, an IPv6 address in brackets.
std::optional<std::string> public_host(std::string_view url);
// The authority of an absolute URL: its host (lower case; an IPv6 address in
// brackets) and its port when that is not the scheme's default.
std::optional<std::string> public_authority(std::string_view url);
// "scheme://authority", as a browser writes the Origin of that URL.
std::optional<std::string> public_origin(std::string_view url);

// The library's routes on the state, then the product's two routers, then
// the layers: CORS, trace, the 4 MiB body limit, trace_requests.
platform::http::Router build_router(const SharedState& state, platform::http::Router first,
                                    platform::http::Router second);

struct ServeOptions {
  std::chrono::milliseconds drain_deadline = std::chrono::seconds(10);
  std::shared_ptr<platform::http::ShutdownNotifier> notifier;  // streams register here
  std::function<void(std::uint16_t port)> on_listening;        // after the bind, for tests
  // Descriptors kept from the served connections for the rest of the
  // process; 0: the server's own default.
  std::size_t reserved_descriptors = 0;
};

// Binds (failing with "binding HTTP listener on {}"), starts the hourly sweep,
// logs "serving MCP web service over HTTP", serves until shutdown completes,
// drains, and stops the sweep.
void serve(const SharedState& state, platform::http::Router router,
           std::function<platform::http::Task<void>()> shutdown, ServeOptions options = {});

}  // namespace gantry::web
