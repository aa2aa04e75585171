// Tool bodies not built yet answer that their tool is not available.
#pragma once

#include <string>

#include "marrow/error.hpp"
#include "marrow/tools/bodies.hpp"

#define MARROW_PENDING(family, name, Args)                                                       \
  ToolResult family::name(const ToolCall&, Args) {                                               \
    return std::unexpected(error::internal_error_text(#name " is not available in this build")); \
  }
