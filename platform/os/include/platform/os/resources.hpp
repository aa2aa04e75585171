// Process resources that a long-running service sets at start-up: open
// descriptors and the allocator's arenas and free memory.
#pragma once

#include <cstdint>
#include <optional>

namespace platform::os {

struct DescriptorLimit {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;  // UINT64_MAX: unlimited
};

// The limit on open descriptors; nullopt where the system has no such limit
// (Windows).
std::optional<DescriptorLimit> descriptor_limit();

// Raises the soft limit on open descriptors to the hard one (as far as the
// kernel takes one) and returns the limit then in force; it never lowers
// the soft limit, and a system that refuses leaves it as it was. A no-op
// returning nullopt on Windows.
std::optional<DescriptorLimit> raise_descriptor_limit();

// The soft limit raise_descriptor_limit asks for: the hard one held to
// `kernel_cap` (macOS refuses a soft limit above OPEN_MAX; other systems
// have none), and never less than the soft limit in force.
std::uint64_t raised_soft_limit(DescriptorLimit now, std::optional<std::uint64_t> kernel_cap);

// Caps the allocator's arenas where it makes one per thread (glibc), so that
// memory freed by one worker is reused by the next rather than kept in an
// arena of its own. False where there is nothing to cap.
bool cap_allocator_arenas(int arenas);

// Gives the pages the allocator holds free back to the system, where its
// own trimming keeps those inside its heaps (glibc: between live blocks, and
// in arenas other than the main one). True when some were given back.
bool release_free_memory();

}  // namespace platform::os
