// Process resources that a long-running service sets at start-up: open
// descriptors and the allocator's arenas.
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

// Raises the soft limit on open descriptors to the hard one and returns the
// limit then in force; a system that refuses leaves it as it was. A no-op
// returning nullopt on Windows.
std::optional<DescriptorLimit> raise_descriptor_limit();

// Caps the allocator's arenas where it makes one per thread (glibc), so that
// memory freed by one worker is reused by the next rather than kept in an
// arena of its own. False where there is nothing to cap.
bool cap_allocator_arenas(int arenas);

}  // namespace platform::os
