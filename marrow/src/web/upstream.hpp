// What every YouTrack client of the web service is built with. Any account
// names its own instance, so what such an instance sends back is bounded
// here, and the service's stop can end the transfers it waits on.
#pragma once

#include <cstdint>

#include "tallow/client.hpp"

namespace marrow::web {

// One answer of an account's YouTrack; a larger one fails the request while
// it is still being read.
inline constexpr std::uint64_t kMaxUpstreamBodyBytes = 4ull * 1024 * 1024;

// The answer cap and the service's stop signal.
tallow::ClientOptions upstream_options();

// Every transfer of those clients ends now, and every later one fails at
// once. The service runs once per process, so this is never undone.
void stop_upstream_transfers();

}  // namespace marrow::web
