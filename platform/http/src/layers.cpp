/*
 * Request layers that each wrap the next handler. cors answers OPTIONS itself and marks every
 * other answer for any origin. trace logs a request's start, end and failures under the log's HTTP
 * trace target, using loggable_target so that credential values in the query are redacted.
 * body_limit sets a request's limit, and body_room gives each request an admission callback that
 * reserves body bytes against a total shared by all requests and a per-client budget keyed by
 * address. Reserved bytes are held until the request's share is dropped.
 */
#include "platform/http/layers.hpp"

#include <array>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <boost/beast/http/status.hpp>

#include "platform/error.hpp"
#include "platform/http/blocking.hpp"
#include "platform/log/log.hpp"
#include "platform/text.hpp"

namespace platform::http {

namespace {

constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

std::string reason(std::uint16_t status) {
  return std::string(boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status)));
}

// Query parameters whose values are credentials of some kind: the consent
// page's nonce, authorization codes and PKCE verifiers, tokens.
constexpr std::array<std::string_view, 8> kSecretParameters = {
    "access_token", "client_secret", "code", "code_verifier", "consent_nonce", "password", "refresh_token", "token"};

// The name is compared after percent_decode, so an encoded spelling of a listed name is redacted
// too.
bool is_secret_parameter(std::string_view raw_name) {
  const std::string name = text::percent_decode(raw_name, true);
  for (const auto secret : kSecretParameters)
    if (name == secret) return true;
  return false;
}

}  // namespace

// Only values are replaced, and names, order and separators are kept: "/cb?code=abc&state=x"
// becomes "/cb?code=[redacted]&state=x". A piece with no '=' is copied as it is.
std::string loggable_target(std::string_view target) {
  const std::size_t query = target.find('?');
  if (query == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, query + 1));
  std::string_view rest = target.substr(query + 1);
  // An '&' goes before every piece but the first, so separators come back exactly as they were,
  // empty pieces included.
  for (bool first = true;; first = false) {
    const std::size_t end = rest.find('&');
    const std::string_view piece = rest.substr(0, end);
    if (!first) out += '&';
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && is_secret_parameter(piece.substr(0, eq)))
      out.append(piece.substr(0, eq + 1)).append("[redacted]");
    else
      out += piece;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

Layer cors() {
  return [](Request& request, const Handler& next) -> Task<Response> {
    // A preflight is answered here and never reaches the handler.
    if (request.method == "OPTIONS") {
      auto answer = Response::empty(200);
      answer.headers.set("Access-Control-Allow-Origin", "*");
      answer.headers.set("Access-Control-Allow-Methods", "GET,POST,OPTIONS");
      answer.headers.set("Access-Control-Allow-Headers", "authorization,content-type");
      answer.headers.add("Vary", std::string(kVary));
      co_return answer;
    }
    // On other methods the origin header is set after the handler, replacing any it set, and Vary
    // is added beside the handler's own.
    auto answer = co_await next(request);
    answer.headers.set("Access-Control-Allow-Origin", "*");
    answer.headers.add("Vary", std::string(kVary));
    co_return answer;
  };
}

