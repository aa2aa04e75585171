#include "fake_youtrack.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

namespace vorn::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

Response Response::json(const Json& value, int status) {
  return Response{status, value.dump(), "application/json", {}};
}

Response Response::text(std::string body, std::string content_type, int status) {
  return Response{status, std::move(body), std::move(content_type), {}};
}

Response Response::error(int status, std::string error, std::string description) {
  Json body{{"error", std::move(error)}, {"error_description", std::move(description)}};
  return json(body, status);
}

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int value = 0;
      auto [p, ec] = std::from_chars(in.data() + i + 1, in.data() + i + 3, value, 16);
      if (ec == std::errc() && p == in.data() + i + 3) {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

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

std::optional<long> query_number(const RecordedRequest& request, std::string_view name) {
  auto raw = request.query_param(name);
  if (!raw) return std::nullopt;
  long value = 0;
  auto [p, ec] = std::from_chars(raw->data(), raw->data() + raw->size(), value);
  if (ec != std::errc() || p != raw->data() + raw->size() || value < 0) return std::nullopt;
  return value;
}

struct Route {
  std::string method;
  std::string pattern;
  // Shared, so that finding a route never copies what its handler holds (a list route holds all its items).
  std::shared_ptr<const Handler> handler;
};

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::query_param(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    auto item = rest.substr(0, amp);
    auto eq = item.find('=');
    auto key = percent_decode(item.substr(0, eq));
    if (key == name) return eq == std::string_view::npos ? std::string() : percent_decode(item.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::vector<Json> page_of(const std::vector<Json>& items, const RecordedRequest& request) {
  auto skip = static_cast<std::size_t>(query_number(request, "$skip").value_or(0));
  auto top = query_number(request, "$top");
  std::vector<Json> out;
  for (std::size_t i = skip; i < items.size(); ++i) {
    if (top && out.size() >= static_cast<std::size_t>(*top)) break;
    out.push_back(items[i]);
  }
  return out;
}

struct FakeYouTrack::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<Route> routes;
  std::vector<RecordedRequest> log;
  std::optional<std::string> token;

  Response answer(const RecordedRequest& request) {
    std::shared_ptr<const Handler> handler;
    {
      std::lock_guard lock(mutex);
      log.push_back(request);
      if (token) {
        auto auth = request.header("Authorization");
        if (!auth || *auth != "Bearer " + *token) return Response::error(401, "Unauthorized", "invalid token");
      }
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if (it->method == request.method && path_matches(it->pattern, request.path)) {
          handler = it->handler;
          break;
        }
      }
    }
    if (!handler) return Response::error(404, "Not Found", "no route for " + request.method + " " + request.path);
    try {
      return (*handler)(request);
    } catch (const std::exception& e) {
      return Response::error(500, "fake handler failed", e.what());
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(256u * 1024 * 1024);
      co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      auto& req = parser.get();
      RecordedRequest recorded;
      recorded.method = std::string(req.method_string());
      recorded.target = std::string(req.target());
      auto q = recorded.target.find('?');
      recorded.path = recorded.target.substr(0, q);
      if (q != std::string::npos) recorded.query = recorded.target.substr(q + 1);
      for (const auto& field : req) recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      recorded.body = req.body();

      Response response = answer(recorded);
      http::response<http::string_body> res{static_cast<http::status>(response.status), req.version()};
      res.set(http::field::server, "fake-youtrack");
      res.set(http::field::content_type, response.content_type);
      for (const auto& [name, value] : response.headers) res.set(name, value);
      res.body() = std::move(response.body);
      res.keep_alive(req.keep_alive());
      if (response.chunked) res.chunked(true);
      else res.prepare_payload();
      co_await http::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !res.keep_alive()) break;
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        continue;
      }
      // Without no-delay every answer waits on the peer's delayed acknowledgement.
      socket.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  void add(std::string method, std::string pattern, Handler handler) {
    std::lock_guard lock(mutex);
    routes.push_back(Route{std::move(method), std::move(pattern), std::make_shared<const Handler>(std::move(handler))});
  }
};

FakeYouTrack::FakeYouTrack() : FakeYouTrack(0) {}

FakeYouTrack::FakeYouTrack(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  tcp::endpoint endpoint{asio::ip::make_address("127.0.0.1"), port};
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakeYouTrack::~FakeYouTrack() {
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t FakeYouTrack::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeYouTrack::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void FakeYouTrack::on(std::string method, std::string pattern, Response response) {
  impl_->add(std::move(method), std::move(pattern), [response = std::move(response)](const RecordedRequest&) { return response; });
}

void FakeYouTrack::on_json(std::string method, std::string pattern, const Json& body, int status) {
  on(std::move(method), std::move(pattern), Response::json(body, status));
}

void FakeYouTrack::on_sequence(std::string method, std::string pattern, std::vector<Response> responses) {
  if (responses.empty()) throw std::invalid_argument("on_sequence needs at least one response");
  auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
  impl_->add(std::move(method), std::move(pattern),
             [state, responses = std::move(responses)](const RecordedRequest&) {
               std::lock_guard lock(state->first);
               auto index = std::min(state->second++, responses.size() - 1);
               return responses[index];
             });
}

void FakeYouTrack::on_list(std::string method, std::string pattern, std::vector<Json> items) {
  impl_->add(std::move(method), std::move(pattern), [items = std::move(items)](const RecordedRequest& request) {
    Json page = Json::array();
    for (auto& item : page_of(items, request)) page.push_back(std::move(item));
    return Response::json(page);
  });
}

void FakeYouTrack::on_handler(std::string method, std::string pattern, Handler handler) {
  impl_->add(std::move(method), std::move(pattern), std::move(handler));
}

void FakeYouTrack::require_token(std::string token) {
  std::lock_guard lock(impl_->mutex);
  impl_->token = std::move(token);
}

std::vector<RecordedRequest> FakeYouTrack::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<RecordedRequest> FakeYouTrack::requests_to(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->log)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

void FakeYouTrack::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

std::vector<std::string> sent(const FakeYouTrack& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
  return out;
}

namespace {

Response fixture_response(const Json& spec) {
  Response r;
  r.status = spec.value("status", 200);
  if (spec.contains("json")) {
    r.body = spec["json"].dump();
  } else if (spec.contains("body")) {
    r.body = spec["body"].get<std::string>();
    r.content_type = spec.value("content_type", std::string("text/plain"));
  }
  if (spec.contains("content_type")) r.content_type = spec["content_type"].get<std::string>();
  if (spec.contains("headers"))
    for (const auto& [name, value] : spec["headers"].items()) r.headers.emplace_back(name, value.get<std::string>());
  return r;
}

}  // namespace

void load_fixture(FakeYouTrack& server, const Json& fixture) {
  if (fixture.contains("token")) server.require_token(fixture["token"].get<std::string>());
  for (const auto& route : fixture.value("routes", Json::array())) {
    auto method = route.value("method", std::string("GET"));
    auto path = route.at("path").get<std::string>();
    if (route.contains("list")) {
      std::vector<Json> items(route["list"].begin(), route["list"].end());
      server.on_list(method, path, std::move(items));
    } else if (route.contains("sequence")) {
      std::vector<Response> responses;
      for (const auto& step : route["sequence"]) responses.push_back(fixture_response(step));
      server.on_sequence(method, path, std::move(responses));
    } else {
      server.on(method, path, fixture_response(route));
    }
  }
}

}  // namespace vorn::testing
