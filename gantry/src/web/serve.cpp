#include "gantry/web/serve.hpp"

#include <atomic>
#include <cctype>
#include <chrono>
#include <exception>

#include "gantry/sweep.hpp"
#include "gantry/web/account_pages.hpp"
#include "gantry/web/admin.hpp"
#include "gantry/web/oauth_as.hpp"
#include "gantry/web/second_factor.hpp"
#include "gantry/web/responses.hpp"
#include "platform/error.hpp"
#include "platform/http/blocking.hpp"
#include "platform/http/layers.hpp"
#include "platform/http/server.hpp"
#include "platform/log/log.hpp"
#include "platform/url.hpp"

namespace gantry::web {

namespace http = platform::http;

namespace {

constexpr std::string_view kTarget = "gantry::web";
// What a form, token or other small request may send.
constexpr std::size_t kFormBodyLimit = 64 * 1024;
constexpr std::size_t kFormBodiesTotal = 64 << 20;
constexpr std::size_t kFormBodiesPerClient = 256 << 10;
std::atomic<std::uint64_t> request_seq{1};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

http::Task<http::Response> healthz(http::Request&) { co_return http::Response::text(200, "ok"); }

http::Layer trace_requests() {
  return [](http::Request& request, const http::Handler& next) -> http::Task<http::Response> {
    namespace log = platform::log;
    const std::uint64_t id = request_seq.fetch_add(1);
    const std::string method = request.method, path = request.path.empty() ? "/" : request.path;
    const auto level = path == "/healthz" ? log::Level::debug : log::Level::info;
    const auto start = std::chrono::steady_clock::now();
    http::Response answer = co_await next(request);
    if (log::enabled(kTarget, level)) {
      const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      // A span lives on a thread and the handler may have moved, so it is
      // entered around the event.
      log::Span span(kTarget, "http_request", {{"request_id", id}, {"method", method}, {"path", path}});
      log::event(level, kTarget, "handled request",
                 {{"status", answer.status}, {"latency_ms", static_cast<std::uint64_t>(latency.count())}});
    }
    co_return answer;
  };
}

http::Layer same_site_forms(std::string origin) {
  return [origin = std::move(origin)](http::Request& request, const http::Handler& next) -> http::Task<http::Response> {
    if (request.method == "POST") {
      const auto sent = request.headers.get("Origin");
      const auto site = request.headers.get("Sec-Fetch-Site");
      if ((sent && lower(*sent) != origin) || (site && lower(*site) == "cross-site")) {
        platform::log::warn(kTarget, "cross-site form refused",
                            {{"path", request.path}, {"origin", sent ? std::string(*sent) : std::string()}});
        co_return error_page(403, "This form was sent from another site and was refused.");
      }
    }
    co_return co_await next(request);
  };
}

std::optional<std::string> public_host(std::string_view text) {
  auto url = platform::Url::parse(text);
  if (!url || url->host().empty()) return std::nullopt;
  return url->host();
}

std::optional<std::string> public_authority(std::string_view text) {
  auto url = platform::Url::parse(text);
  if (!url || url->host().empty()) return std::nullopt;
  return url->port() ? url->host() + ":" + std::to_string(*url->port()) : url->host();
}

std::optional<std::string> public_origin(std::string_view text) {
  auto authority = public_authority(text);
  if (!authority) return std::nullopt;
  return platform::Url::parse(text)->scheme() + "://" + *authority;
}

http::Router build_router(const SharedState& state, http::Router first, http::Router second) {
  http::Router router;
  router.get("/healthz", healthz);
  oauth_as::add_metadata_routes(router, state);

  // The browser pages; their handlers join here.
  http::Router pages;
  add_account_routes(pages, state);
  add_second_factor_routes(pages, state);
  admin::add_admin_routes(pages, state);
  const std::string origin = public_origin(state->config.public_base_url).value_or(state->config.public_base_url);
  pages.layer(same_site_forms(origin));
  router.merge(std::move(pages));

  router.merge(std::move(first));
  second.layer(same_site_forms(origin));
  router.merge(std::move(second));

  router.layer(http::cors());
  router.layer(http::trace());
  // Only an MCP message may be large; a form or token request that is not
  // small is refused before a connection can hold much of it.
  // The small bodies, anonymous ones among them, also share a fixed room, a
  // client a slice of it: slow bodies by the thousand hold no more than it.
  router.layer([forms = http::body_room(kFormBodiesTotal, kFormBodiesPerClient)](
                   http::Request& request, const http::Handler& next) -> http::Task<http::Response> {
    if (request.path == "/mcp") {
      request.body_limit = http::kDefaultBodyLimit;
      return next(request);
    }
    request.body_limit = kFormBodyLimit;
    return forms(request, next);
  });
  router.layer(trace_requests());
  return router;
}

void serve(const SharedState& state, http::Router router, std::function<http::Task<void>()> shutdown,
           ServeOptions options) {
  // SQLite takes one writer at a time and answers a read in microseconds;
  // more threads than two only queue on the database file's locks (measured
  // with 64 concurrent MCP sessions: 16 threads served half the calls a
  // second that two did).
  http::set_blocking_bounds({.store = 2, .hashing = 2});
  http::ServerOptions server_options;
  server_options.drain_deadline = options.drain_deadline;
  server_options.notifier = options.notifier;
  if (options.reserved_descriptors != 0) server_options.reserved_descriptors = options.reserved_descriptors;
  http::Server server(state->config.bind_addr, std::move(router), std::move(server_options));
  if (options.on_listening) options.on_listening(server.port());
  SweepTask sweep = spawn_sweep_task(state->pool, std::chrono::seconds(3600));
  platform::log::info(kTarget, "serving MCP web service over HTTP",
                      {{"bind_addr", state->config.bind_addr}, {"public", state->config.public_base_url}});
  try {
    platform::with_context("running HTTP server", [&] { server.run(std::move(shutdown)); });
  } catch (...) {
    sweep.abort();
    throw;
  }
  sweep.abort();
}

}  // namespace gantry::web
