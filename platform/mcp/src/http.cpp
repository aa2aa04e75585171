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
#include "platform/mcp/worker_pool.hpp"

namespace platform::mcp {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// The most a call's answer weighs: the handler's result cap.
constexpr std::size_t kLargestAnswer = 8 << 20;
// What an owner's small bodies may hold past its slice (see kAlwaysReadBody).
constexpr std::size_t kOverdraft = 1 << 20;

// What the answers held in memory weigh: those waiting to be written and
// those kept for resumption. Each event's text is charged while anything
// holds it, to its account's slice and through it to the service's budget.
// A tool call's working memory is charged the same way while it runs.
struct Budget final : platform::MemoryMeter {
  Budget(std::size_t cap, std::string_view refusal, std::shared_ptr<Budget> parent = nullptr)
      : cap(cap), refusal(refusal), parent(std::move(parent)) {}
  const std::size_t cap;  // 0: no bound
  const std::string_view refusal;
  const std::shared_ptr<Budget> parent;
  std::atomic<std::size_t> used{0};

  // Where slices are smaller than the budget, its last quarter is kept for
  // accounts that hold little (less than a sixteenth of it, or than one
  // large answer): a few accounts that fill the rest do not hold every other
  // one out.
  std::size_t room_for(std::size_t held) const {
    if (cap / 4 < 3 * kLargestAnswer || held < std::max(cap / 16, kLargestAnswer)) return cap;
    return cap - cap / 4;
  }
  // No room is left for one more large answer of an account holding `held`:
  // its call is not started.
  bool spent(std::size_t held = 0) const {
    return cap != 0 && used.load() + std::min(kLargestAnswer, cap / 4) > room_for(held);
  }
  // Why a call may not start now: this budget or the service's is spent.
  std::optional<std::string_view> why_spent() const {
    if (parent && parent->spent(used.load())) return parent->refusal;
    if (spent()) return refusal;
    return std::nullopt;
  }
  void charge(std::size_t n) {
    used += n;
    if (parent) parent->charge(n);
  }
  void discharge(std::size_t n) {
    used -= n;
    if (parent) parent->discharge(n);
  }
  // Charges n unless it would pass the service's bound or this one; the
  // one it would pass, the service's first. `held`: what the account
  // charging holds already.
  const Budget* try_charge(std::size_t n, std::size_t held = 0) {
    if (parent)
      if (auto* refused = parent->try_charge(n, used.load())) return refused;
    const std::size_t bound = parent ? cap : room_for(held);
    auto now = used.load();
    do {
      if (cap != 0 && now + n > bound) {
        if (parent) parent->discharge(n);
        return this;
      }
    } while (!used.compare_exchange_weak(now, now + n));
    return nullptr;
  }
  // Small bodies read past the slice: a few at once, outside the budget.
  bool overdraw(std::size_t n) {
    auto now = overdrawn.load();
    do {
      if (now + n > kOverdraft) return false;
    } while (!overdrawn.compare_exchange_weak(now, now + n));
    return true;
  }
  void repay(std::size_t n) { overdrawn -= n; }
  std::atomic<std::size_t> overdrawn{0};

  std::optional<std::string_view> take(std::size_t n) override {
    if (auto* refused = try_charge(n)) return refused->refusal;
    return std::nullopt;
  }
  void give(std::size_t n) override { discharge(n); }
};

// A body at most this long is read even when its owner's slice is full, up
// to kOverdraft of such bodies at once per owner, so that a session can
// always be opened and checked.
constexpr std::size_t kAlwaysReadBody = 64 << 10;

// The room a request body's text is given while it is read, charged to its
// owner's slice of the budget from before its bytes arrive; a call's message
// keeps it while the call waits and runs (its arguments are that text
// parsed), anything else until it is parsed.
struct BodyCharge {
  explicit BodyCharge(std::shared_ptr<Budget> b) : budget(std::move(b)) {}
  ~BodyCharge() { release(); }
  BodyCharge(const BodyCharge&) = delete;
  BodyCharge& operator=(const BodyCharge&) = delete;
  const std::shared_ptr<Budget> budget;
  std::atomic<std::size_t> bytes{0};
  const Budget* refused = nullptr;  // the budget that had no room, once one had none

