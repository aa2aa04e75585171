#include "marrow/server.hpp"

#include <fmt/format.h>

#include "marrow/error.hpp"
#include "marrow/tools/args.hpp"
#include "marrow/tools/bodies.hpp"
#include "pipeline.hpp"
#include "tallow/client.hpp"

namespace marrow {

const std::string_view kInstructions =
    "Marrow server. Tools to search and manage issues (get/create/update/delete, apply commands to change "
    "state/assignee/priority/tags, activity history, custom fields, attachments (list/upload/download/delete), link "
    "types), comments, time-tracking work items, projects (states, VCS), knowledge base articles, agile boards and "
    "sprints, and users. Every mutating tool takes `dry_run: true` to report what it would do without writing "
    "anything; `apply_command` under `dry_run` returns YouTrack's own parse of the command string, so an unfamiliar "
    "command can be checked before it runs. Read-only tools reject `dry_run`. Configured via YOUTRACK_BASE_URL and "
    "YOUTRACK_TOKEN.";

ErrorObject read_only_dry_run(std::string_view tool) {
  return error::invalid_params(fmt::format(
      "`{}` is a read-only tool and never writes to YouTrack, so `dry_run` does not apply to it; call it without "
      "`dry_run` to get the same result. Pass `dry_run: true` to a mutating tool (e.g. `apply_command`, "
      "`update_issue`, `delete_issue`) to preview a write.",
      tool));
}

// ---- router ----

void Router::add(Route route) {
  std::string name = route.tool.name;
  routes_.insert_or_assign(std::move(name), std::move(route));
}

const Route* Router::find(std::string_view name) const {
  auto it = routes_.find(name);
  return it == routes_.end() ? nullptr : &it->second;
}

std::optional<platform::mcp::Tool> Router::tool(std::string_view name) const {
  if (const Route* route = find(name)) return route->tool;
  return std::nullopt;
}

std::vector<platform::mcp::Tool> Router::tools() const {
  std::vector<platform::mcp::Tool> out;
  out.reserve(routes_.size());
  for (const auto& [name, route] : routes_) out.push_back(route.tool);  // the map keeps byte order
  return out;
}

namespace {

template <class Args, ToolResult (MarrowServer::*Wrapper)(Args, const RequestContext&) const>
ToolResult call_route(const MarrowServer& server, std::optional<platform::mcp::Json> arguments,
                      const RequestContext& context) {
  auto decoded = tools::decode_args<Args>(arguments ? std::move(*arguments) : platform::mcp::Json());
  if (!decoded) return std::unexpected(error::invalid_params(std::move(decoded.error().message)));
  return (server.*Wrapper)(std::move(*decoded), context);
}

}  // namespace

Router tool_router() {
  Router router;
#define MARROW_ADD_ROUTE(name, mode, family, Args, description)                                       \
  router.add(Route{platform::mcp::Tool{#name, std::string(description),                                 \
                                       tools::shared_input_schema<tools::family::Args>(),               \
                                       platform::mcp::TaskSupport::forbidden},                          \
                   &call_route<tools::family::Args, &MarrowServer::name>});
  MARROW_TOOLS(MARROW_ADD_ROUTE)
#undef MARROW_ADD_ROUTE
  return router;
}

// ---- server ----

MarrowServer::MarrowServer(ClientSource source) : source_(std::move(source)), router_(tool_router()) {}

std::shared_ptr<MarrowServer> MarrowServer::create(const config::Config& settings) {
  auto client = std::make_shared<const tallow::Client>(settings.base_url(), settings.token());
  return std::make_shared<MarrowServer>(SingleClient{std::move(client)});
}

platform::mcp::ServerInfo MarrowServer::get_info() {
  platform::mcp::ServerInfo info;
  info.protocol_version = std::string(platform::mcp::kLatestProtocolVersion);
  info.capabilities = {{"tools", platform::mcp::Json::object()}};
  info.server_info = {std::string(kServerName), std::string(kServerVersion)};
  info.instructions = std::string(kInstructions);
  return info;
}

std::vector<platform::mcp::Tool> MarrowServer::list_tools(const RequestContext&) { return tool_router().tools(); }

std::optional<platform::mcp::Tool> MarrowServer::get_tool(std::string_view name) { return tool_router().tool(name); }

std::expected<platform::mcp::CallToolResult, ErrorObject> MarrowServer::call_tool(
    const platform::mcp::CallToolRequest& request, const RequestContext& context) {
  const Router router = tool_router();
  const Route* route = router.find(request.name);
  if (route == nullptr) return std::unexpected(error::invalid_params("tool not found"));
  auto result = route->handler(*this, request.arguments, context);
  if (!result) return std::unexpected(std::move(result.error()));
  return platform::mcp::CallToolResult::text(std::move(*result));
}

std::expected<ClientHandle, ErrorObject> MarrowServer::resolve_client(const RequestContext&,
                                                                      platform::log::Span& span) const {
  return std::visit(
      [&](const SingleClient& single) -> std::expected<ClientHandle, ErrorObject> {
        span.record({"user", "single"});
        platform::log::debug(kServerTarget, "resolved single stdio client");
        return single.client;
      },
      source_);
}

tools::SourceKind MarrowServer::source_kind() const {
  return std::visit([](const SingleClient&) { return tools::SourceKind::Single; }, source_);
}

#define MARROW_DEFINE_WRAPPER(name, mode, family, Args, description)                                      \
  ToolResult MarrowServer::name(tools::family::Args args, const RequestContext& context) const {         \
    return run_in_mode<WriteMode::mode>(*this, #name, std::move(args), context, &tools::family::name);     \
  }
MARROW_TOOLS(MARROW_DEFINE_WRAPPER)
#undef MARROW_DEFINE_WRAPPER

}  // namespace marrow
