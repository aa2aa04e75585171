#include "platform/mcp/http.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http_checks.hpp"

namespace platform::mcp {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;
using Channel = net::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

namespace {

constexpr std::string_view kSessionHeader = "Mcp-Session-Id";
constexpr std::string_view kProtocolHeader = "MCP-Protocol-Version";
constexpr std::string_view kKeepAliveComment = ": keep-alive\n\n";
// Stream number of a session's standalone GET stream; request streams count from 1.
constexpr std::uint64_t kStandalone = 0;

http::Response not_found() { return http::Response::text(404, "Not Found: Session not found"); }

std::string new_session_id() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// The events of one stream, kept for resumption, and the connection writing
// them when one is attached. Every event is formatted once, with its id.
struct Stream {
  explicit Stream(std::uint64_t n) : number(n) {}
  const std::uint64_t number;
  std::mutex mutex;
  std::vector<std::string> events;
  bool finished = false;
  std::shared_ptr<Channel> listener;

  std::string event_id(std::size_t seq) const { return fmt::format("{}/{}", number, seq); }

  void push(const Message& message, bool last) {
    std::lock_guard lock(mutex);
    if (finished) return;
    events.push_back(fmt::format("id: {}\ndata: {}\n\n", event_id(events.size() + 1), serialize(message)));
    if (listener) listener->async_send({}, events.back(), [](boost::system::error_code) {});
    if (last) finish_locked();
  }

  // Complete without a further event, as for a request that gets no answer.
  void close() {
    std::lock_guard lock(mutex);
    if (!finished) finish_locked();
  }

  void finish_locked() {
    finished = true;
    // The empty text tells the writer the stream is complete.
    if (listener) listener->async_send({}, std::string(), [](boost::system::error_code) {});
  }

  void detach(const std::shared_ptr<Channel>& channel) {
    std::lock_guard lock(mutex);
    if (listener == channel) listener.reset();
  }
};

struct Session {
  std::string id;
  std::string owner;
  std::unique_ptr<ServerSession> server;
  const Clock::time_point created = Clock::now();
  std::atomic<Clock::rep> last_event{Clock::now().time_since_epoch().count()};
  std::optional<net::steady_timer> timer;  // on the transport's own thread

  std::mutex mutex;
  bool closed = false;
  std::uint64_t next_stream = 1;
  std::map<std::uint64_t, std::shared_ptr<Stream>> streams;
  // Finished request streams in the order they finished, for pruning.
  std::deque<std::pair<Clock::time_point, std::uint64_t>> finished;

  void touch() { last_event = Clock::now().time_since_epoch().count(); }
  Clock::time_point last() const { return Clock::time_point(Clock::duration(last_event.load())); }

  void stream_finished(std::uint64_t number) {
    std::lock_guard lock(mutex);
    finished.emplace_back(Clock::now(), number);
  }

  // Drops finished streams once their resumption time is over; one still
  // being written waits for the next turn.
  void prune_locked(std::chrono::milliseconds keep) {
    const auto now = Clock::now();
    while (!finished.empty() && now - finished.front().first >= keep) {
      auto it = streams.find(finished.front().second);
      if (it != streams.end()) {
        std::lock_guard lock(it->second->mutex);
        if (it->second->listener) return;
      }
      if (it != streams.end()) streams.erase(it);
      finished.pop_front();
    }
  }
};

// What a GET or POST answers with: which stream, from which event on.
struct StreamStart {
  std::weak_ptr<Session> session;  // the reaper alone closes it for good
  std::shared_ptr<Stream> stream;
  std::size_t cursor = 0;
};

}  // namespace

struct StreamableHttpService::Impl : std::enable_shared_from_this<Impl> {
  Impl(HandlerFactory f, HttpTransportConfig c) : factory(std::move(f)), config(std::move(c)) {
    if (!config.workers)
      config.workers = std::make_shared<WorkerPool>(WorkerPoolOptions{.per_key = config.owner ? config.calls_per_owner : 0});
    reaper = std::thread([this] { reaper_io.run(); });
  }

  ~Impl() {
    registration.reset();
    close_all();
    guard.reset();
    reaper.join();  // runs the posted closes, which wait for their calls
  }

