#include "commands/mcp/mcp.hpp"

#include <stdexcept>
#include <utility>

#include "marrow/config.hpp"
#include "marrow/lib.hpp"
#include "marrow/web/config.hpp"
#include "marrow/web/service.hpp"
#include "platform/log/log.hpp"
#include "platform/os/os.hpp"
#include "platform/os/resources.hpp"
#include "platform/secret.hpp"
#include "spindle/config.hpp"
#include "tallow/client.hpp"

namespace vorn::commands::mcp {

namespace {

struct Credentials {
  std::string base_url;
  platform::Secret token;
};

// Base URL: --base-url (even when empty), YOUTRACK_BASE_URL, the active
// instance; token: YOUTRACK_TOKEN, the active instance. The configuration is
// read only when flag and environment leave one of them open.
Credentials resolve_credentials(std::optional<std::string> base_url_flag,
                                const std::optional<std::filesystem::path>& config,
                                const std::optional<std::string>& instance) {
  auto env_url = platform::os::env_nonempty("YOUTRACK_BASE_URL");
  auto env_token = platform::os::env_nonempty("YOUTRACK_TOKEN");
  std::optional<std::string> base_url = base_url_flag ? std::move(base_url_flag) : std::move(env_url);
  std::optional<platform::Secret> token;
  if (env_token) {
    token.emplace(*env_token);
    platform::wipe(*env_token);
  }
  if (base_url && token) return {std::move(*base_url), std::move(*token)};

  auto [active, source] = spindle::Config::load_active(config, instance);
  if (!base_url) {
    if (active.url.empty())
      throw std::runtime_error("no YouTrack base URL: pass --base-url, set YOUTRACK_BASE_URL, or run `vorn auth login`");
    base_url = active.url;
  }
  if (!token) {
    if (active.token.empty())
      throw std::runtime_error("no YouTrack token: set YOUTRACK_TOKEN, or run `vorn auth login`");
    token = active.token;
  }
  return {std::move(*base_url), std::move(*token)};
}

}  // namespace

void serve(const McpServeArgs& args) {
  // glibc gives each thread that allocates an arena of its own, up to eight
  // per core, and keeps what the tool-call workers free in theirs: resident
  // memory then climbs with the number of threads that ever ran a call.
  // Two arenas (each thread keeps its small cache in front) level it off.
  platform::os::cap_allocator_arenas(2);
  // Every connection is a descriptor: the service takes all the system
  // allows, and closes idle connections to stay within it.
  if (const auto limit = platform::os::raise_descriptor_limit())
    platform::log::debug("vorn::commands::mcp", "open descriptor limit", {{"soft", limit->soft}, {"hard", limit->hard}});
  // Here, not on the first call's worker thread: the HTTP library and its
  // TLS library set up their process-wide state once, on the main thread.
  tallow::load_http_library();
  marrow::web::serve_http(marrow::web::load_http_config({args.bind_addr, args.public_base_url, args.database_url}));
}

void stdio(const McpStdioArgs& args, const std::optional<std::filesystem::path>& config,
           const std::optional<std::string>& instance) {
  Credentials credentials = resolve_credentials(args.base_url, config, instance);
  tallow::load_http_library();  // on the main thread, as for serve
  marrow::serve_stdio(marrow::config::Config::create(std::move(credentials.base_url), std::move(credentials.token)));
}

}  // namespace vorn::commands::mcp