  bool admit(std::size_t total) {
    const std::size_t now = bytes.load();
    if (total <= now) return true;
    const std::size_t more = total - now;
    if ((refused = budget->try_charge(more))) {
      // A small body may overdraw the owner's slice a little, so that a
      // session can still be opened and checked when answers fill it.
      if (total > kAlwaysReadBody || now != 0 || !budget->overdraw(more)) return false;
      refused = nullptr;
      overdrawn = more;
    }
    bytes = total;
    return true;
  }
  // What was overdrawn is repaid, the rest (the body's later growth) given
  // back to the slice.
  void release() {
    const std::size_t held = bytes.exchange(0);
    const std::size_t owed = std::exchange(overdrawn, 0);
    budget->repay(owed);
    budget->discharge(held - owed);
  }
  std::size_t overdrawn = 0;
};

// One formatted event, made once and shared by its stream, the channel to
// its writer and every reader resuming it.
struct Event {
  Event(std::string t, std::shared_ptr<Budget> b, bool charged = false) : text(std::move(t)), budget(std::move(b)) {
    if (budget && !charged) budget->charge(text.size());
  }
  ~Event() {
    if (budget) budget->discharge(text.size());
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  const std::string text;
  const std::shared_ptr<Budget> budget;
};
using EventPtr = std::shared_ptr<const Event>;

// Null tells the writer the stream is complete.
using Channel = net::experimental::concurrent_channel<void(boost::system::error_code, EventPtr)>;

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

// A session id is a bearer credential for its session: the log names it by
// the first 8 hex digits of its SHA-256, the same for every line of the
// session.
std::string loggable_session(std::string_view id) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(id.data()), id.size());
  std::string out;
  for (int i = 0; i < 4; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// The bytes of every finished stream still alive, service-wide, and the
// order they finished in, so that the oldest can be dropped past the bound.
struct Ledger;

// The events of one stream, kept for resumption, and the connection writing
// them when one is attached. Every event is formatted once, with its id.
struct Stream {
  Stream(std::uint64_t n, std::shared_ptr<Ledger> l, std::shared_ptr<Budget> b)
      : number(n), ledger(std::move(l)), budget(std::move(b)) {}
  ~Stream();
  const std::uint64_t number;
  const std::shared_ptr<Ledger> ledger;
  const std::shared_ptr<Budget> budget;
  std::mutex mutex;
  std::vector<EventPtr> events;
  std::size_t bytes = 0;
  bool finished = false;
  bool counted = false;  // its bytes are in the ledger's total
  std::shared_ptr<Channel> listener;

  std::string event_id(std::size_t seq) const { return fmt::format("{}/{}", number, seq); }

  // `bounded`: an answer the budget has no room for is dropped, and the
  // call answered -32000 in its place, so the answers held never pass it.
  void push(const Message& message, bool last, const RequestId* bounded = nullptr) {
    std::lock_guard lock(mutex);
    if (finished) return;
    const auto frame = [&](const Message& m) {
      std::string text = fmt::format("id: {}\ndata: ", event_id(events.size() + 1));
      text += serialize(m);
      text += "\n\n";
      return text;
    };
    std::string text = frame(message);
    bool charged = false;
    if (bounded && budget) {
      if (auto* refused = budget->try_charge(text.size()))
        text = frame(ErrorResponse{*bounded, {error_code::server_busy, std::string(refused->refusal)}});
      else
        charged = true;
    }
    events.push_back(std::make_shared<const Event>(std::move(text), budget, charged));
    bytes += events.back()->text.size();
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
    if (listener) listener->async_send({}, nullptr, [](boost::system::error_code) {});
  }

  void detach(const std::shared_ptr<Channel>& channel) {
    std::lock_guard lock(mutex);
    if (listener == channel) listener.reset();
  }
};

struct Exchange;

struct Ledger {
  struct Entry {
    std::weak_ptr<Exchange> exchange;
    std::weak_ptr<Stream> stream;
  };
  explicit Ledger(std::size_t cap) : cap(cap) {}
  const std::size_t cap;
  std::atomic<std::size_t> bytes{0};
  std::atomic<std::size_t> alive{0};
  std::mutex mutex;
  std::deque<Entry> order;

  void count(Stream& stream) {
    stream.counted = true;
    bytes += stream.bytes;
    ++alive;
  }
  void uncount(const Stream& stream) {
    bytes -= stream.bytes;
    --alive;
  }
  // Records a finished stream and drops the oldest while over the bound.
  void finished(const std::shared_ptr<Exchange>& exchange, const std::shared_ptr<Stream>& stream);
};

Stream::~Stream() {
  if (counted) ledger->uncount(*this);
}

// What a session's calls and streams share: the streams kept for resumption
// and the time of the last event. The callbacks of calls under way and the
// stream writers hold this, never the session, so that the last reference
// to a session is always let go where the service chooses.
struct Exchange {
  Exchange(std::shared_ptr<Ledger> l, std::shared_ptr<Budget> b, const HttpSessionSettings& s)
      : ledger(std::move(l)), budget(std::move(b)), settings(s) {}
  const std::shared_ptr<Ledger> ledger;
  const std::shared_ptr<Budget> budget;
  const HttpSessionSettings settings;
  std::atomic<Clock::rep> last_event{Clock::now().time_since_epoch().count()};

  std::mutex mutex;
  bool closed = false;
  // The server is stopping: nothing new opens, and the calls under way
  // finish their answers before the session closes.
  bool stopping = false;
  std::uint64_t next_stream = 1;
  std::map<std::uint64_t, std::shared_ptr<Stream>> streams;
  // Finished request streams in the order they finished, for pruning.
  std::deque<std::pair<Clock::time_point, std::uint64_t>> finished;
  std::size_t finished_bytes = 0;

  void touch() { last_event = Clock::now().time_since_epoch().count(); }
  Clock::time_point last() const { return Clock::time_point(Clock::duration(last_event.load())); }

  std::shared_ptr<Stream> new_stream_locked() {
    auto stream = std::make_shared<Stream>(next_stream++, ledger, budget);
    streams.emplace(stream->number, stream);
    return stream;
  }

  static void stream_finished(const std::shared_ptr<Exchange>& self, const std::shared_ptr<Stream>& stream) {
    {
      std::lock_guard lock(self->mutex);
      if (!self->streams.contains(stream->number)) return;
      {
        std::lock_guard stream_lock(stream->mutex);
        if (stream->counted) return;
        self->ledger->count(*stream);
      }
      self->finished.emplace_back(Clock::now(), stream->number);
      self->finished_bytes += stream->bytes;
      // Over the session's own bounds the oldest go, the newest stays.
      while (self->finished.size() > 1 && (self->finished.size() > self->settings.resumable_streams ||
                                           self->finished_bytes > self->settings.resumable_bytes))
        self->drop_oldest_locked();
    }
    self->ledger->finished(self, stream);
  }

  void drop_oldest_locked() {
    forget_finished_locked(finished.front().second);
    finished.pop_front();
  }

  // Drops one finished stream the service-wide bound let go.
  void drop(std::uint64_t number) {
    std::lock_guard lock(mutex);
    auto at = std::find_if(finished.begin(), finished.end(), [&](const auto& f) { return f.second == number; });
    if (at == finished.end()) return;
    forget_finished_locked(number);
    finished.erase(at);
  }

  void forget_finished_locked(std::uint64_t number) {
    if (auto it = streams.find(number); it != streams.end()) {
      finished_bytes -= it->second->bytes;
      streams.erase(it);
    }
  }

  // Drops finished streams once their resumption time is over; one still
  // being written waits for the next turn.
  void prune_locked() {
    const auto now = Clock::now();
    while (!finished.empty() && now - finished.front().first >= settings.completed_stream_cache) {
      auto it = streams.find(finished.front().second);
      if (it != streams.end()) {
        std::lock_guard lock(it->second->mutex);
        if (it->second->listener) return;
      }
      drop_oldest_locked();
    }
  }
};

void Ledger::finished(const std::shared_ptr<Exchange>& exchange, const std::shared_ptr<Stream>& stream) {
  std::vector<Entry> over;
  {
    std::lock_guard lock(mutex);
    order.push_back({exchange, stream});
    // Streams dropped by their session leave entries behind; sweep them
    // whenever they outnumber the living.
    if (order.size() > 2 * alive.load() + 1024)
      std::erase_if(order, [](const Entry& e) { return e.stream.expired(); });
    std::size_t freed = 0;
    while (bytes.load() > cap + freed && !order.empty()) {
      auto& oldest = order.front();
      if (auto s = oldest.stream.lock()) {
        std::lock_guard stream_lock(s->mutex);
        freed += s->bytes;
      }
      over.push_back(std::move(oldest));
      order.pop_front();
    }
  }
  // Each session's lock is taken apart from the ledger's.
  for (auto& entry : over) {
    auto s = entry.stream.lock();
    auto e = entry.exchange.lock();
    if (s && e) e->drop(s->number);
  }
}

struct Session {
  std::string id;
  std::string owner;
  std::unique_ptr<ServerSession> server;
  std::shared_ptr<Exchange> exchange;
  const Clock::time_point created = Clock::now();
  std::optional<net::steady_timer> timer;  // on the transport's own thread
};

// What a GET or POST answers with: which stream, from which event on.
struct StreamStart {
  std::shared_ptr<Exchange> exchange;
  std::shared_ptr<Stream> stream;
  std::size_t cursor = 0;
  // Runs when the stream's reader has gone before the stream was complete.
  std::function<void()> on_gone;
  // Held while the stream is written: the owner's place for it.
  std::shared_ptr<void> place;
};

}  // namespace

struct StreamableHttpService::Impl : std::enable_shared_from_this<Impl> {
  Impl(HandlerFactory f, HttpTransportConfig c)
      : factory(std::move(f)),
        config(std::move(c)),
        ledger(std::make_shared<Ledger>(config.session.resumable_bytes_total)),
        budget(std::make_shared<Budget>(config.answer_budget, kAnswerBudgetMessage)) {
    if (!config.workers)
      config.workers = std::make_shared<WorkerPool>(
          config.owner ? WorkerPoolOptions{.per_key = config.calls_per_owner,
                                           .queued_per_key = config.calls_queued_per_owner,
                                           .kept_for_new_keys = WorkerPoolOptions{}.max_threads / 4}
                       : WorkerPoolOptions{});
    reaper = std::thread([this] { reaper_io.run(); });
  }

