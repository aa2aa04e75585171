#include "runtime.hpp"

#include <atomic>

namespace vorn::runtime {

namespace {
// Written once on the main thread before any reader exists.
std::atomic<bool> quiet_flag{false};
std::atomic<bool> dry_run_flag{false};
}  // namespace

void install(bool quiet, bool dry_run) {
  quiet_flag.store(quiet, std::memory_order_relaxed);
  dry_run_flag.store(dry_run, std::memory_order_relaxed);
}

bool is_quiet() { return quiet_flag.load(std::memory_order_relaxed); }
bool is_dry_run() { return dry_run_flag.load(std::memory_order_relaxed); }

}  // namespace vorn::runtime
