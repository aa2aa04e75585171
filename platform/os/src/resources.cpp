/*
 * Reads and raises the process's limit on open descriptors, and tunes glibc's allocator.
 * raised_soft_limit is the pure rule: take the hard limit, clip it to a kernel cap when there is
 * one, but never go below the current soft limit. raise_descriptor_limit applies that rule through
 * setrlimit and then rereads the limit with descriptor_limit, so callers see what the kernel
 * actually kept. On Windows both descriptor calls return nothing, and the allocator calls return
 * false wherever glibc is absent.
 */
#include "platform/os/resources.hpp"

#include <algorithm>
#include <limits>

#ifndef _WIN32
#include <sys/resource.h>
#endif
#ifdef __APPLE__
#include <climits>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace platform::os {

// Example: soft 256, hard unlimited, cap 10240 gives 10240. Soft 24576 with the same cap stays
// 24576, because the max keeps the result from dropping below the soft limit.
std::uint64_t raised_soft_limit(DescriptorLimit now, std::optional<std::uint64_t> kernel_cap) {
  std::uint64_t soft = now.hard;
  if (kernel_cap) soft = std::min(soft, *kernel_cap);
  return std::max(soft, now.soft);
}

#ifdef _WIN32

std::optional<DescriptorLimit> descriptor_limit() { return std::nullopt; }
std::optional<DescriptorLimit> raise_descriptor_limit() { return std::nullopt; }

#else

namespace {

// RLIM_INFINITY maps to the largest uint64_t, so an unlimited value compares above every finite
// one.
std::uint64_t from_rlim(rlim_t value) {
  return value == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(value);
}

}  // namespace

std::optional<DescriptorLimit> descriptor_limit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  return DescriptorLimit{from_rlim(limit.rlim_cur), from_rlim(limit.rlim_max)};
}

std::optional<DescriptorLimit> raise_descriptor_limit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
#ifdef __APPLE__
  // The kernel refuses a soft limit above OPEN_MAX even when the hard one
  // is unlimited.
  const std::optional<std::uint64_t> kernel_cap = OPEN_MAX;
#else
  const std::optional<std::uint64_t> kernel_cap;
#endif
  const auto soft = raised_soft_limit({from_rlim(limit.rlim_cur), from_rlim(limit.rlim_max)}, kernel_cap);
  // Only a strictly higher soft limit is written. A failing setrlimit is ignored, because the
  // reread below reports whatever limit is in force.
  if (soft > from_rlim(limit.rlim_cur)) {
    limit.rlim_cur = soft == std::numeric_limits<std::uint64_t>::max() ? RLIM_INFINITY : static_cast<rlim_t>(soft);
    (void)setrlimit(RLIMIT_NOFILE, &limit);
  }
  return descriptor_limit();
}

#endif

bool cap_allocator_arenas([[maybe_unused]] int arenas) {
#ifdef __GLIBC__
  return mallopt(M_ARENA_MAX, arenas) == 1;
#else
  return false;
#endif
}

bool release_free_memory() {
#ifdef __GLIBC__
  return malloc_trim(0) == 1;
#else
  return false;
#endif
}

}  // namespace platform::os
