/*
 * Checks that the YouTrack base URL parses before a Config is built, throwing the parser's error
 * inside a with_context call that names the URL, and tells a connection closed during the
 * initialize handshake apart from other handshake errors.
 */
#include "marrow/config.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/mcp/server.hpp"
#include "tallow/url.hpp"

namespace marrow::config {

Config Config::create(std::string base_url, platform::Secret token) {
  auto parsed = tallow::Url::parse(base_url);
  if (!parsed) {
    platform::with_context(fmt::format("YouTrack base URL is not a valid URL: {}", base_url),
                           [&] { throw std::runtime_error(parsed.error()); });
  }
  return Config(std::move(base_url), std::move(token));
}

bool is_initialize_eof(const std::exception& handshake_error) {
  auto* closed = dynamic_cast<const platform::mcp::ConnectionClosedError*>(&handshake_error);
  // Both conditions are needed: a ConnectionClosedError raised in any other context, or any other
  // error type, returns false.
  return closed != nullptr && closed->context() == "initialize request";
}

}  // namespace marrow::config
