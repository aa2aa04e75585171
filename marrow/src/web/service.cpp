#include "marrow/web/service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "gantry/db.hpp"
#include "gantry/instances.hpp"
#include "marrow/web/instance.hpp"
#include "marrow/web/mcp.hpp"
#include "platform/error.hpp"
#include "platform/http/server.hpp"
#include "platform/mcp/server.hpp"
#include "platform/mcp/worker_pool.hpp"
#include "platform/os/os.hpp"
#include "platform/os/resources.hpp"
#include "platform/secret.hpp"
#include "upstream.hpp"

namespace marrow::web {

namespace {

platform::Secret key_text(const char* variable) {
  auto value = platform::os::env(variable);
  if (!value) {
    platform::with_context(
        fmt::format("{} is required and is not generated; mint one with `openssl rand -base64 32` and set it in the "
                    "environment",
                    variable),
        [] { throw std::runtime_error("environment variable not found or not valid Unicode"); });
  }
  platform::Secret text(*value);
  platform::wipe(*value);
  return text;
}

// What the service holds open besides its served connections, so that the
// connection cap leaves it free: its own files, the store and the logs, what
// the kept clients hold between calls, and for every thread the tool-call and
// probe pools may start a transfer to a YouTrack. A limit too low for that
// still serves: each served connection carries one call at a time, so the
// reserve then leaves as many connections as can each have a transfer.
std::size_t reserved_descriptors() {
  constexpr std::size_t kOwn = 64;
  constexpr std::size_t kPools = 2;  // both at the pool's default size
  const std::size_t rest = kOwn + kept_descriptors(idle_handles_per_client());
  const std::size_t full = rest + kDescriptorsPerTransfer * kPools * platform::mcp::WorkerPoolOptions{}.max_threads;
  const auto limit = platform::os::descriptor_limit();
  if (!limit || limit->soft >= std::numeric_limits<std::size_t>::max() / 2) return full;
  const auto soft = static_cast<std::size_t>(limit->soft);
  const std::size_t shared = soft > rest ? (soft - rest) / (1 + kDescriptorsPerTransfer) : 0;
  const std::size_t cap = std::max({soft > full ? soft - full : 0, shared, std::size_t{1}});
  return soft > cap ? soft - cap : full;
}

// Calls still waiting on a YouTrack when the stop begins get most of the
// drain to finish; then their transfers are ended, early enough that the
// transport error still reaches the caller before the connections close.
// Its own thread keeps the time, since the server's threads may be gone.
class TransferDeadline {
 public:
  explicit TransferDeadline(std::chrono::milliseconds drain)
      : after_(drain - std::min<std::chrono::milliseconds>(std::chrono::seconds(2), drain / 4)) {}
  ~TransferDeadline() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    woken_.notify_all();
    if (thread_.joinable()) thread_.join();
    stop_upstream_transfers();  // what still waits after serving has no one to answer
  }
  TransferDeadline(const TransferDeadline&) = delete;
  TransferDeadline& operator=(const TransferDeadline&) = delete;

  void start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable() || ended_) return;
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (!woken_.wait_for(lock, after_, [this] { return ended_; })) stop_upstream_transfers();
    });
  }

 private:
  std::chrono::milliseconds after_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool ended_ = false;
  std::thread thread_;
};

// The allocator keeps most of what a burst of large answers freed: pages
// free between live blocks, and whole arenas of the worker threads. Given
// back every few seconds, resident memory returns to its resting level soon
// after a burst; a pass over heaps that hold little free costs next to
// nothing. Its own thread, so that no io thread waits on the heap's locks.
class FreeMemoryReturn {
 public:
  explicit FreeMemoryReturn(std::chrono::milliseconds every)
      : thread_([this, every] {
          std::unique_lock lock(mutex_);
          while (!woken_.wait_for(lock, every, [this] { return ended_; })) {
            lock.unlock();
            platform::os::release_free_memory();
            lock.lock();
          }
        }) {}
  ~FreeMemoryReturn() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    woken_.notify_all();
    thread_.join();
  }
  FreeMemoryReturn(const FreeMemoryReturn&) = delete;
  FreeMemoryReturn& operator=(const FreeMemoryReturn&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool ended_ = false;
  std::thread thread_;  // last: it starts with the members above in place
};

}  // namespace

gantry::crypto::Crypto load_crypto() {
  constexpr const char* variable = "MARROW_MASTER_KEY";
  return gantry::crypto::decode_master_key(variable, key_text(variable).expose());
}

gantry::web::SessionSigner load_signer() {
  constexpr const char* variable = "MARROW_SESSION_KEY";
  return gantry::web::decode_session_key(variable, key_text(variable).expose());
}

platform::http::Router build_router(const gantry::web::SharedState& state, const McpDirectory& directory,
                                    std::size_t connection_cap) {
  // "/mcp" and the instance pages join these two.
  platform::http::Router mcp_router = marrow::web::mcp_router(state, directory, connection_cap);
  platform::http::Router instance_router = instance::routes(state);
  return gantry::web::build_router(state, std::move(mcp_router), std::move(instance_router));
}

void run_http(const gantry::web::HttpConfig& config, std::function<platform::http::Task<void>()> shutdown,
              gantry::web::ServeOptions options) {
  gantry::crypto::Crypto crypto = load_crypto();
  gantry::web::SessionSigner signer = load_signer();
  const auto migrations = gantry::instances::instance_migrations();
  gantry::db::Pool pool = gantry::db::open_with(config.database_url, migrations);
  auto directory = std::make_shared<const McpDirectory>();
  auto state = std::make_shared<const gantry::web::AppState>(
      gantry::web::AppState{config, std::move(pool), directory, std::move(crypto), std::move(signer)});
  if (options.reserved_descriptors == 0) options.reserved_descriptors = reserved_descriptors();

  TransferDeadline transfers(options.drain_deadline);
  const FreeMemoryReturn free_memory(std::chrono::seconds(2));
  if (shutdown) {
    shutdown = [inner = std::move(shutdown), &transfers]() -> platform::http::Task<void> {
      co_await inner();
      transfers.start();
    };
  }
  // The cap the server will take, so that no account's share exceeds its part.
  const std::size_t cap = platform::http::default_connection_cap(options.reserved_descriptors);
  gantry::web::serve(state, build_router(state, *directory, cap), std::move(shutdown), std::move(options));
}

void serve_http(const gantry::web::HttpConfig& config) { run_http(config, platform::http::shutdown_signal); }

}  // namespace marrow::web
