/*
 * Serves one TCP connection of the fake. It reads HTTP requests with Beast, turns each into a
 * RecordedRequest, asks Routes for the answer and writes it back, looping while the connection is
 * kept alive. Besides normal answers it can wait for a delay, stay silent until the client closes,
 * or send a chunked body that never ends.
 */
#include "fake_youtrack_serve.hpp"

#include <cstdio>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "fake_youtrack_silence.hpp"

namespace vorn::testing::detail {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

asio::awaitable<void> serve_connection(tcp::socket socket, Routes& routes) {
  // The buffer outlives each request, so bytes read past the end of one request are kept for the
  // next.
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    // A parser handles a single message, so each request gets a fresh one.
    http::request_parser<http::string_body> parser;
    // Allows request bodies up to 256 × 1024 × 1024 = 268,435,456 bytes.
    parser.body_limit(256u * 1024 * 1024);
    co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    // Any read error, including the peer closing, ends the connection.
    if (ec) break;
    auto& req = parser.get();
    RecordedRequest recorded;
    recorded.method = std::string(req.method_string());
    recorded.target = std::string(req.target());
    // Splits at the first '?'. For example "/api/issues?$top=2" gives path "/api/issues" and query
    // "$top=2". Without a '?' the path is the whole target and the query stays empty.
    auto q = recorded.target.find('?');
    recorded.path = recorded.target.substr(0, q);
    if (q != std::string::npos) recorded.query = recorded.target.substr(q + 1);
    // Header names keep the casing and order in which they were sent.
    for (const auto& field : req) recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    recorded.body = req.body();

    Response response = routes.answer(recorded);
    if (response.delay.count() > 0) {
      asio::steady_timer wait(socket.get_executor(), response.delay);
      co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (response.status == kNoAnswer) {
      // Held without a word until the client gives up.
      char sink[512];
      while (!ec) co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
      break;
    }
    if (response.unfinished) {
      // Hand-written so that no terminating zero-length chunk is ever sent: the client gets one
      // chunk and then waits for more. The reason phrase is always "OK", whatever the status.
      std::string head = "HTTP/1.1 " + std::to_string(response.status) + " OK\r\nTransfer-Encoding: chunked\r\n";
      if (!response.content_type.empty()) head += "Content-Type: " + response.content_type + "\r\n";
      char size[32];
      // Chunk sizes are hexadecimal, so a 26-byte body is written as "1a".
      std::snprintf(size, sizeof size, "%zx", response.body.size());
      const std::string out = head + "\r\n" + size + "\r\n" + response.body + "\r\n";
      co_await asio::async_write(socket, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
      // After the chunk, input is drained until the client gives up, and nothing more is written.
      char sink[512];
      while (!ec) co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
      break;
    }
    http::response<http::string_body> res{static_cast<http::status>(response.status), req.version()};
    res.set(http::field::server, "fake-youtrack");
    if (!response.content_type.empty()) res.set(http::field::content_type, response.content_type);
    // set replaces a field of the same name, so these headers can override Server and
    // Content-Type.
    for (const auto& [name, value] : response.headers) res.set(name, value);
    res.body() = std::move(response.body);
    res.keep_alive(req.keep_alive());
    // Chunked answers carry no Content-Length; otherwise prepare_payload sets it from the body.
    if (response.chunked) res.chunked(true);
    else res.prepare_payload();
    co_await http::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !res.keep_alive()) break;
  }
  // The shutdown error lands in ec and is not checked.
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace vorn::testing::detail