  HandlerFactory factory;
  HttpTransportConfig config;

  mutable std::shared_mutex table_mutex;
  std::unordered_map<std::string, std::shared_ptr<Session>> sessions;

  std::once_flag registered;
  http::ShutdownNotifier::Registration registration;

  // Session timers and the closing of sessions (which waits for their calls)
  // run here, never on an io thread.
  net::io_context reaper_io;
  net::executor_work_guard<net::io_context::executor_type> guard{reaper_io.get_executor()};
  std::thread reaper;

  void diagnose(std::string message) const {
    if (config.diagnostics) config.diagnostics(message);
  }

  std::string owner_of(const http::Request& request) const { return config.owner ? config.owner(request) : std::string(); }

  std::shared_ptr<Session> find(std::string_view id) const {
    std::shared_lock lock(table_mutex);
    auto it = sessions.find(std::string(id));
    return it == sessions.end() ? nullptr : it->second;
  }

  void close(const std::shared_ptr<Session>& session, std::string_view reason) {
    {
      std::unique_lock lock(table_mutex);
      if (auto it = sessions.find(session->id); it != sessions.end() && it->second == session) sessions.erase(it);
    }
    {
      std::lock_guard lock(session->mutex);
      if (session->closed) return;
      session->closed = true;
      for (auto& [n, stream] : session->streams) {
        std::lock_guard stream_lock(stream->mutex);
        if (stream->listener) stream->listener->close();
      }
    }
    session->server->cancel_all();
    diagnose(fmt::format("closed MCP session {}: {}", session->id, reason));
    net::post(reaper_io, [s = std::shared_ptr<Session>(session)]() mutable {
      if (s->timer) s->timer->cancel();
      s.reset();
    });
  }

  void close_all() {
    std::vector<std::shared_ptr<Session>> all;
    {
      std::shared_lock lock(table_mutex);
      for (auto& [id, s] : sessions) all.push_back(s);
    }
    for (auto& s : all) close(s, "the server is stopping");
  }

  // On the reaper thread: closes the session once its time is over, else
  // waits for the next deadline.
  void arm(const std::shared_ptr<Session>& session) {
    const auto& settings = config.session;
    const bool initializing = session->server->phase() == Phase::awaiting_initialize;
    const auto deadline =
        initializing ? std::min(session->created + settings.init_timeout, session->last() + settings.keep_alive)
                     : session->last() + settings.keep_alive;
    if (Clock::now() >= deadline) {
      if (initializing && Clock::now() >= session->created + settings.init_timeout)
        return close(session, fmt::format("init timeout after {}ms", settings.init_timeout.count()));
      return close(session, fmt::format("keep alive timeout after {}ms", settings.keep_alive.count()));
    }
    session->timer->expires_at(deadline);
    session->timer->async_wait([this, weak = std::weak_ptr<Session>(session)](boost::system::error_code ec) {
      if (ec) return;
      if (auto s = weak.lock()) arm(s);
    });
  }

  std::shared_ptr<Session> open(const http::Request& request) {
    auto session = std::make_shared<Session>();
    session->id = new_session_id();
    session->owner = owner_of(request);
    session->server = std::make_unique<ServerSession>(
        factory(), SessionOptions{.workers = config.workers, .queue_key = session->owner, .diagnostics = config.diagnostics});
    {
      std::unique_lock lock(table_mutex);
      sessions.emplace(session->id, session);
    }
    net::post(reaper_io, [this, weak = std::weak_ptr<Session>(session)] {
      auto s = weak.lock();
      if (!s) return;
      s->timer.emplace(reaper_io);
      arm(s);
    });
    return session;
  }

  Extensions extensions_of(const http::Request& request) const {
    Extensions out;
    out.insert(HttpRequestParts{request.method, request.target, request.headers, request.extensions});
    return out;
  }

  // The session a request names, or the answer refusing it.
  std::variant<std::shared_ptr<Session>, http::Response> named_session(const http::Request& request) const {
    auto id = request.headers.get(kSessionHeader);
    if (!id) return http::Response::text(400, "Bad Request: Session ID is required");
    auto session = find(*id);
    if (!session || session->owner != owner_of(request)) return not_found();
    if (auto version = request.headers.get(kProtocolHeader)) {
      const auto all = supported_protocol_versions();
      if (std::find(all.begin(), all.end(), *version) == all.end())
        return http::Response::text(400, fmt::format("Bad Request: Unsupported protocol version: {}", *version));
    }
    session->touch();
    return session;
  }

