#include "connection.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <functional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/socket.h>
#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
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
#include "target.hpp"

namespace platform::http::detail {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr std::string_view kTarget = "platform::http";
// After an answer that left a body unread, this much more of it is taken
// (for a moment at most) so that the peer sees the answer, not a reset.
constexpr std::uint64_t kDrainLimit = 64 * 1024 * 1024;
constexpr std::size_t kDrainPiece = 4096;
constexpr std::size_t kMostDraining = 1024;

Waiting peek(tcp::socket& socket) {
  char byte;
  const auto n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return Waiting::bytes;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Waiting::nothing;
  return Waiting::end;
}

// Writes go a step at a time, each step due within the write deadline of
// the peer's last progress: a peer that stops reading is let go, one that
// reads slowly is not.
template <class Buffers>
Task<boost::system::error_code> write_all(Connection& c, const Buffers& buffers) {
  boost::beast::buffers_suffix<Buffers> rest(buffers);
  while (boost::beast::buffer_bytes(rest) > 0) {
    const WriteDeadline due(c);
    auto [ec, n] = co_await c.socket.async_write_some(rest, use_tuple);
    c.written += n;
    if (ec) co_return ec;
    rest.consume(n);
  }
  co_return boost::system::error_code{};
}

// The same for a whole message, or for its head alone.
template <class Body>
Task<boost::system::error_code> write_message(Connection& c, bhttp::response_serializer<Body>& serializer,
                                              bool head_only = false) {
  serializer.split(head_only);
  while (head_only ? !serializer.is_header_done() : !serializer.is_done()) {
    const WriteDeadline due(c);
    auto [ec, n] = co_await bhttp::async_write_some(c.socket, serializer, use_tuple);
    c.written += n;
    if (ec) co_return ec;
  }
  co_return boost::system::error_code{};
}

// Reads the body of the connection's current request on demand.
class ConnectionBody final : public BodySource {
 public:
  explicit ConnectionBody(Connection& c) : c_(c) {}

  std::optional<std::uint64_t> length() const override {
    auto n = c_.parser->content_length();
    return n ? std::optional<std::uint64_t>(*n) : std::nullopt;
  }

  Task<std::expected<void, Rejection>> read(std::string& out, std::optional<std::size_t> limit,
                                            const BodyAdmission& admit) override {
    auto& parser = *c_.parser;
    if (parser.is_done()) co_return std::expected<void, Rejection>{};
    if (limit && parser.content_length() && *parser.content_length() > *limit) {
      c_.must_close = true;
      co_return std::unexpected(body_too_large());
    }
    // The text is given room ahead of its bytes, and only as admitted: an
    // announced length at once, a chunked body as it grows (doubling, so
    // that it is asked seldom).
    const auto make_room = [&](std::size_t bytes) {
      if (bytes <= out.capacity() || !admit) return true;
      if (!parser.content_length()) bytes = std::max(bytes, 2 * out.capacity());
      if (limit) bytes = std::min(bytes, *limit + 1);
      if (!admit(bytes)) return false;
      out.reserve(bytes);
      return true;
    };
    if (parser.content_length() && !make_room(out.size() + *parser.content_length_remaining())) {
      c_.must_close = true;
      co_return std::unexpected(body_refused());
    }
    // The parser holds each chunk's announced size against what is left of
    // the limit, so a chunk that would pass it is refused before its bytes.
    parser.body_limit(limit ? boost::optional<std::uint64_t>(*limit) : boost::none);
    co_await continue_if_expected();
    while (!parser.is_done()) {
      // Read in place, a piece at a time: no more than the announced length,
      // and no more than one byte past the limit.
      std::size_t piece = kScratchSize;
      if (parser.content_length_remaining()) piece = std::min<std::uint64_t>(piece, *parser.content_length_remaining());
      if (limit) piece = std::min(piece, *limit - std::min(*limit, out.size()) + 1);
      piece = std::max<std::size_t>(piece, 1);
      const auto at = out.size();
      if (!make_room(at + piece)) {
        c_.must_close = true;
        co_return std::unexpected(body_refused());
      }
      out.resize(at + piece);
      auto got = co_await read_some(out.data() + at, piece);
      out.resize(at + (got ? *got : 0));
      if (!got && got.error() == bhttp::error::body_limit) {
        c_.must_close = true;
        co_return std::unexpected(body_too_large());
      }
      if (!got) {
        c_.must_close = true;
        co_return std::unexpected(Rejection{400, "Failed to buffer the request body: " + got.error().message()});
      }
      if (limit && out.size() > *limit) {
        c_.must_close = true;
        co_return std::unexpected(body_too_large());
      }
    }
    co_return std::expected<void, Rejection>{};
  }

