/*
 * Builds protocol error objects from a message or from an exception's text, each carrying the
 * matching platform::mcp error code and no data.
 */
#include "marrow/error.hpp"

namespace marrow::error {

// The exception's what() text becomes the message unchanged.
ErrorObject internal_error(const std::exception& error) { return internal_error_text(error.what()); }

ErrorObject internal_error_text(std::string message) {
  return {platform::mcp::error_code::internal_error, std::move(message), std::nullopt};
}

ErrorObject invalid_params(std::string message) {
  return {platform::mcp::error_code::invalid_params, std::move(message), std::nullopt};
}

ErrorObject invalid_request(std::string message) {
  return {platform::mcp::error_code::invalid_request, std::move(message), std::nullopt};
}

}  // namespace marrow::error
