#include <thread>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include "fake_youtrack_parts.hpp"

namespace vorn::testing::detail {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct Listener::State {
  Routes& routes;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  explicit State(Routes& r) : routes(r) {}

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

      Response response = routes.answer(recorded);
      http::response<http::string_body> res{static_cast<http::status>(response.status), req.version()};
      res.set(http::field::server, "fake-youtrack");
      res.set(http::field::content_type, response.content_type);
      for (const auto& [name, value] : response.headers) res.set(name, value);
      res.body() = std::move(response.body);
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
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
};

Listener::Listener(std::uint16_t port, Routes& routes) : state_(std::make_unique<State>(routes)) {
  tcp::endpoint endpoint{asio::ip::make_address("127.0.0.1"), port};
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(asio::socket_base::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  state_->thread = std::thread([this] { state_->io.run(); });
}

Listener::~Listener() {
  state_->io.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::uint16_t Listener::port() const { return state_->acceptor.local_endpoint().port(); }

}  // namespace vorn::testing::detail
