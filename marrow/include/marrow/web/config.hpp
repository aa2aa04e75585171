// The settings of `vorn mcp serve`: options first, then the environment.
#pragma once

#include <cstddef>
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

// What the answers of "/mcp" may hold in memory, in bytes: MARROW_MCP_ANSWER_BUDGET_MIB
// MiB, 256 when unset. Throws on a value that is not a whole number of MiB from 1 up.
std::size_t load_answer_budget();

}  // namespace marrow::web
