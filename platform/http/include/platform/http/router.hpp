// Routing: exact paths with a method filter, prefix mounts for a nested
// service, a fallback, and layers that wrap everything registered so far.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/message.hpp"

namespace platform::http {

using Handler = std::function<Task<Response>(Request&)>;
// A layer gets the request and the service it wraps; it may answer itself.
using Layer = std::function<Task<Response>(Request&, const Handler& next)>;

class Router {
 public:
  Router();

  // A handler for one method of an exact path. A path may have several
  // methods; a GET route also answers HEAD (without the body). Registering
  // the same method twice is a programming error (std::logic_error).
  Router& route(std::string_view method, std::string path, Handler handler);
  Router& get(std::string path, Handler handler) { return route("GET", std::move(path), std::move(handler)); }
  Router& post(std::string path, Handler handler) { return route("POST", std::move(path), std::move(handler)); }
  // A service for prefix and every path below it ("/mcp", "/mcp/..."), any method.
  Router& mount(std::string prefix, Handler service);
  // Answers paths nothing else takes; the default answers 404 with an empty body.
  Router& fallback(Handler handler);
  // Takes the routes, mounts and fallback of other, with their layers.
  // A path both declare, or two own fallbacks, are a logic_error.
  Router& merge(Router other);
  // Wraps every route, mount and the fallback registered so far.
  Router& layer(Layer layer);

  // Answers one request: exact path, else the longest mount, else fallback.
  Task<Response> handle(Request& request) const;

 private:
  struct Endpoint;
  std::map<std::string, std::shared_ptr<Endpoint>, std::less<>> exact_;
  std::vector<std::pair<std::string, Handler>> mounts_;
  Handler fallback_;
  bool own_fallback_ = false;
};

}  // namespace platform::http
