/*
 * Holds the fake's routes, bearer token and request log behind one mutex. It picks an answer for
 * each request by matching the method and slash-separated path patterns, newest route first.
 * Handlers run outside the lock, on a shared pointer copied from the matching route.
 */
#include "fake_youtrack_parts.hpp"

namespace vorn::testing::detail {

namespace {

// Splits on every '/' and keeps empty pieces. For example "/api/issues" gives "", "api", "issues";
// "/a/" gives "", "a", ""; and "" gives one empty piece. The <= bound is what produces the
// trailing empty piece.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool path_matches(std::string_view pattern, std::string_view path) {
  auto want = segments(pattern);
  auto got = segments(path);
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i] == "**" && i + 1 == want.size()) return got.size() >= i;
    if (i >= got.size()) return false;
    if (want[i] != "*" && want[i] != got[i]) return false;
  }
  return want.size() == got.size();
}

}  // namespace

Response Routes::answer(const RecordedRequest& request) {
  std::shared_ptr<const Handler> handler;
  {
    std::lock_guard lock(mutex_);
    // Logged before the token check, so rejected and unmatched requests still appear in requests()
    // and requests_to().
    log_.push_back(request);
    if (token_) {
      auto auth = request.header("Authorization");
      if (!auth || *auth != "Bearer " + *token_) return Response::error(401, "Unauthorized", "invalid token");
    }
    // Scanning in reverse makes the route added last win.
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      if (it->method == request.method && path_matches(it->pattern, request.path)) {
        handler = it->handler;
        break;
      }
    }
  }
  // The lock is released by this point, so a slow handler does not block other connections, and a
  // handler may call back into Routes without deadlocking.
  if (!handler) return Response::error(404, "Not Found", "no route for " + request.method + " " + request.path);
  try {
    return (*handler)(request);
  } catch (const std::exception& e) {
    return Response::error(500, "fake handler failed", e.what());
  }
}

void Routes::add(std::string method, std::string pattern, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_.push_back(Route{std::move(method), std::move(pattern), std::make_shared<const Handler>(std::move(handler))});
}

void Routes::require_token(std::string token) {
  std::lock_guard lock(mutex_);
  token_ = std::move(token);
}

std::vector<RecordedRequest> Routes::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// Matches the method exactly and compares against the path without its query.
std::vector<RecordedRequest> Routes::requests_to(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : log_)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

void Routes::clear_requests() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

}  // namespace vorn::testing::detail
