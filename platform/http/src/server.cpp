#include "platform/http/server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "platform/error.hpp"
#include "platform/log/log.hpp"

namespace platform::http {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr std::string_view kTarget = "platform::http";
// An unread body up to this size is read and dropped to keep the connection;
// a longer one ends it.
constexpr std::uint64_t kDiscardLimit = 1024 * 1024;

using Parser = bhttp::request_parser<bhttp::buffer_body>;

class ConnectionBody;

struct Connection {
  explicit Connection(tcp::socket s);
  tcp::socket socket;  // its executor is the connection's strand
  boost::beast::flat_buffer buffer;
  std::optional<Parser> parser;
  std::array<char, 64 * 1024> scratch;
  bool idle = true;        // waiting for a request head; strand only
  bool must_close = false;  // the request's body was left unread or broken
  RemoteEndpoint remote;
  std::unique_ptr<ConnectionBody> body;
};

// Reads the body of the connection's current request on demand.
class ConnectionBody final : public BodySource {
 public:
  explicit ConnectionBody(Connection& c) : c_(c) {}

  std::optional<std::uint64_t> length() const override {
    auto n = c_.parser->content_length();
    return n ? std::optional<std::uint64_t>(*n) : std::nullopt;
  }

  Task<std::expected<void, Rejection>> read(std::string& out, std::optional<std::size_t> limit) override {
    auto& parser = *c_.parser;
    if (parser.is_done()) co_return std::expected<void, Rejection>{};
    if (limit && parser.content_length() && *parser.content_length() > *limit) {
      c_.must_close = true;
      co_return std::unexpected(body_too_large());
    }
    co_await continue_if_expected();
    while (!parser.is_done()) {
      auto got = co_await read_some();
      if (!got) {
        c_.must_close = true;
        co_return std::unexpected(Rejection{400, "Failed to buffer the request body: " + got.error()});
      }
      if (limit && out.size() + *got > *limit) {
        c_.must_close = true;
        co_return std::unexpected(body_too_large());
      }
      out.append(c_.scratch.data(), *got);
    }
    co_return std::expected<void, Rejection>{};
  }

  void start_request() { continued_ = false; }

  // Drops a small unread body so the connection can serve the next request.
  Task<void> discard() {
    auto& parser = *c_.parser;
    if (parser.is_done() || c_.must_close) co_return;
    if (expects_continue() || (parser.content_length() && *parser.content_length() > kDiscardLimit)) {
      c_.must_close = true;
      co_return;
    }
    std::uint64_t dropped = 0;
    while (!parser.is_done()) {
      auto got = co_await read_some();
      if (!got || (dropped += *got) > kDiscardLimit) {
        c_.must_close = true;
        co_return;
      }
    }
  }

 private:
  bool expects_continue() {
    auto& req = c_.parser->get();
    return req.version() >= 11 && boost::beast::iequals(req[bhttp::field::expect], "100-continue");
  }

  Task<void> continue_if_expected() {
    if (continued_ || !expects_continue()) co_return;
    continued_ = true;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    co_await net::async_write(c_.socket, net::buffer(kContinue), use_tuple);
  }

  // Bytes of body placed in the scratch buffer, or the cause of a failure.
  Task<std::expected<std::size_t, std::string>> read_some() {
    auto& body = c_.parser->get().body();
    body.data = c_.scratch.data();
    body.size = c_.scratch.size();
    auto [ec, n] = co_await bhttp::async_read(c_.socket, c_.buffer, *c_.parser, use_tuple);
    if (ec && ec != bhttp::error::need_buffer) co_return std::unexpected(ec.message());
    co_return c_.scratch.size() - body.size;
  }

  Connection& c_;
  bool continued_ = false;
};

Connection::Connection(tcp::socket s) : socket(std::move(s)), body(std::make_unique<ConnectionBody>(*this)) {
  boost::system::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (!ec) remote = {endpoint.address().to_string(), endpoint.port()};
}

// The writer of a streamed body; its state is shared with the stop notice.
struct StreamState {
  explicit StreamState(const tcp::socket::executor_type& ex) : timer(ex) {}
  net::steady_timer timer;
  bool told = false;    // told to close
  bool broken = false;  // a write failed
};

class ConnectionStream final : public StreamWriter {
 public:
  ConnectionStream(Connection& c, std::shared_ptr<StreamState> state) : c_(c), state_(std::move(state)) {}

