// Log set-up of the command line: the filter from the environment or -v,
// the output format and colour.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/log/log.hpp"

namespace vorn {

// The directives in effect: the log-filter variable's value when it parses,
// otherwise the -v table (with the mcp default at no -v).
platform::log::Filter build_filter(const std::optional<std::string>& variable, std::uint8_t verbose, bool is_mcp);

// Installs the global logger from the environment; a second call is an
// internal fault (exit status 101).
void init_tracing(std::uint8_t verbose, bool is_mcp);

// Ends the process for a fault of the program itself: message, the cause,
// exit status 101.
[[noreturn]] void internal_fault(const std::string& message, const std::string& cause);

}  // namespace vorn
