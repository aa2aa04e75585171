/*
 * Checks how Router dispatches: by method and path, by the longest mount prefix and to a fallback,
 * and how layers wrap routes. call runs router.handle on a fresh io_context. A mark layer adds a
 * Passed header after the inner handler answered, so passed lists the layers an answer went
 * through, innermost first.
 */
#include "platform/http/router.hpp"

#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace platform::http {
namespace VORN_UNITY_ID {

Response call(const Router& router, std::string method, std::string target) {
  boost::asio::io_context io;
  auto request = Request::make(std::move(method), std::move(target));
  auto answer = boost::asio::co_spawn(io, router.handle(request), boost::asio::use_future);
  io.run();
  return answer.get();
}

// A layer that marks the answers passing it.
Layer mark(std::string name) {
  return [name](Request& r, const Handler& next) -> Task<Response> {
    auto answer = co_await next(r);
    answer.headers.add("Passed", name);
    co_return answer;
  };
}

Handler answer(std::string text) {
  return [text](Request&) -> Task<Response> { co_return Response::text(200, text); };
}

std::string passed(const Response& r) {
  std::string out;
  for (const auto& [name, value] : r.headers)
    if (name == "Passed") out += value + ";";
  return out;
}

// A layer wraps only what its router had when the layer was added. Merged routes keep their own
// layers, the 405 and the 404 pass the outer layer, and /late passes none.
TEST(Router, LayersWrapWhatIsRegisteredBeforeThem) {
  Router product;
  product.mount("/mcp", answer("mcp")).layer(mark("bearer"));
  Router app;
  app.get("/healthz", answer("ok")).merge(std::move(product));
  app.layer(mark("outer"));
  app.get("/late", answer("late"));

  struct Case {
    std::string method, target;
    int status;
    std::string layers;
  } cases[] = {
      {"GET", "/healthz", 200, "outer;"},
      {"POST", "/healthz", 405, "outer;"},  // the 405 passes the layers too
      {"GET", "/nowhere", 404, "outer;"},   // and so does the fallback
      {"POST", "/mcp/x", 200, "bearer;outer;"},
      {"GET", "/late", 200, ""},
  };
  for (const auto& c : cases) {
    auto r = call(app, c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(passed(r), c.layers) << c.method << " " << c.target;
  }
}

// Mounts match on whole path segments: /a/bc goes to /a, /ab to the fallback, and /a/b/c to the
// longer /a/b.
TEST(Router, TheLongestMountAndAnOwnFallbackWin) {
  Router router;
  router.mount("/a", answer("a")).mount("/a/b", answer("ab")).fallback(answer("fallback"));
  EXPECT_EQ(call(router, "GET", "/a/b/c").body, "ab");
  EXPECT_EQ(call(router, "GET", "/a/bc").body, "a");
  EXPECT_EQ(call(router, "GET", "/ab").body, "fallback");
}

// A route declared twice throws logic_error, whether directly or through merge, and so do two
// fallbacks.
TEST(Router, DeclaringTwiceIsAProgrammingError) {
  Router router;
  router.get("/x", answer("x"));
  EXPECT_THROW(router.get("/x", answer("again")), std::logic_error);
  Router other;
  other.post("/x", answer("x"));
  EXPECT_THROW(router.merge(std::move(other)), std::logic_error);
  Router a, b;
  a.fallback(answer("a"));
  b.fallback(answer("b"));
  EXPECT_THROW(a.merge(std::move(b)), std::logic_error);
}

}  // namespace
}  // namespace platform::http