  ~Impl() {
    registration.reset();
    close_all();
    guard.reset();
    reaper.join();  // runs the posted closes, and ends each session once its calls have
  }

  HandlerFactory factory;
  HttpTransportConfig config;
  const std::shared_ptr<Ledger> ledger;
  const std::shared_ptr<Budget> budget;

  mutable std::shared_mutex table_mutex;
  std::unordered_map<std::string, std::shared_ptr<Session>> sessions;

  // What each owner holds: sessions, open GET streams, and POSTs whose
  // answers are not yet written.
  struct Share {
    std::size_t sessions = 0;
    std::size_t streams = 0;
    std::size_t posts = 0;
    std::size_t unread = 0;  // of those, answered
    std::size_t placed = 0;  // of the places every owner shares
    bool empty() const { return sessions == 0 && streams == 0 && posts == 0 && placed == 0; }
  };
  std::mutex shares_mutex;
  std::unordered_map<std::string, Share> shares;
  std::size_t held = 0;  // of config.streams_total
  // Each owner's slice of the answer budget, alive while its answers or
  // sessions hold it.
  std::unordered_map<std::string, std::weak_ptr<Budget>> slices;
  std::size_t slices_swept_at = 64;

  // A quarter of the budget, yet room for a few answers at the result cap:
  // one owner cannot take it all, and a small budget is not cut too fine.
  std::shared_ptr<Budget> slice_of(const std::string& owner) {
    if (!config.owner || budget->cap == 0) return budget;
    std::lock_guard lock(shares_mutex);
    auto& weak = slices[owner];
    auto slice = weak.lock();
    if (!slice) {
      slice = std::make_shared<Budget>(std::min(budget->cap, std::max(budget->cap / 4, 3 * kLargestAnswer)),
                                       kAccountBudgetMessage, budget);
      weak = slice;
    }
    if (slices.size() > 2 * slices_swept_at) {
      std::erase_if(slices, [](const auto& entry) { return entry.second.expired(); });
      slices_swept_at = std::max<std::size_t>(64, slices.size());
    }
    return slice;
  }
  // Why the owner's calls may not start now, if they may not.
  std::optional<std::string_view> over_budget(const std::string& owner) {
    std::shared_ptr<Budget> slice;
    {
      std::lock_guard lock(shares_mutex);
      auto it = slices.find(owner);
      if (it != slices.end()) slice = it->second.lock();
    }
    if (slice) return slice->why_spent();
    return budget->spent() ? std::optional(budget->refusal) : std::nullopt;
  }

