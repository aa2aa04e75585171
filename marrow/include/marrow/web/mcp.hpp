// "/mcp": the streamable HTTP transport behind the bearer check, one MCP
// server per session, and every tool call served with a client for the
// caller's own stored YouTrack instance.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gantry/instances.hpp"
#include "gantry/web/state.hpp"
#include "marrow/server.hpp"
#include "platform/http/router.hpp"

namespace tallow {
class Client;
}

namespace marrow::web {

// A client for the account's stored instance. Throws when the account has
// none (with the text that names the instance page), when the store fails,
// or when the token cannot be unsealed or is not UTF-8.
tallow::Client client_for_account(const gantry::web::AppState& state, std::int64_t account_id);

// The store's accounts as the source of each tool call's client.
std::shared_ptr<const AccountClients> store_accounts(gantry::web::SharedState state);

// The Host values "/mcp" answers: the loopback names, then the public
// base URL's authority.
std::vector<std::string> allowed_hosts(const gantry::web::HttpConfig& config);

// The web service's upstream directory: the stored instances, and the MCP
// sessions an account holds, which end when its access does.
class McpDirectory final : public gantry::web::UpstreamDirectory {
 public:
  bool is_connected(const gantry::db::Pool& pool, std::int64_t account_id) const override {
    return instances_.is_connected(pool, account_id);
  }
  std::unordered_set<std::int64_t> connected_account_ids(const gantry::db::Pool& pool) const override {
    return instances_.connected_account_ids(pool);
  }
  std::string_view settings_path() const override { return instances_.settings_path(); }
  std::string not_configured_message(std::string_view url) const override {
    return instances_.not_configured_message(url);
  }
  void end_account(std::int64_t account_id) const override;
  // Where end_account goes: the "/mcp" service, set once it is built.
  void attach(std::function<void(std::int64_t)> end) const;

 private:
  gantry::instances::YouTrackInstances instances_;
  mutable std::mutex mutex_;
  mutable std::function<void(std::int64_t)> end_;
};

// "/mcp" and every path below it, for every method, behind require_bearer;
// the directory ends the sessions of an account whose access has ended.
// An account's share is taken from `connection_cap`, the server's.
platform::http::Router mcp_router(const gantry::web::SharedState& state, const McpDirectory& directory,
                                  std::size_t connection_cap = std::numeric_limits<std::size_t>::max());

}  // namespace marrow::web
