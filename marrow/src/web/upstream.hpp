// What every YouTrack client of the web service is built with. Any account
// names its own instance, so what such an instance sends back is bounded
// here, and the service's stop can end the transfers it waits on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tallow/client.hpp"

namespace marrow::web {

// One answer of an account's YouTrack; a larger one fails the request while
// it is still being read.
inline constexpr std::uint64_t kMaxUpstreamBodyBytes = 4ull * 1024 * 1024;

// Accounts whose clients are kept between their calls, and what each keeps
// then: its idle transfer handles (a socket pair each) and a connection for
// each call it had under way at once. The connections are bounded by the
// account's calls, not by a smaller cache in the HTTP library: libcurl 7.88
// closes connections of a cache shared between threads unsafely when it is
// over its limit.
inline constexpr std::size_t kKeptClients = 8;
inline constexpr std::size_t kKeptConnectionsPerClient = 16;
// A handle for each call a busy account runs at once, so that its calls do
// not each make a new one; one only under a descriptor limit too low to
// leave a full connection cap beside them.
inline constexpr std::size_t kIdleHandlesPerClient = 16;
inline constexpr std::size_t kIdleHandlesAtALowLimit = 1;
inline constexpr std::uint64_t kLimitForAllIdleHandles = 4096;

// What the kept clients' handles get to keep under a soft descriptor limit
// (none: no limit).
constexpr std::size_t idle_handles_per_client(std::optional<std::uint64_t> soft_limit) {
  return !soft_limit || *soft_limit >= kLimitForAllIdleHandles ? kIdleHandlesPerClient : kIdleHandlesAtALowLimit;
}
// The same under this process's limit now.
std::size_t idle_handles_per_client();
// The descriptors those hold at most while no call runs.
constexpr std::size_t kept_descriptors(std::size_t idle_handles) {
  return kKeptClients * (2 * idle_handles + kKeptConnectionsPerClient);
}
// What a running transfer holds: its handle's socket pair, its connection,
// and a resolver's socket pair while a name is looked up.
inline constexpr std::size_t kDescriptorsPerTransfer = 5;

// The answer cap, what a client keeps between calls, and the service's stop
// signal.
tallow::ClientOptions upstream_options();

// Every transfer of those clients ends now, and every later one fails at
// once. The service runs once per process, so this is never undone.
void stop_upstream_transfers();

}  // namespace marrow::web
