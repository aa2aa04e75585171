/*
 * Maps exact paths to per-path method tables and prefixes to mounted services, with a fallback,
 * 404 by default, for the rest. Each exact path gets one dispatch closure, so a layer wraps its
 * 405 and HEAD answers as well as its handlers. layer wraps only what exists when it is called: a
 * path first registered later, a later mount or a later fallback stays unwrapped. handle tries an
 * exact path first, then the longest mount whose prefix fits, then the fallback.
 */
#include "platform/http/router.hpp"

#include <stdexcept>

namespace platform::http {

// One exact path: its methods and the service the layers built around their
// dispatch, so 405 and HEAD answers pass the same layers as the handlers.
struct Router::Endpoint {
  // Handlers are kept in registration order, and allow is rebuilt after each route call.
  struct Methods {
    std::vector<std::pair<std::string, Handler>> handlers;
    std::string allow;  // for 405

    const Handler* find(std::string_view method) const {
      for (const auto& [m, h] : handlers)
        if (m == method) return &h;
      return nullptr;
    }
  };
  // Shared with the dispatch closure, so handlers added after a layer has wrapped service are
  // still found.
  std::shared_ptr<Methods> methods = std::make_shared<Methods>();
  Handler service;
};

namespace {

Task<Response> not_found(Request&) { co_return Response::empty(404); }

// Each call wraps outside the previous one, so the layer applied last sees the request first.
Handler wrap(Layer layer, Handler inner) {
  return [layer = std::move(layer), inner = std::move(inner)](Request& request) { return layer(request, inner); };
}

// GET and POST registered in that order give "GET,HEAD,POST".
std::string allow_header(const std::vector<std::pair<std::string, Handler>>& handlers) {
  std::string allow;
  auto add = [&](std::string_view m) {
    if (!allow.empty()) allow += ",";
    allow += m;
  };
  for (const auto& [m, h] : handlers) {
    add(m);
    if (m == "GET") add("HEAD");
  }
  return allow;
}

}  // namespace

Router::Router() : fallback_(not_found) {}

Router& Router::route(std::string_view method, std::string path, Handler handler) {
  auto& endpoint = exact_[path];
  if (!endpoint) {
    endpoint = std::make_shared<Endpoint>();
    // HEAD with no handler of its own is served by the GET handler; any other unmatched method
    // gets 405 with the Allow list.
    endpoint->service = [methods = endpoint->methods](Request& request) -> Task<Response> {
      const Handler* h = methods->find(request.method);
      if (!h && request.method == "HEAD") h = methods->find("GET");
      if (!h) {
        auto answer = Response::empty(405);
        answer.headers.set("Allow", methods->allow);
        co_return answer;
      }
      co_return co_await (*h)(request);
    };
  }
  // Method names are matched case-sensitively, and registering the same method twice for a path
  // throws.
  if (endpoint->methods->find(method))
    throw std::logic_error("route registered twice: " + std::string(method) + " " + path);
  endpoint->methods->handlers.emplace_back(std::string(method), std::move(handler));
  endpoint->methods->allow = allow_header(endpoint->methods->handlers);
  return *this;
}

Router& Router::mount(std::string prefix, Handler service) {
  for (const auto& [p, s] : mounts_)
    if (p == prefix) throw std::logic_error("mount registered twice: " + prefix);
  mounts_.emplace_back(std::move(prefix), std::move(service));
  return *this;
}

Router& Router::fallback(Handler handler) {
  fallback_ = std::move(handler);
  own_fallback_ = true;
  return *this;
}

// Endpoints move over with the layers already around them; a shared path throws, but endpoints
// moved before the throw stay, and duplicate mount prefixes throw through mount.
Router& Router::merge(Router other) {
  for (auto& [path, endpoint] : other.exact_) {
    if (exact_.contains(path)) throw std::logic_error("path declared by both routers: " + path);
    exact_.emplace(path, std::move(endpoint));
  }
  for (auto& [prefix, service] : other.mounts_) mount(std::move(prefix), std::move(service));
  if (other.own_fallback_) {
    if (own_fallback_) throw std::logic_error("both routers have a fallback");
    fallback(std::move(other.fallback_));
  }
  return *this;
}

Router& Router::layer(Layer l) {
  for (auto& [path, endpoint] : exact_) endpoint->service = wrap(l, std::move(endpoint->service));
  for (auto& [prefix, service] : mounts_) service = wrap(l, std::move(service));
  fallback_ = wrap(l, std::move(fallback_));
  return *this;
}

// Prefix "/api" covers "/api" and "/api/x" but not "/apix"; "/static/" covers "/static/a" but not
// "/static"; an empty prefix covers every path.
Task<Response> Router::handle(Request& request) const {
  if (auto it = exact_.find(request.path); it != exact_.end()) return it->second->service(request);
  const Handler* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& [prefix, service] : mounts_) {
    const std::string_view path = request.path;
    const bool under = path.starts_with(prefix) &&
                       (path.size() == prefix.size() || path[prefix.size()] == '/' || prefix.ends_with('/'));
    if (under && prefix.size() >= best_length) {
      best = &service;
      best_length = prefix.size();
    }
  }
  return best ? (*best)(request) : fallback_(request);
}

}  // namespace platform::http