  void start_request() {
    continued_ = false;
    chunk_left_ = 0;
    if (c_.parser->chunked()) c_.parser->on_chunk_header(on_chunk_header_);
  }

  // Drops what has come already of a body the handler left unread; one
  // still on its way is not waited for (a peer could trickle it for ever):
  // the connection ends after the answer.
  void discard() {
    auto& parser = *c_.parser;
    auto& body = parser.get().body();
    // What is at hand fits the head buffer.
    std::array<char, kHeadLimit> sink;
    while (!parser.is_done() && !c_.must_close && c_.buffer.size() > 0) {
      body.data = sink.data();
      body.size = sink.size();
      const auto free = sink.size();
      auto [used, ec] = put_checked();
      if ((ec && ec != bhttp::error::need_buffer) || (used == 0 && body.size == free)) break;
    }
    body.data = nullptr;
    if (!parser.is_done()) c_.must_close = true;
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
    co_await write_all(c_, net::buffer(kContinue));
  }

  // Bytes of body placed in `into` (`size` long), or the cause of a failure.
  Task<std::expected<std::size_t, boost::system::error_code>> read_some(char* into, std::size_t size) {
    auto& body = c_.parser->get().body();
    body.data = into;
    body.size = size;
    // One read at a time, so that the deadline is on each step of progress.
    const StepDeadline due(c_, Clock::now() + c_.deadlines.body, "request body");
    const Receiving receiving(c_, false);
    if (!c_.parser->chunked()) {
      auto [ec, n] = co_await bhttp::async_read_some(c_.socket, c_.buffer, *c_.parser, use_tuple);
      const std::size_t got = size - body.size;
      body.data = nullptr;
      if (ec && ec != bhttp::error::need_buffer) co_return std::unexpected(ec);
      co_return got;
    }
    // A chunked body's framing is looked at before the parser takes it.
    for (;;) {
      auto [used, ec] = c_.buffer.size() > 0 ? put_checked() : std::pair{std::size_t{0}, boost::system::error_code{}};
      const std::size_t got = size - body.size;
      if (ec == bhttp::error::need_more) ec = {};
      if ((ec && ec != bhttp::error::need_buffer) || got > 0 || body.size == 0 || c_.parser->is_done()) {
        body.data = nullptr;
        if (ec && ec != bhttp::error::need_buffer) co_return std::unexpected(ec);
        co_return got;
      }
      if (used > 0 && c_.buffer.size() > 0) continue;
      if (c_.buffer.size() == c_.buffer.max_size()) {
        body.data = nullptr;
        co_return std::unexpected(bhttp::error::buffer_overflow);
      }
      auto [read_ec, n] =
          co_await c_.socket.async_read_some(c_.buffer.prepare(c_.buffer.max_size() - c_.buffer.size()), use_tuple);
      c_.buffer.commit(n);
      if (read_ec) {
        body.data = nullptr;
        co_return std::unexpected(read_ec == net::error::eof ? bhttp::error::partial_message : read_ec);
      }
    }
  }

  // Gives the parser what of the buffer it may take now: of a chunked body,
  // a chunk's data, or a chunk line (or the last chunk with its trailer
  // section) once it is whole and well formed. The bytes taken and the
  // parser's verdict.
  std::pair<std::size_t, boost::system::error_code> put_checked() {
    const auto bytes = std::string_view(static_cast<const char*>(c_.buffer.data().data()), c_.buffer.size());
    std::size_t allowed = bytes.size();
    if (c_.parser->chunked() && chunk_left_ == 0) {
      auto framed = chunk_framing(bytes);
      if (!framed) return {0, framed.error()};
      allowed = *framed;
      if (allowed == 0) return {0, bhttp::error::need_more};
    } else if (c_.parser->chunked()) {
      allowed = std::min<std::uint64_t>(allowed, chunk_left_);
    }
    const bool data = chunk_left_ > 0;
    boost::system::error_code ec;
    const auto used = c_.parser->put(net::buffer(bytes.data(), allowed), ec);
    c_.buffer.consume(used);
    if (data) chunk_left_ -= used;
    return {used, ec};
  }

