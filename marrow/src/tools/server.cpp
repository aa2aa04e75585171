// The tool that reports the YouTrack server's own version.
#include <optional>

#include "catalogue.hpp"
#include "common_args.hpp"
#include "tallow/api/users.hpp"
#include "tallow/json/record.hpp"

namespace marrow::tools::server {
namespace {

// Holds only the hidden `dry_run` flag, so the tool takes no real inputs.
struct ServerVersionArgs {
  std::optional<bool> dry_run;
};

}  // namespace
}  // namespace marrow::tools::server

MARROW_ARGS(server, ServerVersionArgs, DRY_HIDDEN);

namespace marrow::tools::server {
namespace {

// The arguments are ignored. It returns the server configuration read by `get_server_config` as
// JSON.
ToolResult get_server_version(const ToolCall& call, ServerVersionArgs) {
  return json_of(tallow::api::get_server_config(call.yt()));
}

}  // namespace

// Registers the tool as `ReadOnly`; its description points callers here before they use the team
// and role tools.
void define_server_tools(Tools& out) {
  out.push_back(define<ServerVersionArgs, &get_server_version>({"get_server_version", WriteMode::ReadOnly,
      "Get the connected YouTrack server's own version and build number. Reports the server, not the `vorn` client. The project team and role tools require a YouTrack 2026.1 or newer server, so check here first."}));
}

}  // namespace marrow::tools::server