  // Still sends after the close notice, so a stream can say goodbye.
  Task<bool> send(std::string data) override {
    if (state_->broken) co_return false;
    if (data.empty()) co_return true;  // an empty chunk would end the body
    auto [ec, n] = co_await net::async_write(c_.socket, bhttp::make_chunk(net::buffer(data)), use_tuple);
    if (ec) state_->broken = true;
    co_return !ec;
  }

  Task<bool> wait(std::chrono::milliseconds duration) override {
    if (closing()) co_return false;
    state_->timer.expires_after(duration);
    co_await state_->timer.async_wait(use_tuple);
    co_return !closing();
  }

  bool closing() const override { return state_->told || state_->broken; }

 private:
  Connection& c_;
  std::shared_ptr<StreamState> state_;
};

template <class Message>
void copy_headers(const Response& response, Message& message) {
  for (const auto& [name, value] : response.headers) message.insert(name, value);
}

struct BindTarget {
  std::string host;
  std::string port;
};

std::optional<BindTarget> split_address(std::string_view text) {
  std::string_view host, port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (port.empty() || !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return BindTarget{std::string(host), std::string(port)};
}

}  // namespace

struct Server::Impl {
  Impl(std::string addr, Router r, ServerOptions o)
      : bind_addr(std::move(addr)), router(std::move(r)), options(std::move(o)) {
    if (!options.notifier) options.notifier = std::make_shared<ShutdownNotifier>();
    acceptor.emplace(net::make_strand(*ioc));
    deadline.emplace(*ioc);
  }

  ~Impl() {
    // The io objects go before their io_context; pending coroutines die with it.
    std::unique_lock lock(mutex);
    connections.clear();
    lock.unlock();
    acceptor.reset();
    deadline.reset();
    ioc.reset();
  }

  void bind() {
    with_context("binding HTTP listener on " + bind_addr, [&] {
      auto target = split_address(bind_addr);
      if (!target) throw std::runtime_error("invalid socket address");
      tcp::resolver resolver(*ioc);
      boost::system::error_code ec;
      auto results = resolver.resolve(target->host, target->port, tcp::resolver::passive, ec);
      if (ec) throw std::runtime_error(ec.message());
      if (results.empty()) throw std::runtime_error("could not resolve to any address");
      for (const auto& entry : results) {
        ec = try_bind(entry.endpoint());
        if (!ec) {
          port = acceptor->local_endpoint().port();
          return;
        }
      }
      throw std::runtime_error(ec.message());
    });
  }

  boost::system::error_code try_bind(const tcp::endpoint& endpoint) {
    boost::system::error_code ec;
    auto& a = *acceptor;
    if (a.open(endpoint.protocol(), ec) || a.set_option(net::socket_base::reuse_address(true), ec) ||
        a.bind(endpoint, ec) || a.listen(net::socket_base::max_listen_connections, ec)) {
      boost::system::error_code ignored;
      a.close(ignored);
    }
    return ec;
  }

