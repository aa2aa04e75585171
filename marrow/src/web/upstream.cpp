#include "upstream.hpp"

#include <atomic>
#include <memory>

namespace marrow::web {

namespace {

const std::shared_ptr<std::atomic<bool>>& stop_signal() {
  static const auto signal = std::make_shared<std::atomic<bool>>(false);
  return signal;
}

}  // namespace

tallow::ClientOptions upstream_options() {
  tallow::ClientOptions options;
  options.max_body_bytes = kMaxUpstreamBodyBytes;
  options.stop = stop_signal();
  // Many accounts' clients are kept at once; what each keeps idle counts
  // against the service's descriptors.
  options.idle_handles = kIdleHandlesPerClient;
  return options;
}

void stop_upstream_transfers() { stop_signal()->store(true); }

}  // namespace marrow::web
