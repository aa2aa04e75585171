// The bearer check in front of "/mcp": a stored, unrevoked, unexpired
// access token, looked up by its digest, or a 401 that points the client at
// the protected-resource metadata.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gantry/web/state.hpp"
#include "platform/http/router.hpp"

namespace gantry::web {

// Who a "/mcp" request acts for, in the request's extensions.
struct Principal {
  std::int64_t account_id = 0;
  std::string client_id;
  std::optional<std::string> scope;
};

// The token of the first Authorization header: "Bearer " or "bearer ", then
// the token trimmed; none for anything else.
std::optional<std::string> bearer_token(const platform::http::Headers& headers);

platform::http::Response unauthorized(const HttpConfig& config, std::string_view reason);

platform::http::Layer require_bearer(const SharedState& state);

}  // namespace gantry::web
