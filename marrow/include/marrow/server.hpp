// The MCP server: where each call's YouTrack client comes from, the router
// of the 45 tools, the protocol handler and one wrapper per tool.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "marrow/config.hpp"
#include "marrow/tool_list.hpp"
#include "marrow/tools/records.hpp"
#include "marrow/tools/util.hpp"
#include "platform/mcp/server.hpp"

namespace platform::log {
class Span;
}

namespace marrow {

using platform::mcp::ErrorObject;
using platform::mcp::RequestContext;
using tools::ClientHandle;
using tools::ToolResult;

// How a tool treats `dry_run: true`: refused, answered with the envelope by
// the pipeline, or left to the body.
enum class WriteMode { ReadOnly, Mutation, PreviewableMutation };

// The stdio server's one client, shared by every call.
struct SingleClient {
  ClientHandle client;
};
using ClientSource = std::variant<SingleClient>;

class MarrowServer;

// Decodes a call's arguments into the tool's record and runs its wrapper.
using CallHandler = ToolResult (*)(const MarrowServer& server, std::optional<platform::mcp::Json> arguments,
                                   const RequestContext& context);

struct Route {
  platform::mcp::Tool tool;
  CallHandler handler = nullptr;
};

class Router {
 public:
  // A route under a name already present replaces it.
  void add(Route route);
  const Route* find(std::string_view name) const;
  std::optional<platform::mcp::Tool> tool(std::string_view name) const;
  // Every tool record, in ascending byte order of the names.
  std::vector<platform::mcp::Tool> tools() const;
  std::size_t size() const { return routes_.size(); }

 private:
  std::map<std::string, Route, std::less<>> routes_;
};

// A new router of the 45 tools; the input schemas are shared per record.
Router tool_router();

inline constexpr std::string_view kServerName = "marrow";
inline constexpr std::string_view kServerVersion = "0.2.2";
extern const std::string_view kInstructions;

class MarrowServer : public platform::mcp::ServerHandler {
 public:
  explicit MarrowServer(ClientSource source);
  // The stdio server over one client made from the settings.
  static std::shared_ptr<MarrowServer> create(const config::Config& settings);

  platform::mcp::ServerInfo get_info() override;
  std::vector<platform::mcp::Tool> list_tools(const RequestContext& context) override;
  std::optional<platform::mcp::Tool> get_tool(std::string_view name) override;
  std::expected<platform::mcp::CallToolResult, ErrorObject> call_tool(const platform::mcp::CallToolRequest& request,
                                                                      const RequestContext& context) override;

  // The call's client; records who the call runs for in the span "tool".
  std::expected<ClientHandle, ErrorObject> resolve_client(const RequestContext& context,
                                                          platform::log::Span& span) const;
  tools::SourceKind source_kind() const;

#define MARROW_DECLARE_WRAPPER(name, mode, family, Args, description) \
  ToolResult name(tools::family::Args args, const RequestContext& context) const;
  MARROW_TOOLS(MARROW_DECLARE_WRAPPER)
#undef MARROW_DECLARE_WRAPPER

 private:
  ClientSource source_;
  // Built once so that every schema is made and checked before the first
  // request; requests build routers of their own.
  Router router_;
};

}  // namespace marrow
