// The header checks of the HTTP transport, apart from its sessions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/message.hpp"

namespace platform::mcp::detail {

// The refusal of a request whose Host or Origin is not served, or none.
std::optional<http::Response> check_host_and_origin(const http::Request& request,
                                                    const std::vector<std::string>& allowed_hosts,
                                                    const std::vector<std::string>& allowed_origins);

// Whether an Accept header allows the media type (wildcards included).
bool accepts(std::optional<std::string_view> accept, std::string_view type);

}  // namespace platform::mcp::detail
