#include "upstream.hpp"

#include <atomic>
#include <memory>

#include "platform/os/resources.hpp"

namespace marrow::web {

namespace {

const std::shared_ptr<std::atomic<bool>>& stop_signal() {
  static const auto signal = std::make_shared<std::atomic<bool>>(false);
  return signal;
}

}  // namespace

std::size_t idle_handles_per_client() {
  const auto limit = platform::os::descriptor_limit();
  return idle_handles_per_client(limit ? std::optional(limit->soft) : std::nullopt);
}

tallow::ClientOptions upstream_options() {
  tallow::ClientOptions options;
  options.max_body_bytes = kMaxUpstreamBodyBytes;
  options.stop = stop_signal();
  // Many accounts' clients are kept at once; what each keeps idle counts
  // against the service's descriptors.
  options.idle_handles = idle_handles_per_client();
  return options;
}

void stop_upstream_transfers() { stop_signal()->store(true); }

}  // namespace marrow::web
