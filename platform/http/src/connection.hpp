// One HTTP/1.1 connection: requests read, routed and answered in turn.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "platform/http/router.hpp"

namespace platform::http::detail {

using tcp = boost::asio::ip::tcp;
using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

class ConnectionBody;

struct Connection {
  explicit Connection(tcp::socket s);
  ~Connection();
  tcp::socket socket;  // its executor is the connection's strand
  boost::beast::flat_buffer buffer;
  std::optional<Parser> parser;
  std::array<char, 64 * 1024> scratch;
  bool idle = true;        // waiting for a request head; strand only
  bool must_close = false;  // the request's body was left unread or broken
  RemoteEndpoint remote;
  std::unique_ptr<ConnectionBody> body;
};

// What a connection reads of its server.
struct ConnectionContext {
  const Router& router;
  const std::shared_ptr<ShutdownNotifier>& notifier;
  const std::atomic<bool>& draining;  // the stop has begun
};

// Serves requests until the peer leaves, an answer ends the connection or
// the stop begins, then closes the socket.
Task<void> serve_connection(std::shared_ptr<Connection> c, ConnectionContext context);

}  // namespace platform::http::detail
