// The MCP web service that `vorn mcp serve` runs on the hosting library.
#pragma once

#include <functional>
#include <limits>

#include "gantry/crypto.hpp"
#include "gantry/web/serve.hpp"
#include "gantry/web/session.hpp"
#include "gantry/web/state.hpp"
#include "marrow/web/config.hpp"

namespace marrow::web {

class McpDirectory;

// MARROW_MASTER_KEY and MARROW_SESSION_KEY; neither is ever generated.
gantry::crypto::Crypto load_crypto();
gantry::web::SessionSigner load_signer();

// The service's own routes on the library's; "/mcp" fits its accounts'
// shares to the server's `connection_cap`.
platform::http::Router build_router(const gantry::web::SharedState& state, const McpDirectory& directory,
                                    std::size_t connection_cap = std::numeric_limits<std::size_t>::max());

// Keys, store and migrations, state, router, then serving until shutdown
// completes; throws at the first failing step.
void run_http(const gantry::web::HttpConfig& config, std::function<platform::http::Task<void>()> shutdown,
              gantry::web::ServeOptions options = {});

// run_http until Ctrl-C.
void serve_http(const gantry::web::HttpConfig& config);

}  // namespace marrow::web