  http::Response event_stream(StreamStart start, const std::string& session_id, bool with_session_id) {
    auto response = http::Response::streamed(
        200, "text/event-stream",
        [self = shared_from_this(), start = std::move(start)](http::StreamWriter& out) -> http::Task<void> {
          co_await self->pump(start, out);
        });
    response.headers.set("Cache-Control", "no-cache");
    if (with_session_id) response.headers.set(kSessionHeader, session_id);
    return response;
  }

  // Writes one stream to one connection: the priming event, what it missed,
  // then each event as it comes, with keep-alive comments in between.
  http::Task<void> pump(const StreamStart& start, http::StreamWriter& out) {
    auto& stream = *start.stream;
    auto ex = co_await net::this_coro::executor;
    auto channel = std::make_shared<Channel>(ex, config.session.channel_capacity);
    std::vector<std::string> backlog;
    bool complete;
    {
      std::lock_guard lock(stream.mutex);
      const std::size_t from = std::min(start.cursor, stream.events.size());
      backlog.assign(stream.events.begin() + static_cast<std::ptrdiff_t>(from), stream.events.end());
      complete = stream.finished;
      if (!complete) {
        if (stream.listener) stream.listener->close();  // a reconnection replaces the old reader
        stream.listener = channel;
      }
    }
    if (auto session = start.session.lock()) {
      std::lock_guard lock(session->mutex);
      // Closed in the meantime: end at once rather than wait for nothing.
      if (session->closed) channel->close();
      session->touch();
    } else {
      channel->close();
    }
    bool open = co_await out.send(fmt::format("id: {}\nretry: {}\ndata:\n\n", stream.event_id(start.cursor),
                                              config.sse_retry.count()));
    for (auto& event : backlog) {
      if (!open) break;
      open = co_await out.send(std::move(event));
    }
    if (open && !complete && !out.closing()) {
      auto pinger = std::make_shared<net::steady_timer>(ex);
      ping_later(pinger, channel);
      for (;;) {
        auto [ec, text] = co_await channel->async_receive(net::as_tuple(net::use_awaitable));
        if (ec || text.empty()) break;
        if (!co_await out.send(std::move(text))) break;
        if (out.closing()) break;
      }
      pinger->cancel();
    }
    stream.detach(channel);
  }

  void ping_later(const std::shared_ptr<net::steady_timer>& timer, const std::weak_ptr<Channel>& channel) {
    timer->expires_after(config.sse_keep_alive);
    timer->async_wait([this, timer, channel](boost::system::error_code ec) {
      if (ec) return;
      auto c = channel.lock();
      if (!c) return;
      c->try_send(boost::system::error_code{}, std::string(kKeepAliveComment));
      ping_later(timer, channel);
    });
  }

  http::Task<http::Response> post(http::Request& request) {
    const auto accept = request.headers.get("Accept");
    if (!detail::accepts(accept, "application/json") || !detail::accepts(accept, "text/event-stream"))
      co_return http::Response::text(
          406, "Not Acceptable: Client must accept both application/json and text/event-stream");
    const auto type = request.headers.get("Content-Type");
    if (!type || !detail::accepts(type, "application/json"))
      co_return http::Response::text(415, "Unsupported Media Type: Content-Type must be application/json");
    auto body = co_await request.read_body();
    if (!body) co_return body.error().response();
    auto message = parse_message(*body);
    if (!message) co_return http::Response::json(400, serialize(message.error()));

    std::shared_ptr<Session> session;
    auto* call = std::get_if<Request>(&*message);
    const bool initialize = call && call->method == "initialize";
    if (initialize && !request.headers.contains(kSessionHeader)) {
      session = open(request);
    } else {
      auto named = named_session(request);
      if (auto* refusal = std::get_if<http::Response>(&named)) co_return std::move(*refusal);
      session = std::get<std::shared_ptr<Session>>(named);
    }

    if (!call) {
      session->server->receive(std::move(*message), extensions_of(request), [](Message) {});
      co_return http::Response::empty(202);
    }
    std::shared_ptr<Stream> stream;
    {
      std::lock_guard lock(session->mutex);
      if (session->closed) co_return not_found();
      session->prune_locked(config.session.completed_stream_cache);
      stream = std::make_shared<Stream>(session->next_stream++);
      session->streams.emplace(stream->number, stream);
    }
    const std::weak_ptr<Session> weak(session);
    session->server->receive(
        std::move(*message), extensions_of(request),
        [stream, weak](Message answer) {
          stream->push(answer, true);
          if (auto s = weak.lock()) {
            s->touch();
            s->stream_finished(stream->number);
          }
        },
        // A cancelled request's stream ends rather than waiting forever.
        [stream, weak] {
          stream->close();
          if (auto s = weak.lock()) s->stream_finished(stream->number);
        });
    co_return event_stream({session, stream, 0}, session->id, initialize);
  }

