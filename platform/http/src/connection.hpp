// One HTTP/1.1 connection: requests read, routed and answered in turn.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "platform/http/router.hpp"

namespace platform::http::detail {

using tcp = boost::asio::ip::tcp;
using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

class ConnectionBody;

using Clock = std::chrono::steady_clock;

// How long a peer may take; see ServerOptions.
struct Deadlines {
  std::chrono::milliseconds head, body, idle, write;
};

// The most of a request head, and of a chunk line or a chunked body's
// trailer section, that is held while it arrives.
constexpr std::size_t kHeadLimit = 8 * 1024;

// A body is read a piece of at most this much at a time, straight into the
// text it becomes; an idle connection holds no buffer for it.
constexpr std::size_t kScratchSize = 64 * 1024;

// A client's first bytes can take this long to reach a loaded server after
// its connection is taken: time a scheduler stall or a busy client may cost,
// while a flood of silent connections still gives way within a moment.
constexpr std::chrono::milliseconds kFreshGrace{500};

struct Connection : std::enable_shared_from_this<Connection> {
  explicit Connection(tcp::socket s);
  ~Connection();
  tcp::socket socket;  // its executor is the connection's strand
  // Bounded: a body passes through it a piece at a time, so only framing
  // (a head, a chunk line, a trailer section) ever has to fit whole.
  boost::beast::flat_buffer buffer{kHeadLimit};
  std::optional<Parser> parser;
  bool must_close = false;  // the request's body was left unread or broken, or bytes past it were dropped
  bool cut = false;         // closed by the server: a deadline passed or room was made; strand only
  RemoteEndpoint remote;
  std::unique_ptr<ConnectionBody> body;
  Clock::time_point started = Clock::now();
  Deadlines deadlines{};
  // Every write of the answer under way ends by then (a streamed body's own).
  Clock::time_point write_by = Clock::time_point::max();
  // Bytes handed to the socket so far; strand only.
  std::uint64_t written = 0;
  // While it waits for the first byte of a request, since when (clock
  // ticks); 0 while a request is under way. Read by the acceptor. Idle
  // from the start, before it is first served.
  std::atomic<Clock::rep> idle_since{std::max<Clock::rep>(1, started.time_since_epoch().count())};
  // While it waits on the peer for the rest of a request (its head, or a
  // body its handler reads), since the request's first byte; 0 otherwise.
  std::atomic<Clock::rep> receiving_since{0};
  std::atomic<bool> receiving_head{false};  // of that, the head
  // Until its first byte: a connection just taken is not closed to make
  // room before its peer has had time to send one.
  std::atomic<bool> fresh{true};
  Clock::rep request_started = 0;            // strand only
  // Set once it no longer counts against the connection cap.
  std::atomic<bool> released{false};

  // The socket is closed when the time passes before expire_never; strand only.
  void expire_at(Clock::time_point when, const char* waiting_for);
  // The same for a write, whose time is the write deadline after the peer
  // last took a byte, and at the latest write_by.
  void expire_unless_taken();
  void expire_never();
  // Closes it now, failing what is pending on the socket; strand only.
  void cut_off();
  // Since when it may be closed to make room while idle; later than `now`
  // while it is new and has sent nothing yet.
  Clock::time_point idle_cut_from() const { return fresh.load() ? started + kFreshGrace : started; }
  // Closes it if it is still waiting for a request with nothing of one
  // received, past its grace; true when it did. Strand only.
  bool cut_if_idle();
  // Closes it if it is still waiting on the peer for the rest of a request
  // (for its head alone when `head_only`); true when it did. Strand only.
  bool cut_if_receiving(bool head_only);

  // Of the bytes written, how many the peer has taken (acknowledged);
  // nullopt where the system does not tell.
  std::optional<std::uint64_t> bytes_taken();

 private:
  boost::asio::steady_timer watchdog_;
  const char* waiting_for_ = "";
  // While a write waits: what the peer had taken when last looked at, and
  // since when it has taken no more.
  bool writing_ = false;
  std::optional<std::uint64_t> taken_;
  Clock::time_point taken_since_;
  // The write waits on; true when the deadline is moved on, false when it
  // has passed.
  bool write_moves_on();
  std::chrono::milliseconds taken_poll() const;
};

// A deadline for one I/O step: armed for the scope, disarmed as it ends.
class StepDeadline {
 public:
  StepDeadline(Connection& c, Clock::time_point when, const char* waiting_for) : c_(c) {
    c_.expire_at(when, waiting_for);
  }
  ~StepDeadline() { c_.expire_never(); }
  StepDeadline(const StepDeadline&) = delete;
  StepDeadline& operator=(const StepDeadline&) = delete;

 private:
  Connection& c_;
};

// The deadline of one write step. A write can wait long on a peer that
// keeps reading, as the system lets a writer on only once a good part of
// its send buffer is free again; so it is the bytes the peer takes that
// count, not the step's end.
class WriteDeadline {
 public:
  explicit WriteDeadline(Connection& c) : c_(c) { c_.expire_unless_taken(); }
  ~WriteDeadline() { c_.expire_never(); }
  WriteDeadline(const WriteDeadline&) = delete;
  WriteDeadline& operator=(const WriteDeadline&) = delete;

 private:
  Connection& c_;
};

// Marks a connection as waiting on its peer for a part of a request, for a scope.
class Receiving {
 public:
  Receiving(Connection& c, bool head) : c_(c) {
    c_.receiving_head = head;
    c_.receiving_since = c_.request_started;
  }
  ~Receiving() {
    c_.receiving_since = 0;
    c_.receiving_head = false;
  }
  Receiving(const Receiving&) = delete;
  Receiving& operator=(const Receiving&) = delete;

 private:
  Connection& c_;
};

// What a read would find now, looked at without taking it: `end` when the
// peer has closed its end or the socket has failed.
enum class Waiting { nothing, bytes, end };
Waiting peek(tcp::socket& socket);

// What a connection reads of its server.
struct ConnectionContext {
  const Router& router;
  const std::shared_ptr<ShutdownNotifier>& notifier;
  const std::atomic<bool>& draining;  // the stop has begun
  const Deadlines& deadlines;
  // Called when the connection waits for a next request again: there is an
  // idle connection to close for a new one.
  const std::function<void()>& idle_again;
};

// Serves requests until the peer leaves, an answer ends the connection or
// the stop begins, then closes the socket.
Task<void> serve_connection(std::shared_ptr<Connection> c, ConnectionContext context);

}  // namespace platform::http::detail
