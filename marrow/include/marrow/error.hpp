// The error values a tool call can end with: codes and messages as the
// client sees them, never with `data`.
#pragma once

#include <exception>
#include <string>

#include "platform/mcp/jsonrpc.hpp"

namespace marrow::error {

using platform::mcp::ErrorObject;

// -32603 with the error's own text; its nested causes are left out.
ErrorObject internal_error(const std::exception& error);
// -32603 with the given text, for failures that are no exception.
ErrorObject internal_error_text(std::string message);
// -32602 with the message as given.
ErrorObject invalid_params(std::string message);
// -32600, the code of a client that cannot be resolved for the call.
ErrorObject invalid_request(std::string message);

}  // namespace marrow::error