  std::once_flag registered;
  http::ShutdownNotifier::Registration registration;

  // Session timers and the ends of sessions run here, never on an io thread.
  net::io_context reaper_io;
  net::executor_work_guard<net::io_context::executor_type> guard{reaper_io.get_executor()};
  std::thread reaper;

  void diagnose(std::string message) const {
    if (config.diagnostics) config.diagnostics(message);
  }

  std::string owner_of(const http::Request& request) const { return config.owner ? config.owner(request) : std::string(); }

  // Takes one of the owner's places of a kind; false when all are taken.
  bool claim(const std::string& owner, std::size_t Share::*kind, std::size_t bound) {
    if (!config.owner) return true;
    std::lock_guard lock(shares_mutex);
    auto& share = shares[owner];
    if (share.*kind >= bound) {
      if (share.empty()) shares.erase(owner);
      return false;
    }
    ++(share.*kind);
    return true;
  }
  void release(const std::string& owner, std::size_t Share::*kind) {
    if (!config.owner) return;
    std::lock_guard lock(shares_mutex);
    auto it = shares.find(owner);
    if (it == shares.end()) return;
    --(it->second.*kind);
    if (it->second.empty()) shares.erase(it);
  }

  // A request's POST: its owner's place and one of the service's, held
  // until its answer is written.
  struct PostPlace {
    PostPlace(std::shared_ptr<Impl> s, std::string o) : self(std::move(s)), owner(std::move(o)) {}
    ~PostPlace() { self->release_post(*this); }
    PostPlace(const PostPlace&) = delete;
    PostPlace& operator=(const PostPlace&) = delete;
    const std::shared_ptr<Impl> self;
    const std::string owner;
    bool answered = false;  // under shares_mutex
  };