  Task<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor->async_accept(net::make_strand(*ioc), use_tuple);
      if (draining) co_return;
      if (ec) {
        if (ec == net::error::operation_aborted) co_return;
        log::warn(kTarget, "accepting a connection failed", {{"error", ec.message()}});
        // Out of descriptors: give the connections a moment to end.
        net::steady_timer pause(acceptor->get_executor(), std::chrono::milliseconds(100));
        co_await pause.async_wait(use_tuple);
        continue;
      }
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto connection = std::make_shared<Connection>(std::move(socket));
      {
        std::lock_guard lock(mutex);
        connections.insert(connection);
      }
      auto ex = connection->socket.get_executor();
      net::co_spawn(ex, serve_connection(connection), net::detached);
    }
  }

  Task<void> serve_connection(std::shared_ptr<Connection> c) {
    while (!draining) {
      c->parser.emplace();
      c->parser->body_limit(boost::none);  // the readers apply the request's own limit
      c->idle = true;
      auto [ec, n] = co_await bhttp::async_read_header(c->socket, c->buffer, *c->parser, use_tuple);
      c->idle = false;
      if (ec) {
        if (ec != bhttp::error::end_of_stream && ec != net::error::operation_aborted && ec != net::error::eof &&
            ec != net::error::connection_reset) {
          co_await write_plain(*c, ec == bhttp::error::header_limit ? 431 : 400);
        }
        break;
      }
      if (!co_await serve_request(c)) break;
    }
    co_await close(*c);
    connection_ended(c);
  }

  // One request and its answer; false when the connection is to end.
  Task<bool> serve_request(const std::shared_ptr<Connection>& connection) {
    auto& c = *connection;
    c.body->start_request();
    auto& head = c.parser->get();
    Request request;
    request.method = std::string(head.method_string());
    request.set_target(std::string(head.target()));
    request.version = head.version();
    for (const auto& field : head) request.headers.add(field.name_string(), std::string(field.value()));
    request.remote = c.remote;
    request.attach(std::shared_ptr<BodySource>(connection, c.body.get()), options.notifier);

    Response response;
    try {
      response = co_await router.handle(request);
    } catch (...) {
      log::error(kTarget, "request handler failed",
                 {{"method", request.method}, {"path", request.path}, {"error", current_error_chain().front()}});
      response = Response::empty(500);
    }
    co_await c.body->discard();
    const bool keep = c.parser->keep_alive() && !c.must_close && !draining;
    const bool head_only = request.method == "HEAD";
    if (response.stream && !head_only) co_return co_await write_stream(c, request, response, keep);

    bhttp::response<bhttp::string_body> message(static_cast<bhttp::status>(response.status), request.version);
    copy_headers(response, message);
    message.keep_alive(keep);
    message.body() = std::move(response.body);
    message.prepare_payload();
    boost::system::error_code ec;
    if (head_only) {
      bhttp::response_serializer<bhttp::string_body> serializer(message);
      std::tie(ec, std::ignore) = co_await bhttp::async_write_header(c.socket, serializer, use_tuple);
    } else {
      std::tie(ec, std::ignore) = co_await bhttp::async_write(c.socket, message, use_tuple);
    }
    co_return !ec && keep;
  }

  Task<bool> write_stream(Connection& c, Request& request, Response& response, bool keep) {
    bhttp::response<bhttp::empty_body> message(static_cast<bhttp::status>(response.status), request.version);
    copy_headers(response, message);
    message.keep_alive(keep);
    message.chunked(true);
    bhttp::response_serializer<bhttp::empty_body> serializer(message);
    auto [ec, n] = co_await bhttp::async_write_header(c.socket, serializer, use_tuple);
    if (ec) co_return false;

    auto state = std::make_shared<StreamState>(c.socket.get_executor());
    auto ex = c.socket.get_executor();
    auto registration = options.notifier->on_shutdown([state, ex] {
      net::post(ex, [state] {
        state->told = true;
        state->timer.cancel();
      });
    });
    ConnectionStream writer(c, state);
    try {
      co_await response.stream(writer);
    } catch (...) {
      log::error(kTarget, "response stream failed", {{"path", request.path}, {"error", current_error_chain().front()}});
      co_return false;  // the chunked body cannot end cleanly now
    }
    registration.reset();
    if (state->broken) co_return false;
    std::tie(ec, std::ignore) = co_await net::async_write(c.socket, bhttp::make_chunk_last(), use_tuple);
    co_return !ec && keep && !draining;
  }

  Task<void> write_plain(Connection& c, unsigned status) {
    bhttp::response<bhttp::string_body> message(static_cast<bhttp::status>(status), 11);
    message.keep_alive(false);
    message.prepare_payload();
    co_await bhttp::async_write(c.socket, message, use_tuple);
  }

  // Half-closes and, when the peer may still be sending a body we left
  // unread, reads on until it stops so that it sees our answer, not a reset.
  Task<void> close(Connection& c) {
    boost::system::error_code ignored;
    c.socket.shutdown(tcp::socket::shutdown_send, ignored);
    if (c.must_close && !draining) {
      net::steady_timer limit(c.socket.get_executor(), std::chrono::seconds(2));
      limit.async_wait([&c](boost::system::error_code ec) {
        boost::system::error_code ignored;
        if (!ec) c.socket.close(ignored);
      });
      std::uint64_t total = 0;
      for (;;) {
        auto [ec, n] = co_await c.socket.async_read_some(net::buffer(c.scratch), use_tuple);
        if (ec || (total += n) > 64 * 1024 * 1024) break;
      }
      limit.cancel();
    }
    c.socket.close(ignored);
  }

  void connection_ended(const std::shared_ptr<Connection>& c) {
    std::unique_lock lock(mutex);
    connections.erase(c);
    const bool last = draining && connections.empty();
    lock.unlock();
    if (last) finish(false);
  }

  void begin_drain() {
    if (draining.exchange(true)) return;
    net::post(acceptor->get_executor(), [this] {
      boost::system::error_code ignored;
      acceptor->close(ignored);
    });
    options.notifier->notify();
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(mutex);
      open.assign(connections.begin(), connections.end());
    }
    for (auto& c : open) {
      net::post(c->socket.get_executor(), [c] {
        boost::system::error_code ignored;
        if (c->idle) c->socket.cancel(ignored);
      });
    }
    deadline->expires_after(options.drain_deadline);
    deadline->async_wait([this](boost::system::error_code ec) {
      if (!ec) finish(true);
    });
    if (open.empty()) finish(false);
  }

  void finish(bool deadline_passed) {
    if (finished.exchange(true)) return;
    if (deadline_passed) {
      std::size_t left;
      {
        std::lock_guard lock(mutex);
        left = connections.size();
      }
      log::warn(kTarget, "drain deadline passed; closing the open connections", {{"connections", left}});
    }
    done.set_value();
  }

  std::optional<net::io_context> ioc{std::in_place};
  std::string bind_addr;
  std::uint16_t port = 0;
  Router router;
  ServerOptions options;
  std::optional<tcp::acceptor> acceptor;
  std::optional<net::steady_timer> deadline;
  std::atomic<bool> draining{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> ran{false};
  std::promise<void> done;
  std::mutex mutex;
  std::unordered_set<std::shared_ptr<Connection>> connections;
};

