#include "tool.hpp"

#include <exception>

#include "marrow/error.hpp"
#include "tallow/json_text.hpp"

namespace marrow::tools {

std::optional<platform::mcp::ErrorObject> refuse_bad_id(std::string_view key, std::string_view id) {
  if (!id.empty() && id != "." && id != "..") return std::nullopt;
  std::string message = "`";
  message.append(key).append("` must not be empty, \".\" or \"..\"");
  return error::invalid_params(std::move(message));
}

namespace detail {
platform::mcp::ErrorObject decode_failure(ToolArgsError error) { return error::invalid_params(std::move(error.message)); }
}  // namespace detail

ToolResult json(const Json& value) {
  try {
    return tallow::json_text(value, 2);
  } catch (const std::exception& e) {
    return std::unexpected(error::internal_error(e));
  }
}

ToolResult dry_run_envelope(std::string_view tool, std::string_view args_summary, const std::optional<Json>& preview) {
  Json envelope = Json::object();
  envelope["dry_run"] = true;
  envelope["applied"] = false;
  envelope["tool"] = tool;
  envelope["args"] = args_summary;
  if (preview) envelope["preview"] = *preview;
  return json(envelope);
}

}  // namespace marrow::tools
