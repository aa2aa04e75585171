#include "tallow/api/users.hpp"
#include "tallow/json/record.hpp"
#include "marrow/tools/bodies.hpp"

namespace marrow::tools::server {

ToolResult get_server_version(const ToolCall& call, ServerVersionArgs) {
  return json(tallow::json::to_value(tallow::api::get_server_config(call.yt())));
}

}  // namespace marrow::tools::server
