#include "platform/os/resources.hpp"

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

#ifdef _WIN32

std::optional<DescriptorLimit> descriptor_limit() { return std::nullopt; }
std::optional<DescriptorLimit> raise_descriptor_limit() { return std::nullopt; }

#else

namespace {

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
  if (limit.rlim_cur != limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
#ifdef __APPLE__
    // The kernel refuses a soft limit above OPEN_MAX even when the hard one
    // is unlimited.
    if (raised.rlim_cur == RLIM_INFINITY || raised.rlim_cur > OPEN_MAX) raised.rlim_cur = OPEN_MAX;
#endif
    (void)setrlimit(RLIMIT_NOFILE, &raised);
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

}  // namespace platform::os