Server::Server(std::string bind_addr, Router router, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(bind_addr), std::move(router), std::move(options))) {
  impl_->bind();
}

Server::~Server() = default;

std::uint16_t Server::port() const { return impl_->port; }

ShutdownNotifier& Server::notifier() { return *impl_->options.notifier; }

void Server::run(std::function<Task<void>()> shutdown) {
  auto& impl = *impl_;
  if (impl.ran.exchange(true)) throw std::logic_error("Server::run called twice");
  auto& ioc = *impl.ioc;
  net::co_spawn(impl.acceptor->get_executor(), impl.accept_loop(), net::detached);
  if (shutdown) {
    net::co_spawn(
        ioc,
        [&impl, shutdown = std::move(shutdown)]() -> Task<void> {
          try {
            co_await shutdown();
          } catch (...) {
            // Serving on with no way to stop would be worse than stopping now.
            log::error(kTarget, "waiting for the shutdown signal failed", {{"error", current_error_chain().front()}});
          }
          impl.begin_drain();
        },
        net::detached);
  }
  auto work = net::make_work_guard(ioc);
  std::size_t count = impl.options.io_threads;
  if (count == 0) count = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back([&ioc] { ioc.run(); });
  impl.done.get_future().wait();
  ioc.stop();
  for (auto& t : threads) t.join();
  // Past the deadline: what is still open is cut off now, not when the
  // server object goes.
  std::lock_guard lock(impl.mutex);
  for (const auto& c : impl.connections) {
    boost::system::error_code ignored;
    c->socket.close(ignored);
  }
}

void Server::stop() { impl_->begin_drain(); }

Task<void> shutdown_signal() {
  net::signal_set signals(co_await net::this_coro::executor, SIGINT, SIGTERM);
  co_await signals.async_wait(use_tuple);
}

}  // namespace platform::http
