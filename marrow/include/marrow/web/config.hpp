// The settings of `vorn mcp serve`: options first, then the environment.
#pragma once

#include <optional>
#include <string>

#include "gantry/web/state.hpp"

namespace marrow::web {

struct HttpOverrides {
  std::optional<std::string> bind_addr;
  std::optional<std::string> public_base_url;
  std::optional<std::string> database_url;
};

// Throws with the texts users see ("public base URL is required ...").
gantry::web::HttpConfig load_http_config(const HttpOverrides& overrides);

}  // namespace marrow::web
