// The bodies of the 45 tools, one function per tool in the family of its
// argument record: the tool's own checks, REST calls and result JSON.
#pragma once

#include "marrow/tool_list.hpp"
#include "marrow/tools/records.hpp"
#include "marrow/tools/util.hpp"

namespace marrow::tools {

#define MARROW_DECLARE_BODY(name, mode, family, Args, description) \
  namespace family {                                                \
  ToolResult name(const ToolCall& call, Args args);                 \
  }
MARROW_TOOLS(MARROW_DECLARE_BODY)
#undef MARROW_DECLARE_BODY

}  // namespace marrow::tools
