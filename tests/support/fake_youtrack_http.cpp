#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fake_youtrack_serve.hpp"

namespace vorn::testing::detail {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Listener::State {
  Routes& routes;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  explicit State(Routes& r) : routes(r) {}

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        // Aborted or closed means the listener is shutting down. Other accept errors are skipped,
        // so one failed accept does not stop the server.
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        continue;
      }
      // Without no-delay every answer waits on the peer's delayed acknowledgement.
      socket.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(io, serve_connection(std::move(socket), routes), asio::detached);
    }
  }
};

Listener::Listener(std::uint16_t port, Routes& routes) : state_(std::make_unique<State>(routes)) {
  tcp::endpoint endpoint{asio::ip::make_address("127.0.0.1"), port};
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(asio::socket_base::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  // The accept loop is spawned before the thread calls run, so run has pending work and does not
  // return at once.
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  state_->thread = std::thread([this] { state_->io.run(); });
}

Listener::~Listener() {
  // Stopping first is required: the accept loop never ends on its own, so join would otherwise
  // wait forever.
  state_->io.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

// Reads the bound endpoint, so when the listener was given port 0 this returns the port the system
// chose.
std::uint16_t Listener::port() const { return state_->acceptor.local_endpoint().port(); }

}  // namespace vorn::testing::detail
