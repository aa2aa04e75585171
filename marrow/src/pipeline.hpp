// The frame every tool call runs in: span "tool", argument summary, client
// resolution, the dry-run rule of the tool's write mode, the path ids, the
// timed body, its failures mapped to error values, and its outcome in the log.
#pragma once

#include <string_view>

#include "marrow/server.hpp"
#include "tools/tool.hpp"

namespace marrow {

inline constexpr std::string_view kServerTarget = "marrow::server";

// -32602 for `dry_run: true` on a tool that never writes.
ErrorObject read_only_dry_run(std::string_view tool);

tools::ToolResult dispatch(const MarrowServer& server, const tools::Definition& tool, tools::PreparedCall call,
                           const RequestContext& context);

}  // namespace marrow
