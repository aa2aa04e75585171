// "/mcp": the streamable HTTP transport behind the bearer check, one MCP
// server per session, and every tool call served with a client for the
// caller's own stored YouTrack instance.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

// "/mcp" and every path below it, for every method, behind require_bearer.
platform::http::Router mcp_router(const gantry::web::SharedState& state);

}  // namespace marrow::web