  // How much of `bytes`, which begin where a chunk line is due, is that
  // line whole (with the CRLF ending the chunk before), or the last chunk
  // with its whole trailer section; 0 while more is needed. Bare LF line
  // ends and folded trailer lines are refused, as in a head.
  static std::expected<std::size_t, boost::system::error_code> chunk_framing(std::string_view bytes) {
    std::size_t at = bytes.starts_with("\r\n") ? 2 : 0;
    const auto line_end = [&](std::size_t from) -> std::expected<std::size_t, boost::system::error_code> {
      const auto lf = bytes.find('\n', from);
      if (lf == std::string_view::npos) return 0;
      if (lf == 0 || bytes[lf - 1] != '\r') return std::unexpected(bhttp::error::bad_line_ending);
      return lf + 1;
    };
    auto end = line_end(at);
    if (!end || *end == 0) return end;
    const auto size = bytes.substr(at, *end - at);
    const auto digits = size.find_first_not_of("0123456789abcdefABCDEF");
    if (digits == 0 || size.find_first_not_of('0') != digits) return *end;  // not the last chunk
    // The last chunk: its trailer section, up to an empty line.
    for (at = *end;;) {
      end = line_end(at);
      if (!end) return end;
      const bool folded = at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t');
      if (folded) return std::unexpected(bhttp::error::bad_field);
      if (*end == 0) return 0;
      if (*end == at + 2) return *end;
      at = *end;
    }
  }

  Connection& c_;
  bool continued_ = false;
  // Of the chunk being read, the bytes of data the parser has yet to take.
  std::uint64_t chunk_left_ = 0;
  std::function<void(std::uint64_t, boost::beast::string_view, boost::system::error_code&)> on_chunk_header_ =
      [this](std::uint64_t size, boost::beast::string_view, boost::system::error_code&) { chunk_left_ = size; };
};


namespace {

// The writer of a streamed body; its state is shared with the stop notice.
struct StreamState {
  explicit StreamState(const tcp::socket::executor_type& ex) : timer(ex) {}
  net::steady_timer timer;
  bool told = false;    // told to close
  bool broken = false;  // a write failed, or the peer closed its end
  bool done = false;    // the body has ended
  std::function<void()> gone;
};

// Drops the empty lines before a request line (RFC 9112 section 2.2: some
// clients end a body with one more CRLF); true when there were some.
bool drop_empty_lines(boost::beast::flat_buffer& buffer) {
  bool dropped = false;
  while (std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size()).starts_with("\r\n")) {
    buffer.consume(2);
    dropped = true;
  }
  return dropped;
}

// A peer that closes its end shows it only to a read, and while a body waits
// for its next event nothing reads: watch for it. Bytes that come meanwhile
// are taken into the head buffer, where the next request is read from, so
// that a close behind them is still seen. More than that buffer holds cannot
// be a request kept for later: it is dropped, and the connection ends with
// this answer.
void watch_for_close(Connection& c, const std::shared_ptr<StreamState>& state) {
  c.socket.async_wait(tcp::socket::wait_read, [&c, state](boost::system::error_code ec) {
    if (ec || state->done) return;
    if (c.must_close || c.buffer.size() == c.buffer.max_size()) {
      c.must_close = true;
      c.buffer.clear();
    }
    const auto room = c.buffer.prepare(c.buffer.max_size() - c.buffer.size());
    const auto n = ::recv(c.socket.native_handle(), room.data(), room.size(), MSG_DONTWAIT);
    if (n > 0) {
      c.buffer.commit(static_cast<std::size_t>(n));
      drop_empty_lines(c.buffer);
    }
    const bool again = n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
    if (again) return watch_for_close(c, state);
    state->broken = true;
    state->timer.cancel();
    if (auto gone = std::exchange(state->gone, nullptr)) gone();
  });
}

class ConnectionStream final : public StreamWriter {
 public:
  ConnectionStream(Connection& c, std::shared_ptr<StreamState> state, bool chunked)
      : c_(c), state_(std::move(state)), chunked_(chunked) {}

