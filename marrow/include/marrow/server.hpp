// The MCP server: where each call's YouTrack client comes from and the
// protocol handler over the catalogue of 45 tools.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "marrow/config.hpp"
#include "platform/mcp/server.hpp"

namespace platform::log {
class Span;
}

namespace tallow {
class Client;
}

namespace marrow {

using platform::mcp::ErrorObject;
using platform::mcp::RequestContext;
using ClientHandle = std::shared_ptr<const tallow::Client>;

// Where a call's client comes from. A per-account client serves a caller of
// the web service, who must not reach the files of the machine that runs it.
enum class SourceKind { Single, PerAccount };

// The caller of a web request, as the transport attaches it to each call's
// request context (in its extensions).
struct CallerAccount {
  std::int64_t account_id = 0;
};

// The account id of the call's caller; none for a stdio call.
std::optional<std::int64_t> principal_account_id(const RequestContext& context);

// Turns an account into the YouTrack client of one call; implemented by the
// web service over its store.
class AccountClients {
 public:
  virtual ~AccountClients() = default;
  // A new client for this call, or the failure's one-line text (for an
  // account without an instance, the text that names the `/instance` page).
  virtual std::expected<ClientHandle, std::string> client_for(std::int64_t account_id) const = 0;
};

// The stdio server's one client, shared by every call.
struct SingleClient {
  ClientHandle client;
};
// The web service's accounts, resolved again on every call.
struct PerAccount {
  std::shared_ptr<const AccountClients> accounts;
};
using ClientSource = std::variant<SingleClient, PerAccount>;

inline constexpr std::string_view kServerName = "marrow";
inline constexpr std::string_view kServerVersion = "0.2.2";
extern const std::string_view kInstructions;

class MarrowServer : public platform::mcp::ServerHandler {
 public:
  // Builds the tool catalogue, if no server did before, so that every schema
  // is made and checked before the first request.
  explicit MarrowServer(ClientSource source);
  // The stdio server over one client made from the settings.
  static std::shared_ptr<MarrowServer> create(const config::Config& settings);
  // The server of one web MCP session.
  static std::shared_ptr<MarrowServer> per_account(std::shared_ptr<const AccountClients> accounts);

  platform::mcp::ServerInfo get_info() override;
  std::vector<platform::mcp::Tool> list_tools(const RequestContext& context) override;
  std::optional<platform::mcp::Tool> get_tool(std::string_view name) override;
  std::expected<platform::mcp::CallToolResult, ErrorObject> call_tool(const platform::mcp::CallToolRequest& request,
                                                                      const RequestContext& context) override;

  // The call's client, or -32600; records who the call runs for in the
  // span "tool".
  std::expected<ClientHandle, ErrorObject> resolve_client(const RequestContext& context,
                                                          platform::log::Span& span) const;
  SourceKind source_kind() const;

 private:
  ClientSource source_;
};

}  // namespace marrow