  http::Task<http::Response> get(http::Request& request) {
    if (!detail::accepts(request.headers.get("Accept"), "text/event-stream"))
      co_return http::Response::text(406, "Not Acceptable: Client must accept text/event-stream");
    auto named = named_session(request);
    if (auto* refusal = std::get_if<http::Response>(&named)) co_return std::move(*refusal);
    auto session = std::get<std::shared_ptr<Session>>(named);

    StreamStart start{session, nullptr, 0};
    std::lock_guard lock(session->mutex);
    if (session->closed) co_return not_found();
    session->prune_locked(config.session.completed_stream_cache);
    // "stream/seq": resume that stream after that event.
    if (auto last = request.headers.get("Last-Event-ID")) {
      const auto slash = last->find('/');
      std::uint64_t number = 0, seq = 0;
      auto digits = [](std::string_view text, std::uint64_t& out) {
        if (text.empty() || text.size() > 18) return false;
        for (char c : text) {
          if (c < '0' || c > '9') return false;
          out = out * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return true;
      };
      if (slash != std::string_view::npos && digits(last->substr(0, slash), number) &&
          digits(last->substr(slash + 1), seq)) {
        if (auto it = session->streams.find(number); it != session->streams.end()) {
          start.stream = it->second;
          start.cursor = seq;
        }
      }
    }
    if (!start.stream) {
      auto& standalone = session->streams[kStandalone];
      if (!standalone) standalone = std::make_shared<Stream>(kStandalone);
      start.stream = standalone;
      std::lock_guard stream_lock(standalone->mutex);
      start.cursor = standalone->events.size();
    }
    co_return event_stream(std::move(start), session->id, false);
  }

  http::Task<http::Response> remove(http::Request& request) {
    auto named = named_session(request);
    if (auto* refusal = std::get_if<http::Response>(&named)) co_return std::move(*refusal);
    close(std::get<std::shared_ptr<Session>>(named), "closed by the client");
    co_return http::Response::empty(200);
  }

  http::Task<http::Response> handle(http::Request& request) {
    std::call_once(registered, [&] {
      registration = request.shutdown().on_shutdown([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->close_all();
      });
    });
    if (auto refusal = detail::check_host_and_origin(request, config.allowed_hosts, config.allowed_origins))
      co_return std::move(*refusal);
    if (request.method == "POST") co_return co_await post(request);
    if (request.method == "GET") co_return co_await get(request);
    if (request.method == "DELETE") co_return co_await remove(request);
    auto refusal = http::Response::text(405, "Method Not Allowed");
    refusal.headers.set("Allow", "GET, POST, DELETE");
    co_return refusal;
  }
};

StreamableHttpService::StreamableHttpService(HandlerFactory factory, HttpTransportConfig config)
    : impl_(std::make_shared<Impl>(std::move(factory), std::move(config))) {}

StreamableHttpService::~StreamableHttpService() { impl_->close_all(); }

http::Handler StreamableHttpService::handler() const {
  return [impl = impl_](http::Request& request) { return impl->handle(request); };
}

std::size_t StreamableHttpService::session_count() const {
  std::shared_lock lock(impl_->table_mutex);
  return impl_->sessions.size();
}

void StreamableHttpService::close_all() { impl_->close_all(); }

}  // namespace platform::mcp