  // Takes one of the owner's places for a POST; the refusal when all are
  // taken. Unread answers holding some are named, so a client that leaves
  // them unread learns why.
  std::optional<std::string_view> claim_post(const std::string& owner) {
    if (!config.owner) return std::nullopt;
    std::lock_guard lock(shares_mutex);
    auto& share = shares[owner];
    if (share.posts < config.calls_per_owner + config.calls_queued_per_owner) {
      ++share.posts;
      return std::nullopt;
    }
    const bool unread = share.unread > 0;
    if (share.empty()) shares.erase(owner);
    return unread ? kUnreadBusyMessage : kBusyMessage;
  }
  void answered(PostPlace& place) {
    if (!config.owner) return;
    std::lock_guard lock(shares_mutex);
    if (place.answered) return;
    place.answered = true;
    ++shares[place.owner].unread;
  }
  void release_post(const PostPlace& place) {
    if (config.owner) {
      std::lock_guard lock(shares_mutex);
      if (auto it = shares.find(place.owner); it != shares.end()) {
        --it->second.posts;
        if (place.answered) --it->second.unread;
        if (it->second.empty()) shares.erase(it);
      }
    }
    release_total(place.owner);
  }

  // Takes one of the places every owner shares; false when all are taken.
  // The last quarter goes only to owners holding none, so that a few owners
  // at their full shares cannot shut every other owner out.
  bool claim_total(const std::string& owner) {
    if (config.streams_total == 0) return true;
    std::lock_guard lock(shares_mutex);
    if (held >= config.streams_total) return false;
    if (config.owner) {
      auto& share = shares[owner];
      if (share.placed > 0 && held >= config.streams_total - config.streams_total / 4) return false;
      ++share.placed;
    }
    ++held;
    return true;
  }
  void release_total(const std::string& owner) {
    if (config.streams_total == 0) return;
    std::lock_guard lock(shares_mutex);
    --held;
    auto it = config.owner ? shares.find(owner) : shares.end();
    if (it == shares.end()) return;
    --it->second.placed;
    if (it->second.empty()) shares.erase(it);
  }

  // The request's id is not known before its body is read: null.
  http::Response body_refusal(const Budget& refused) const {
    const bool service = refused.parent == nullptr;
    auto refusal = http::Response::json(
        service ? 503 : 429,
        serialize(ErrorResponse{std::nullopt,
                                {error_code::server_busy,
                                 std::string(service ? kServiceBodyBudgetMessage : kAccountBodyBudgetMessage)}}));
    refusal.headers.set("Retry-After", std::to_string(config.retry_after.count()));
    return refusal;
  }

  http::Response too_many(std::string what, std::size_t bound) const {
    auto refusal = http::Response::text(
        429, fmt::format("Too Many Requests: this account already has {} {} open; close one or try again later", bound,
                         what));
    refusal.headers.set("Retry-After", std::to_string(config.retry_after.count()));
    return refusal;
  }

  std::shared_ptr<Session> find(std::string_view id) const {
    std::shared_lock lock(table_mutex);
    auto it = sessions.find(std::string(id));
    return it == sessions.end() ? nullptr : it->second;
  }

