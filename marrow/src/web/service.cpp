#include "marrow/web/service.hpp"

#include <fmt/format.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "gantry/db.hpp"
#include "gantry/instances.hpp"
#include "marrow/web/instance.hpp"
#include "marrow/web/mcp.hpp"
#include "platform/error.hpp"
#include "platform/http/server.hpp"
#include "platform/os/os.hpp"
#include "platform/secret.hpp"

namespace marrow::web {

namespace {

platform::Secret key_text(const char* variable) {
  auto value = platform::os::env(variable);
  if (!value) {
    platform::with_context(
        fmt::format("{} is required and is not generated; mint one with `openssl rand -base64 32` and set it in the "
                    "environment",
                    variable),
        [] { throw std::runtime_error("environment variable not found or not valid Unicode"); });
  }
  platform::Secret text(*value);
  platform::wipe(*value);
  return text;
}

}  // namespace

gantry::crypto::Crypto load_crypto() {
  constexpr const char* variable = "MARROW_MASTER_KEY";
  return gantry::crypto::decode_master_key(variable, key_text(variable).expose());
}

gantry::web::SessionSigner load_signer() {
  constexpr const char* variable = "MARROW_SESSION_KEY";
  return gantry::web::decode_session_key(variable, key_text(variable).expose());
}

platform::http::Router build_router(const gantry::web::SharedState& state, const McpDirectory& directory) {
  // "/mcp" and the instance pages join these two.
  platform::http::Router mcp_router = marrow::web::mcp_router(state, directory);
  platform::http::Router instance_router = instance::routes(state);
  return gantry::web::build_router(state, std::move(mcp_router), std::move(instance_router));
}

void run_http(const gantry::web::HttpConfig& config, std::function<platform::http::Task<void>()> shutdown,
              gantry::web::ServeOptions options) {
  gantry::crypto::Crypto crypto = load_crypto();
  gantry::web::SessionSigner signer = load_signer();
  const auto migrations = gantry::instances::instance_migrations();
  gantry::db::Pool pool = gantry::db::open_with(config.database_url, migrations);
  auto directory = std::make_shared<const McpDirectory>();
  auto state = std::make_shared<const gantry::web::AppState>(
      gantry::web::AppState{config, std::move(pool), directory, std::move(crypto), std::move(signer)});
  gantry::web::serve(state, build_router(state, *directory), std::move(shutdown), std::move(options));
}

void serve_http(const gantry::web::HttpConfig& config) { run_http(config, platform::http::shutdown_signal); }

}  // namespace marrow::web