  // Still sends after the close notice, so a stream can say goodbye.
  Task<bool> send(std::string_view data) override {
    if (state_->broken || peer_gone()) {
      state_->broken = true;
      co_return false;
    }
    if (data.empty()) co_return true;  // an empty chunk would end the body
    boost::system::error_code ec;
    if (chunked_) ec = co_await write_all(c_, bhttp::make_chunk(net::buffer(data)));
    else ec = co_await write_all(c_, net::buffer(data));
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

  void finish_by(Clock::time_point when) override { c_.write_by = std::min(c_.write_by, when); }

  void limit_send_buffer(std::size_t bytes) override {
    boost::system::error_code ignored;
    c_.socket.set_option(net::socket_base::send_buffer_size(static_cast<int>(bytes)), ignored);
  }

  // A peer seen gone before the body asked runs it at once.
  void when_gone(std::function<void()> gone) override {
    if (gone && state_->broken) gone();
    else state_->gone = std::move(gone);
  }

 private:
  // A client that has closed its end shows it only to a read: the first
  // write after its close still succeeds, so without this look a gone
  // client would hold the stream for another write or more.
  bool peer_gone() { return peek(c_.socket) == Waiting::end; }

  Connection& c_;
  std::shared_ptr<StreamState> state_;
  bool chunked_;
};

// Every answer, the server's own refusals too: a browser must not read a
// plain-text answer that echoes the request as a page or a script.
template <class Message>
void mark_no_sniff(Message& message) {
  message.set("X-Content-Type-Options", "nosniff");
}

template <class Message>
void copy_headers(const Response& response, Message& message) {
  for (const auto& [name, value] : response.headers) message.insert(name, value);
  mark_no_sniff(message);
}

Task<bool> write_stream(Connection& c, const ConnectionContext& context, Request& request, Response& response,
                        bool keep) {
  // An HTTP/1.0 peer cannot read chunks: its answer ends with the connection.
  const bool chunked = request.version >= 11;
  keep = keep && chunked;
  bhttp::response<bhttp::empty_body> message(static_cast<bhttp::status>(response.status), request.version);
  copy_headers(response, message);
  message.keep_alive(keep);
  if (chunked) message.chunked(true);
  bhttp::response_serializer<bhttp::empty_body> serializer(message);
  auto ec = co_await write_message(c, serializer, true);
  if (ec) co_return false;

  auto state = std::make_shared<StreamState>(c.socket.get_executor());
  auto ex = c.socket.get_executor();
  auto registration = context.notifier->on_shutdown([state, ex] {
    net::post(ex, [state] {
      state->told = true;
      state->timer.cancel();
    });
  });
  // A deadline the body set holds for its last chunk too, then goes.
  struct WriteBy {
    Connection& c;
    ~WriteBy() { c.write_by = Clock::time_point::max(); }
  } write_by{c};
  ConnectionStream writer(c, state, chunked);
  watch_for_close(c, state);
  // Runs before the connection can go, on its strand, so the watch's handler
  // never looks at a socket that has gone.
  const auto end_watch = [&c, &state] {
    state->done = true;
    state->gone = nullptr;
    boost::system::error_code ignored;
    c.socket.cancel(ignored);
  };
  try {
    co_await response.stream(writer);
  } catch (...) {
    end_watch();
    log::error(kTarget, "response stream failed", {{"path", request.path}, {"error", current_error_chain().front()}});
    co_return false;  // the chunked body cannot end cleanly now
  }
  end_watch();
  registration.reset();
  if (state->broken || !chunked) co_return false;
  ec = co_await write_all(c, bhttp::make_chunk_last());
  co_return !ec && keep && !c.must_close && !context.draining;
}

// An HTTP/1.1 request names its host exactly once (RFC 9112 section 3.2).
std::optional<Response> host_refusal(const Parser::value_type& head) {
  if (head.version() < 11) return std::nullopt;
  const auto count = head.count(bhttp::field::host);
  if (count == 1) return std::nullopt;
  return Response::text(400, count == 0 ? "Bad Request: missing Host header" : "Bad Request: more than one Host header");
}

// A request's body is framed by chunked alone (RFC 9112 section 6.3): with
// any other coding last, or chunked given twice, where its body ends is
// unknown, and bytes read past it as a next request would be what a proxy
// in front took as body. Any other coding is one this server cannot undo.
std::optional<Response> transfer_coding_refusal(const Parser::value_type& head) {
  if (head.count(bhttp::field::transfer_encoding) == 0) return std::nullopt;
  // HTTP/1.0 has no transfer codings: framing is in doubt (RFC 9112 section 6.1).
  if (head.version() < 11) return Response::text(400, "Bad Request: Transfer-Encoding in an HTTP/1.0 request");
  std::vector<std::string_view> codings;
  for (auto [at, end] = head.equal_range(bhttp::field::transfer_encoding); at != end; ++at) {
    std::string_view list = at->value();
    while (!list.empty()) {
      const auto comma = list.find(',');
      std::string_view coding = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
      while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
      if (!coding.empty()) codings.push_back(coding);
    }
  }
  const auto chunked = [](std::string_view coding) { return boost::beast::iequals(coding, "chunked"); };
  if (codings.empty() || !chunked(codings.back()))
    return Response::text(400, "Bad Request: the request's final transfer coding is not chunked");
  if (std::ranges::count_if(codings, chunked) > 1)
    return Response::text(400, "Bad Request: the chunked transfer coding is applied more than once");
  if (codings.size() > 1)
    return Response::text(501, "Not Implemented: transfer coding " + std::string(codings.front()));
  return std::nullopt;
}

// Refused before any handler sees the request.
std::optional<Response> head_refusal(Connection& c, const Parser::value_type& head) {
  if (auto refusal = transfer_coding_refusal(head)) {
    c.must_close = true;  // its body cannot be told from what follows
    return refusal;
  }
  return host_refusal(head);
}

// One request and its answer; false when the connection is to end.
Task<bool> serve_request(const std::shared_ptr<Connection>& connection, const ConnectionContext& context) {
  auto& c = *connection;
  c.body->start_request();
  auto& head = c.parser->get();
  Request request;
  request.method = std::string(head.method_string());
  request.set_target(std::string(head.target()));
  request.version = head.version();
  for (const auto& field : head) request.headers.add(field.name_string(), std::string(field.value()));
  // The host of an absolute-form target stands for the Host field (RFC 9112
  // section 3.2.2), so that every layer checks the same one.
  if (auto absolute = absolute_form(request.target); absolute && head.count(bhttp::field::host) == 1)
    request.headers.set("Host", std::string(absolute->authority));
  request.remote = c.remote;
  request.attach(std::shared_ptr<BodySource>(connection, c.body.get()), context.notifier);

  Response response;
  try {
    if (auto refusal = head_refusal(c, head)) response = std::move(*refusal);
    else response = co_await context.router.handle(request);
  } catch (...) {
    log::error(kTarget, "request handler failed",
               {{"method", request.method}, {"path", request.path}, {"error", current_error_chain().front()}});
    response = Response::empty(500);
  }
  c.body->discard();
  const bool keep = c.parser->keep_alive() && !c.must_close && !context.draining;
  const bool head_only = request.method == "HEAD";
  if (response.stream && !head_only) co_return co_await write_stream(c, context, request, response, keep);

  bhttp::response<bhttp::string_body> message(static_cast<bhttp::status>(response.status), request.version);
  copy_headers(response, message);
  message.keep_alive(keep);
  message.body() = std::move(response.body);
  message.prepare_payload();
  bhttp::response_serializer<bhttp::string_body> serializer(message);
  const auto ec = co_await write_message(c, serializer, head_only);
  co_return !ec && keep;
}

// A line of a head that begins with a space or a tab continues the one
// before it (obsolete line folding). Folded into its field, it could hide a
// field that a proxy in front reads as one of its own (a Transfer-Encoding
// under another field): such a head is refused (RFC 9112 section 5.2).
bool has_folded_line(std::string_view head) {
  for (auto at = head.find("\r\n"); at != std::string_view::npos && at + 2 < head.size(); at = head.find("\r\n", at + 2))
    if (head[at + 2] == ' ' || head[at + 2] == '\t') return true;
  return false;
}

// An LF, at `from` or past it, that is not the end of a CRLF.
bool has_bare_lf(std::string_view bytes, std::size_t from = 0) {
  for (auto at = bytes.find('\n', from); at != std::string_view::npos; at = bytes.find('\n', at + 1))
    if (at == 0 || bytes[at - 1] != '\r') return true;
  return false;
}

// Reads a request head into the parser. The whole head is gathered first,
// as the parser needs it whole anyway, so that its lines can be looked at
// as they came; the parser then takes it at once.
Task<boost::system::error_code> read_head(Connection& c) {
  std::size_t scanned = 0;
  for (;;) {
    if (drop_empty_lines(c.buffer)) scanned = 0;
    const auto bytes = std::string_view(static_cast<const char*>(c.buffer.data().data()), c.buffer.size());
    const auto end = bytes.find("\r\n\r\n", scanned < 3 ? 0 : scanned - 3);
    // Bare LF line ends are refused at once rather than waited on for a CRLF
    // that never comes (RFC 9112 section 2.2).
    const auto head = end == std::string_view::npos ? bytes : bytes.substr(0, end + 4);
    if (has_bare_lf(head, std::min(scanned, head.size()))) co_return bhttp::error::bad_line_ending;
    if (end != std::string_view::npos) {
      if (has_folded_line(head)) co_return bhttp::error::bad_field;
      break;
    }
    if (c.buffer.size() == c.buffer.max_size()) break;  // over the limit
    scanned = bytes.size();
    auto [ec, n] = co_await c.socket.async_read_some(c.buffer.prepare(c.buffer.max_size() - c.buffer.size()), use_tuple);
    c.buffer.commit(n);
    if (ec == net::error::eof) co_return c.buffer.size() == 0 ? bhttp::error::end_of_stream : bhttp::error::partial_message;
    if (ec) co_return ec;
  }
  boost::system::error_code ec;
  c.buffer.consume(c.parser->put(c.buffer.data(), ec));
  if (ec == bhttp::error::need_more) ec = bhttp::error::header_limit;  // a full buffer without a whole head
  co_return ec;
}

Task<void> write_plain(Connection& c, unsigned status) {
  bhttp::response<bhttp::string_body> message(static_cast<bhttp::status>(status), 11);
  mark_no_sniff(message);
  message.keep_alive(false);
  message.prepare_payload();
  bhttp::response_serializer<bhttp::string_body> serializer(message);
  co_await write_message(c, serializer);
}

// Half-closes and, when the peer may still be sending a body we left
// unread, reads on until it stops so that it sees our answer, not a reset.
Task<void> close(Connection& c, const ConnectionContext& context) {
  boost::system::error_code ignored;
  c.socket.shutdown(tcp::socket::shutdown_send, ignored);
  // Connections refused with their bodies unread come by the thousand in a
  // flood: each drains through a small buffer, and past a bound at once they
  // close without it (the peer may then see a reset rather than the answer).
  static std::atomic<std::size_t> draining{0};
  const bool unread = c.must_close && !c.cut && !context.draining;
  if (unread && draining.fetch_add(1) < kMostDraining) {
    net::steady_timer limit(c.socket.get_executor(), std::chrono::seconds(2));
    limit.async_wait([&c](boost::system::error_code ec) {
      boost::system::error_code ignored;
      if (!ec) c.socket.close(ignored);
    });
    std::array<char, kDrainPiece> piece;
    std::uint64_t total = 0;
    for (;;) {
      auto [ec, n] = co_await c.socket.async_read_some(net::buffer(piece), use_tuple);
      if (ec || (total += n) > kDrainLimit) break;
    }
    limit.cancel();
  }
  if (unread) --draining;
  c.socket.close(ignored);
}

}  // namespace

Connection::Connection(tcp::socket s)
    : socket(std::move(s)), body(std::make_unique<ConnectionBody>(*this)), watchdog_(socket.get_executor()) {
  boost::system::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (!ec) remote = {endpoint.address().to_string(), endpoint.port()};
}

Connection::~Connection() = default;

bool Connection::cut_if_idle() {
  // Its next request may be in the socket already, the wake-up for it not
  // yet run: cutting it now would reset a request the peer has sent.
  if (idle_since.load() == 0 || cut || idle_cut_from() > Clock::now() || peek(socket) == Waiting::bytes) return false;
  cut_off();
  return true;
}

bool Connection::cut_if_receiving(bool head_only) {
  if (receiving_since.load() == 0 || cut || (head_only && !receiving_head.load())) return false;
  cut_off();
  return true;
}

void Connection::expire_at(Clock::time_point when, const char* waiting_for) {
  writing_ = false;
  waiting_for_ = waiting_for;
  watchdog_.expires_at(when);
  watchdog_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    if (ec) return;
    auto c = weak.lock();
    // A wait that was already due when the deadline moved still completes;
    // the timer's expiry is the deadline in force.
    if (!c || c->watchdog_.expiry() > Clock::now()) return;
    // A request that came as the wait ended is let through to its head
    // deadline.
    if (c->idle_since.load() != 0 && peek(c->socket) == Waiting::bytes) return;
    if (c->writing_ && c->write_moves_on()) return;
    log::debug(kTarget, "closing a connection whose peer missed its deadline",
               {{"waiting_for", c->waiting_for_}, {"remote", c->remote.address}});
    c->cut_off();
  });
}