  // A session's last reference may go on any thread; the session itself
  // goes on the reaper once its calls have ended (they were cancelled when
  // it closed), so the reaper never waits for them. (The calls hold only its
  // exchange, so a call's answer never ends its own session.) The work guard
  // keeps the reaper, and so the service's end, waiting for it.
  void dispose(Session* session) {
    session->server->when_idle(
        [this, session, work = net::make_work_guard(reaper_io)] { net::post(reaper_io, [session] { delete session; }); });
  }

  // `after_calls`: the calls have ended, and a finished stream still being
  // written ends on its own once its answer is out.
  void close(const std::shared_ptr<Session>& session, std::string_view reason, bool after_calls = false) {
    bool listed = false;
    {
      std::unique_lock lock(table_mutex);
      if (auto it = sessions.find(session->id); it != sessions.end() && it->second == session) {
        sessions.erase(it);
        listed = true;
      }
    }
    // A closed session counts toward its owner until its calls have ended:
    // at once when it has none.
    if (listed)
      session->server->when_idle([this, owner = session->owner, work = net::make_work_guard(reaper_io)] {
        release(owner, &Share::sessions);
      });
    {
      auto& exchange = *session->exchange;
      std::lock_guard lock(exchange.mutex);
      if (exchange.closed) return;
      exchange.closed = true;
      for (auto& [n, stream] : exchange.streams) {
        std::lock_guard stream_lock(stream->mutex);
        // Closing the channel would drop the answer it still holds.
        if (stream->listener && !(after_calls && stream->finished)) stream->listener->close();
      }
    }
    session->server->cancel_all();
    diagnose(fmt::format("closed MCP session {}: {}", loggable_session(session->id), reason));
    net::post(reaper_io, [s = std::shared_ptr<Session>(session)]() mutable {
      if (s->timer) s->timer->cancel();
      s.reset();
    });
  }

  void close_where(const std::function<bool(const Session&)>& which, std::string_view reason) {
    std::vector<std::shared_ptr<Session>> chosen;
    {
      std::shared_lock lock(table_mutex);
      for (auto& [id, s] : sessions)
        if (which(*s)) chosen.push_back(s);
    }
    for (auto& s : chosen) close(s, reason);
  }

  void close_all() {
    close_where([](const Session&) { return true; }, "the server is stopping");
  }

  // At the server's stop: standalone streams and queued calls end now; a
  // call under way keeps its stream until its answer is written (the stop
  // ends its transfers within the drain), then its session closes.
  void stop_all() {
    std::vector<std::shared_ptr<Session>> all;
    {
      std::shared_lock lock(table_mutex);
      for (auto& [id, s] : sessions) all.push_back(s);
    }
    for (auto& session : all) {
      {
        auto& exchange = *session->exchange;
        std::lock_guard lock(exchange.mutex);
        if (exchange.closed || exchange.stopping) continue;
        exchange.stopping = true;
        if (auto it = exchange.streams.find(kStandalone); it != exchange.streams.end()) {
          std::lock_guard stream_lock(it->second->mutex);
          if (it->second->listener) it->second->listener->close();
        }
      }
      session->server->cancel_queued_all();
      // Holds the session weakly, as its timer does: the service's end
      // closes it anyway.
      session->server->when_idle([this, weak = std::weak_ptr<Session>(session)] {
        if (auto s = weak.lock()) close(s, "the server is stopping", true);
      });
    }
  }

