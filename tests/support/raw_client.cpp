/*
 * Sends one HTTP/1.1 request at a time over a single connection and reads the whole reply with
 * Beast. The Asio context, socket and read buffer live in State behind a pointer; the constructor
 * binds the source address before connecting. send writes synchronously and parses one response,
 * so a failed write or read throws out of the call.
 */
#include "raw_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace vorn::testing {
namespace beast = boost::beast;
namespace http = beast::http;

struct RawClient::State {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket{io};
  beast::flat_buffer buffer;  // bytes read past one reply belong to the next
};

RawClient::RawClient(std::uint16_t port, const std::string& from) : state_(std::make_unique<State>()) {
  boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
  state_->socket.open(endpoint.protocol());
  // Port 0 lets the kernel pick the source port; only the address is chosen.
  state_->socket.bind({boost::asio::ip::make_address(from), 0});
  state_->socket.connect(endpoint);
}

RawClient::~RawClient() = default;

RawReply RawClient::send(std::string_view method, const std::string& target, const std::string& body,
                         std::vector<std::pair<std::string, std::string>> headers) {
  http::request<http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(http::field::host, "127.0.0.1");
  for (auto& [k, v] : headers) req.set(k, v);
  // prepare_payload sets the length, so a POST with an empty body still sends a length of 0.
  if (!body.empty() || req.method() == http::verb::post) {
    req.body() = body;
    req.prepare_payload();
  }
  http::write(state_->socket, req);
  http::response_parser<http::string_body> parser;
  // Removes Beast's default body size limit, so large replies are read whole.
  parser.body_limit(boost::none);
  parser.skip(req.method() == http::verb::head);  // a HEAD answer has no body
  http::read(state_->socket, state_->buffer, parser);
  auto& res = parser.get();
  RawReply reply{static_cast<int>(res.result_int()), res.body(), std::string(res[http::field::content_type])};
  // Every field in received order, repeated names included.
  for (const auto& field : res) reply.headers.emplace_back(field.name_string(), field.value());
  reply.keep_alive = res.keep_alive();
  return reply;
}

std::string RawReply::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (beast::iequals(n, name)) return v;
  return {};
}

RawReply RawClient::get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers) {
  return send("GET", target, {}, std::move(headers));
}

}  // namespace vorn::testing