Layer trace() {
  return [](Request& request, const Handler& next) -> Task<Response> {
    namespace log = platform::log;
    constexpr auto target = log::http_trace_target;
    const bool debug = log::enabled(target, log::Level::debug);
    const bool errors = log::enabled(target, log::Level::error);
    // With neither level enabled, the request passes straight through, with no timing and no
    // redaction work.
    if (!debug && !errors) co_return co_await next(request);

    // Log spans live on a thread and a handler may resume on another, so the
    // span is entered around each event rather than across the handler.
    const std::string version = request.version == 10 ? "HTTP/1.0" : "HTTP/1.1";
    const std::string uri = loggable_target(request.target);
    auto in_span = [&](auto&& emit) {
      log::Span span(target, "request", {{"method", request.method}, {"uri", uri}, {"version", version}});
      emit();
    };
    const auto start = std::chrono::steady_clock::now();
    auto elapsed_ms = [&] {
      return static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    };
    if (debug) in_span([&] { log::debug(target, "started processing request"); });
    Response answer;
    try {
      answer = co_await next(request);
    } catch (...) {
      const auto cause = current_error_chain().front();
      in_span([&] {
        log::error(target, "response failed", {{"classification", "Error: " + cause}, {"latency_ms", elapsed_ms()}});
      });
      // Rethrown so the layers outside still see the failure after it is logged.
      throw;
    }
    const auto latency = elapsed_ms();
    if (debug)
      in_span([&] {
        log::debug(target, "finished processing request", {{"latency_ms", latency}, {"status", answer.status}});
      });
    // Logged even when debug is off: a 503 is classified as "Status code: 503" followed by the
    // reason phrase.
    if (answer.status >= 500)
      in_span([&] {
        log::error(target, "response failed",
                   {{"classification", "Status code: " + std::to_string(answer.status) + " " + reason(answer.status)},
                    {"latency_ms", latency}});
      });
    co_return answer;
  };
}

Layer body_limit(std::optional<std::size_t> limit) {
  return [limit](Request& request, const Handler& next) -> Task<Response> {
    // Not a coroutine: it sets the limit and returns the handler's task as it is.
    request.body_limit = limit;
    return next(request);
  };
}

namespace {

// One per body_room layer, shared by all of its requests; the mutex guards used and by_client.
struct BodyRoom {
  BodyRoom(std::size_t t, std::size_t p) : total(t), per_client(p) {}
  const std::size_t total;
  const std::size_t per_client;
  std::mutex mutex;
  std::size_t used = 0;
  std::unordered_map<std::string, std::size_t> by_client;

  // All or nothing: with a total of 100 and 90 used, a request for 20 is refused and nothing
  // changes. A client entry with nothing held is removed again, so by_client holds only clients
  // with bytes.
  bool take(const std::string& client, std::size_t n) {
    std::lock_guard lock(mutex);
    auto [it, fresh] = by_client.try_emplace(client, 0);
    if (used + n > total || it->second + n > per_client) {
      if (it->second == 0) by_client.erase(it);
      return false;
    }
    used += n;
    it->second += n;
    return true;
  }
  // An entry is removed once it reaches zero.
  void give(const std::string& client, std::size_t n) {
    std::lock_guard lock(mutex);
    used -= n;
    auto it = by_client.find(client);
    if (it != by_client.end() && (it->second -= n) == 0) by_client.erase(it);
  }
};

// One request's share, given back when the request (which holds it through
// its admission) ends.
struct BodyShare {
  BodyShare(std::shared_ptr<BodyRoom> r, std::string c) : room(std::move(r)), client(std::move(c)) {}
  ~BodyShare() {
    if (bytes != 0) room->give(client, bytes);
  }
  BodyShare(const BodyShare&) = delete;
  BodyShare& operator=(const BodyShare&) = delete;
  const std::shared_ptr<BodyRoom> room;
  const std::string client;
  std::size_t bytes = 0;
};

}  // namespace

Layer body_room(std::size_t total, std::size_t per_client) {
  auto room = std::make_shared<BodyRoom>(total, per_client);
  return [room](Request& request, const Handler& next) -> Task<Response> {
    // Keyed by client_key of the address, so a client's requests share one per-client budget. The
    // share lives as long as the stored callback does, and it gives its bytes back when that
    // callback is dropped.
    auto share = std::make_shared<BodyShare>(room, client_key(request.remote.address));
    // Each call passes the body size so far, and only the growth is taken: asking for 10 and then
    // 25 takes 10 and then 15. A smaller or equal ask passes without taking anything. After a
    // refusal, the bytes already held stay held until the share ends.
    request.body_admission = [share](std::size_t bytes) {
      if (bytes <= share->bytes) return true;
      if (!share->room->take(share->client, bytes - share->bytes)) return false;
      share->bytes = bytes;
      return true;
    };
    return next(request);
  };
}

}  // namespace platform::http
