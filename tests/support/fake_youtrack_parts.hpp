// The fake YouTrack's two halves, each in units of its own: what it answers
// (routes, token, request log) and the network side (Asio and Beast), which
// is slow to compile and so kept apart from everything else.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_youtrack.hpp"

namespace vorn::testing::detail {

class Routes {
 public:
  // Logs the request, then answers 401 without the token, 404 without a
  // route, 500 when the handler throws, else what the handler returns.
  Response answer(const RecordedRequest& request);
  // The route added last wins.
  void add(std::string method, std::string pattern, Handler handler);
  void require_token(std::string token);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const;
  void clear_requests();

 private:
  struct Route {
    std::string method;
    std::string pattern;
    // Shared, so that finding a route never copies what its handler holds (a list route holds all its items).
    std::shared_ptr<const Handler> handler;
  };

  mutable std::mutex mutex_;
  std::vector<Route> routes_;
  std::vector<RecordedRequest> log_;
  std::optional<std::string> token_;
};

// An HTTP/1.1 server on 127.0.0.1 answering every request from the routes,
// on a thread of its own from construction to destruction.
class Listener {
 public:
  Listener(std::uint16_t port, Routes& routes);  // 0: a port the system picks
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vorn::testing::detail