  // On the reaper thread: closes the session once its time is over, else
  // waits for the next deadline.
  void arm(const std::shared_ptr<Session>& session) {
    const auto& settings = config.session;
    const bool initializing = session->server->phase() == Phase::awaiting_initialize;
    const auto last = session->exchange->last();
    const auto deadline =
        initializing ? std::min(session->created + settings.init_timeout, last + settings.keep_alive)
                     : last + settings.keep_alive;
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

  // A new session, or none when the owner has all the sessions it may.
  std::shared_ptr<Session> open(const http::Request& request) {
    std::string owner = owner_of(request);
    if (!claim(owner, &Share::sessions, config.sessions_per_owner)) return nullptr;
    std::shared_ptr<Session> session(new Session, [self = this](Session* s) { self->dispose(s); });
    session->id = new_session_id();
    session->owner = std::move(owner);
    auto slice = slice_of(session->owner);
    session->exchange = std::make_shared<Exchange>(ledger, slice, config.session);
    // A call waiting in the queue while the budget was spent is not run.
    session->server = std::make_unique<ServerSession>(
        factory(), SessionOptions{.workers = config.workers,
                                  .queue_key = session->owner,
                                  .before_call = [slice] { return slice->why_spent(); },
                                  .memory = config.answer_budget == 0 ? nullptr : slice,
                                  .diagnostics = config.diagnostics});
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
    session->exchange->touch();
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
    // At the stop a request's stream waits for its answer; the session's
    // own stream has nothing more to wait for.
    const bool standalone = stream.number == kStandalone;
    auto ex = co_await net::this_coro::executor;
    auto channel = std::make_shared<Channel>(ex, config.session.channel_capacity);
    // The events themselves are shared, not copied, however many read them.
    std::vector<EventPtr> backlog;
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
    {
      std::lock_guard lock(start.exchange->mutex);
      // Closed in the meantime: end at once rather than wait for nothing.
      if (start.exchange->closed || (start.exchange->stopping && standalone)) channel->close();
      start.exchange->touch();
    }
    if (config.stream_send_buffer != 0) out.limit_send_buffer(config.stream_send_buffer);
    bool open = co_await out.send(fmt::format("id: {}\nretry: {}\ndata:\n\n", stream.event_id(start.cursor),
                                              config.sse_retry.count()));
    // A reader slow to take a ready answer must not hold it, and its place,
    // for as long as it likes.
    if (complete) out.finish_by(Clock::now() + config.answer_write_timeout);
    for (auto& event : backlog) {
      if (!open) break;
      open = co_await out.send(event->text);
      event.reset();
    }
    backlog.clear();
    if (open && !complete && !(standalone && out.closing())) {
      // A reader that leaves frees its place now, not at the next keep-alive.
      out.when_gone([channel] { channel->close(); });
      auto pinger = std::make_shared<net::steady_timer>(ex);
      ping_later(pinger, channel);
      for (;;) {
        auto [ec, event] = co_await channel->async_receive(net::as_tuple(net::use_awaitable));
        if (ec || !event) break;
        // A request's stream ends with its answer.
        if (!standalone && event->budget) out.finish_by(Clock::now() + config.answer_write_timeout);
        if (!co_await out.send(event->text)) break;
        if (standalone && out.closing()) break;
      }
      pinger->cancel();
      out.when_gone(nullptr);
    }
    stream.detach(channel);
    bool abandoned;
    {
      std::lock_guard lock(stream.mutex);
      abandoned = !stream.finished && !stream.listener;
    }
    if (abandoned && start.on_gone) start.on_gone();
  }

  static EventPtr keep_alive_event() {
    static const EventPtr comment = std::make_shared<const Event>(std::string(kKeepAliveComment), nullptr);
    return comment;
  }

  void ping_later(const std::shared_ptr<net::steady_timer>& timer, const std::weak_ptr<Channel>& channel) {
    timer->expires_after(config.sse_keep_alive);
    timer->async_wait([this, timer, channel](boost::system::error_code ec) {
      if (ec) return;
      auto c = channel.lock();
      if (!c) return;
      c->try_send(boost::system::error_code{}, keep_alive_event());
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
    const std::string owner = owner_of(request);
    // A body held while it arrives weighs what an answer does: it is
    // charged before its bytes are read, and one there is no room for is
    // refused unread.
    std::optional<std::expected<Message, ErrorResponse>> parsed;
    auto charge = std::make_shared<BodyCharge>(slice_of(owner));
    {
      auto body = co_await request.read_body(request.body_limit,
                                             [&charge](std::size_t bytes) { return charge->admit(bytes); });
      if (!body) co_return charge->refused ? body_refusal(*charge->refused) : body.error().response();
      parsed = parse_message(*body);
      request.drop_body();
    }
    auto& message = *parsed;
    if (!message) co_return http::Response::json(400, serialize(message.error()));

    std::shared_ptr<Session> session;
    auto* call = std::get_if<Request>(&*message);
    const auto busy = [&](std::string_view text) {
      return http::Response::json(200, serialize(ErrorResponse{call->id, {error_code::server_busy, std::string(text)}}));
    };
    // A request's stream holds its connection until the answer is written,
    // and counts toward its owner's calls until then, read or not.
    // Answers the budget has no room for are dropped when made; a spent
    // budget refuses calls at once. What opens a session or checks one
    // holds no large answer and is always served.
    const bool small = call && (call->method == "initialize" || call->method == "ping");
    if (call && !small)
      if (auto refusal = over_budget(owner)) co_return busy(*refusal);
    std::shared_ptr<PostPlace> place;
    // Every place holds a call under way or waiting: a tool call is refused
    // on its stream, as the queue refuses one past it.
    bool queue_full = false;
    if (call) {
      if (auto refusal = claim_post(owner)) {
        if (*refusal != kBusyMessage || call->method != "tools/call") co_return busy(*refusal);
        queue_full = true;
      } else if (!claim_total(owner)) {
        release(owner, &Share::posts);
        co_return busy(kServiceBusyMessage);
      } else {
        place = std::make_shared<PostPlace>(shared_from_this(), owner);
      }
    }
    const bool initialize = call && call->method == "initialize";
    if (initialize && !request.headers.contains(kSessionHeader)) {
      session = open(request);
      if (!session) co_return too_many("sessions", config.sessions_per_owner);
    } else {
      auto named = named_session(request);
      if (auto* refusal = std::get_if<http::Response>(&named)) co_return std::move(*refusal);
      session = std::get<std::shared_ptr<Session>>(named);
    }

    if (!call) {
      charge->release();
      session->server->receive(std::move(*message), extensions_of(request), [](Message) {});
      co_return http::Response::empty(202);
    }
    const auto exchange = session->exchange;
    std::shared_ptr<Stream> stream;
    {
      std::lock_guard lock(exchange->mutex);
      if (exchange->closed || exchange->stopping) co_return not_found();
      exchange->prune_locked();
      stream = exchange->new_stream_locked();
    }
    if (queue_full) {
      stream->push(ErrorResponse{call->id, {error_code::server_busy, std::string(kBusyMessage)}}, true);
      Exchange::stream_finished(exchange, stream);
      co_return event_stream({exchange, stream, 0, {}, nullptr}, session->id, initialize);
    }
    const RequestId id = call->id;
    session->server->receive(
        std::move(*message), extensions_of(request),
        [stream, exchange, post = std::weak_ptr<PostPlace>(place), id, small, charge](Message answer) {
          charge->release();
          stream->push(answer, true, small ? nullptr : &id);
          if (auto held = post.lock()) held->self->answered(*held);
          exchange->touch();
          Exchange::stream_finished(exchange, stream);
        },
        // A cancelled request's stream ends rather than waiting forever.
        [stream, exchange, charge] {
          charge->release();
          stream->close();
          Exchange::stream_finished(exchange, stream);
        });
    // A call still waiting for a worker when its reader goes is not run.
    auto on_gone = [weak = std::weak_ptr<Session>(session), id] {
      if (auto s = weak.lock()) s->server->withdraw_queued(id);
    };
    co_return event_stream({exchange, stream, 0, std::move(on_gone), std::move(place)}, session->id, initialize);
  }

  http::Task<http::Response> get(http::Request& request) {
    if (!detail::accepts(request.headers.get("Accept"), "text/event-stream"))
      co_return http::Response::text(406, "Not Acceptable: Client must accept text/event-stream");
    auto named = named_session(request);
    if (auto* refusal = std::get_if<http::Response>(&named)) co_return std::move(*refusal);
    auto session = std::get<std::shared_ptr<Session>>(named);
    if (!claim(session->owner, &Share::streams, config.streams_per_owner))
      co_return too_many("event streams", config.streams_per_owner);
    if (!claim_total(session->owner)) {
      release(session->owner, &Share::streams);
      auto refusal = http::Response::text(
          429, "Too Many Requests: the service has as many calls and event streams open as it may; try again later");
      refusal.headers.set("Retry-After", std::to_string(config.retry_after.count()));
      co_return refusal;
    }
    // The places go back when the stream's writer is done with them.
    std::shared_ptr<void> place(nullptr, [self = shared_from_this(), owner = session->owner](void*) {
      self->release(owner, &Share::streams);
      self->release_total(owner);
    });

    StreamStart start{session->exchange, nullptr, 0, {}, std::move(place)};
    auto& exchange = *session->exchange;
    std::lock_guard lock(exchange.mutex);
    if (exchange.closed || exchange.stopping) co_return not_found();
    exchange.prune_locked();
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
        if (auto it = exchange.streams.find(number); it != exchange.streams.end()) {
          start.stream = it->second;
          start.cursor = seq;
        }
      }
    }
    if (!start.stream) {
      auto& standalone = exchange.streams[kStandalone];
      if (!standalone) standalone = std::make_shared<Stream>(kStandalone, ledger, exchange.budget);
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
        if (auto self = weak.lock()) self->stop_all();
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

void StreamableHttpService::close_owner(std::string_view owner) {
  impl_->close_where([&](const Session& s) { return s.owner == owner; }, "the account's access has ended");
}

}  // namespace platform::mcp