void Connection::expire_never() {
  writing_ = false;
  watchdog_.expires_at(Clock::time_point::max());
}

// What the peer has taken is looked at a few times within the deadline, so
// that it is let go soon after its last byte taken is a deadline ago.
std::chrono::milliseconds Connection::taken_poll() const {
  return std::max(deadlines.write / 4, std::chrono::milliseconds(1));
}

void Connection::expire_unless_taken() {
  const auto now = Clock::now();
  taken_ = bytes_taken();
  taken_since_ = now;
  expire_at(std::min(now + taken_poll(), write_by), "response write");
  writing_ = true;
}

bool Connection::write_moves_on() {
  const auto now = Clock::now();
  if (now >= write_by) return false;
  if (auto taken = bytes_taken()) {
    if (taken_ && *taken > *taken_) taken_since_ = now;
    taken_ = taken;
  }
  const auto due = std::min(taken_since_ + deadlines.write, write_by);
  if (now >= due) return false;
  expire_at(std::min(due, now + taken_poll()), "response write");
  writing_ = true;
  return true;
}

std::optional<std::uint64_t> Connection::bytes_taken() {
#ifdef __linux__
  // SIOCOUTQ: the bytes written that the peer has not yet acknowledged.
  int queued = 0;
  if (::ioctl(socket.native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0 ||
      static_cast<std::uint64_t>(queued) > written)
    return std::nullopt;
  return written - static_cast<std::uint64_t>(queued);
#else
  return std::nullopt;
#endif
}

void Connection::cut_off() {
  cut = true;
  boost::system::error_code ignored;
  socket.close(ignored);
}

Task<void> serve_connection(std::shared_ptr<Connection> c, ConnectionContext context) {
  c->deadlines = context.deadlines;
  const Deadlines& limits = context.deadlines;
  bool first = true;
  while (!context.draining) {
    c->parser.emplace();
    c->parser->body_limit(boost::none);  // the readers apply the request's own limit
    // The first head is due from the connection's start, later ones from
    // their first byte, after an idle wait of their own.
    const auto first_head_due = c->started + limits.head;
    drop_empty_lines(c->buffer);
    if (c->buffer.size() == 0) {
      c->expire_at(first ? first_head_due : Clock::now() + limits.idle, first ? "request head" : "next request");
      const auto since = first ? c->started : Clock::now();
      c->idle_since = std::max<Clock::rep>(1, since.time_since_epoch().count());
      if (!first) context.idle_again();
      boost::system::error_code ec;
      // A readiness noticed before the last read can arrive late: still idle
      // until a byte (or the end) is there, under the same deadline.
      // The stop's cancel finds no wait pending when it lands between one
      // wait's end and the next, so the flag is looked at on each turn.
      do std::tie(ec) = co_await c->socket.async_wait(tcp::socket::wait_read, use_tuple);
      while (!ec && !context.draining && peek(c->socket) == Waiting::nothing);
      c->idle_since = 0;
      // Cut off, made room, or the stop before a request came.
      if (ec || (context.draining && peek(c->socket) != Waiting::bytes)) break;
    }
    boost::system::error_code ec;
    c->fresh = false;
    c->request_started = std::max<Clock::rep>(1, Clock::now().time_since_epoch().count());
    {
      const StepDeadline due(*c, first ? first_head_due : Clock::now() + limits.head, "request head");
      const Receiving receiving(*c, true);
      ec = co_await read_head(*c);
    }
    if (ec) {
      if (!c->cut && ec != bhttp::error::end_of_stream && ec != net::error::operation_aborted &&
          ec != net::error::eof && ec != net::error::connection_reset) {
        const bool too_long = ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow;
        co_await write_plain(*c, too_long ? 431 : 400);
      }
      break;
    }
    first = false;
    if (!co_await serve_request(c, context)) break;
  }
  c->expire_never();
  co_await close(*c, context);
}

}  // namespace platform::http::detail
