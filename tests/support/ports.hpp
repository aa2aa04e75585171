// Loopback ports for servers that tests and benchmarks start.
#pragma once

#include <cstdint>

namespace vorn::testing {

// A port of 127.0.0.1 that nothing listens on right now.
std::uint16_t free_port();
// Whether something accepts connections on that port of 127.0.0.1.
bool answers(std::uint16_t port);

}  // namespace vorn::testing
