/*
 * Answers MCP requests. Server info and the tool list come from the shared Catalogue. call_tool
 * finds the tool, prepares its arguments, sets up a stop for the call and hands it to dispatch.
 * The server's source is either one client built from config or a per-account set. resolve_client
 * visits that variant to pick a resolve overload. Per-account calls need a CallerAccount on the
 * request and get a 120-second deadline.
 */
#include "marrow/server.hpp"

#include <chrono>

#include "marrow/error.hpp"
#include "pipeline.hpp"
#include "platform/log/log.hpp"
#include "platform/mcp/http.hpp"
#include "tallow/client.hpp"
#include "tools/catalogue.hpp"

namespace marrow {

namespace {
// A web call may wait on YouTrack this long in all, however many requests
// it makes: a hostile instance that answers each one just in time must not
// hold a call thread, and what the call built, for hours.
constexpr std::chrono::seconds kWebCallTime{120};
}  // namespace

const std::string_view kInstructions =
    "Marrow server. Tools to search and manage issues (get/create/update/delete, apply commands to change "
    "state/assignee/priority/tags, activity history, custom fields, attachments (list/upload/download/delete), link "
    "types), comments, time-tracking work items, projects (states, VCS), knowledge base articles, agile boards and "
    "sprints, and users. Every mutating tool takes `dry_run: true` to report what it would do without writing "
    "anything; `apply_command` under `dry_run` returns YouTrack's own parse of the command string, so an unfamiliar "
    "command can be checked before it runs. Read-only tools reject `dry_run`. Configured via YOUTRACK_BASE_URL and "
    "YOUTRACK_TOKEN.";

// Looks first on the context itself, then on the HTTP request's parts; with neither present the
// caller is unknown and nullopt comes back.
std::optional<std::int64_t> principal_account_id(const RequestContext& context) {
  if (const auto* caller = context.extensions.get<CallerAccount>()) return caller->account_id;
  // Over HTTP the caller rides on the request the message came in.
  if (const auto* parts = context.extensions.get<platform::mcp::HttpRequestParts>())
    if (const auto* caller = parts->extensions.get<CallerAccount>()) return caller->account_id;
  return std::nullopt;
}

// Catalogue::get() is called once here for its side effect, before any request arrives.
MarrowServer::MarrowServer(ClientSource source) : source_(std::move(source)) { tools::Catalogue::get(); }

std::shared_ptr<MarrowServer> MarrowServer::create(const config::Config& settings) {
  // One client, built from the configured base URL and token, is shared by every call this server
  // serves.
  auto client = std::make_shared<const tallow::Client>(settings.base_url(), settings.token());
  return std::make_shared<MarrowServer>(SingleClient{std::move(client)});
}

std::shared_ptr<MarrowServer> MarrowServer::per_account(std::shared_ptr<const AccountClients> accounts) {
  return std::make_shared<MarrowServer>(PerAccount{std::move(accounts)});
}

platform::mcp::ServerInfo MarrowServer::get_info() {
  platform::mcp::ServerInfo info;
  info.protocol_version = std::string(platform::mcp::kLatestProtocolVersion);
  info.capabilities = {{"tools", platform::mcp::Json::object()}};
  info.server_info = {std::string(kServerName), std::string(kServerVersion)};
  info.instructions = std::string(kInstructions);
  return info;
}

std::vector<platform::mcp::Tool> MarrowServer::list_tools(const RequestContext&) {
  return tools::Catalogue::get().tools();
}

std::optional<platform::mcp::Tool> MarrowServer::get_tool(std::string_view name) {
  return tools::Catalogue::get().tool(name);
}

std::expected<platform::mcp::CallToolResult, ErrorObject> MarrowServer::call_tool(
    const platform::mcp::CallToolRequest& request, const RequestContext& context) {
  const tools::ToolEntry* entry = tools::Catalogue::get().find(request.name);
  // An unknown tool name is a parameter error, not a missing method.
  if (entry == nullptr) return std::unexpected(error::invalid_params("tool not found"));
  // Absent arguments become JSON null.
  auto prepared = entry->prepare(request.arguments ? *request.arguments : platform::mcp::Json());
  // Argument errors from prepare are returned as they are, before any client is resolved.
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // A call its client cancelled, or whose session ended, stops waiting on YouTrack.
  const tallow::CallStop stop(context.cancellation,
                              source_kind() == SourceKind::PerAccount
                                  ? std::optional(std::chrono::steady_clock::now() + kWebCallTime)
                                  : std::nullopt);
  // The stop above lives until dispatch returns; only per-account calls carry a deadline, counted
  // from just before dispatch, while single-client calls end only on cancellation.
  auto result = dispatch(*this, entry->definition, std::move(*prepared), context);
  if (!result) return std::unexpected(std::move(result.error()));
  return platform::mcp::CallToolResult::text(std::move(*result));
}

namespace {

std::expected<ClientHandle, ErrorObject> resolve(const SingleClient& single, const RequestContext&,
                                                 platform::log::Span& span) {
  // Every call of a single-client server is logged under user "single".
  span.record({"user", "single"});
  platform::log::debug(kServerTarget, "resolved single stdio client");
  return single.client;
}

std::expected<ClientHandle, ErrorObject> resolve(const PerAccount& source, const RequestContext& context,
                                                 platform::log::Span& span) {
  constexpr std::string_view no_principal = "no authenticated principal on the request";
  const auto account_id = principal_account_id(context);
  // A per-account server never falls back to a shared client; without a principal the call is
  // refused as an invalid request.
  if (!account_id) {
    platform::log::warn(kServerTarget, no_principal);
    return std::unexpected(error::invalid_request(std::string(no_principal)));
  }
  span.record({"user", *account_id});
  // The error text from client_for reaches the caller as the invalid-request message and is also
  // logged.
  auto client = source.accounts->client_for(*account_id);
  if (!client) {
    platform::log::warn(kServerTarget, "resolving per-account client failed",
                        {{"account_id", *account_id}, {"error", client.error()}});
    return std::unexpected(error::invalid_request(std::move(client.error())));
  }
  platform::log::debug(kServerTarget, "resolved per-account client", {{"account_id", *account_id}});
  return std::move(*client);
}

}  // namespace

std::expected<ClientHandle, ErrorObject> MarrowServer::resolve_client(const RequestContext& context,
                                                                      platform::log::Span& span) const {
  // The alternative held in source_ picks the overload, so adding a source kind needs a matching
  // resolve.
  return std::visit([&](const auto& source) { return resolve(source, context, span); }, source_);
}

SourceKind MarrowServer::source_kind() const {
  // Any source other than PerAccount counts as Single.
  return std::holds_alternative<PerAccount>(source_) ? SourceKind::PerAccount : SourceKind::Single;
}

}  // namespace marrow
