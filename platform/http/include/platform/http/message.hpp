// The request and response a handler sees. No socket or parser types here:
// the connection fills a Request from the wire and writes the Response back.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace platform::http {

template <class T>
using Task = boost::asio::awaitable<T>;

// The default per-request body limit: 4 MiB.
inline constexpr std::size_t kDefaultBodyLimit = 4 * 1024 * 1024;

// Header fields in arrival (or insertion) order; names compare without
// regard to ASCII case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of name.
  std::optional<std::string_view> get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  // Replaces every field of that name with one.
  void set(std::string_view name, std::string value);
  // Adds one more field, keeping those already there.
  void add(std::string_view name, std::string value);
  void erase(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

// Values a layer attaches to a request for the handlers behind it (an
// authenticated principal, a request id), one per type.
class Extensions {
 public:
  template <class T>
  void insert(T value) {
    items_[std::type_index(typeid(T))] = std::make_shared<T>(std::move(value));
  }
  template <class T>
  const T* get() const {
    auto it = items_.find(std::type_index(typeid(T)));
    return it == items_.end() ? nullptr : static_cast<const T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
};

namespace detail {
struct NotifierState;
}

// Where long-lived streams and sessions learn that the server is stopping.
// Callbacks run once, on the thread that starts the stop; they must only
// post work (close a channel, cancel a timer), never block.
class ShutdownNotifier {
 public:
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept : owner_(std::exchange(other.owner_, {})), id_(other.id_) {}
    Registration& operator=(Registration&& other) noexcept;
    ~Registration() { reset(); }
    void reset();

   private:
    friend class ShutdownNotifier;
    Registration(std::weak_ptr<detail::NotifierState> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
    std::weak_ptr<detail::NotifierState> owner_;
    std::uint64_t id_ = 0;
  };

  ShutdownNotifier();
  // Calls fn at the stop, or at once when the stop has begun already. The
  // callback is dropped when the registration ends.
  [[nodiscard]] Registration on_shutdown(std::function<void()> fn);
  bool stopping() const;
  // Runs every registered callback once; later calls do nothing.
  void notify();

 private:
  std::shared_ptr<detail::NotifierState> state_;
};

// The writer a streamed body writes to; each send goes out at once as one
// chunk of a chunked answer.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  // False once the peer is gone. Sending still works after the close
  // notice, for a last event. The text must outlive the send.
  virtual Task<bool> send(std::string_view data) = 0;
  // Waits for the duration, less when the stream is told to close (server
  // stop); false when it is closing.
  virtual Task<bool> wait(std::chrono::milliseconds duration) = 0;
  virtual bool closing() const = 0;
  // Runs once if the peer closes its end while the body is produced, so a
  // body waiting for its next event can end without a write to learn it.
  // Replaces an earlier one.
  virtual void when_gone(std::function<void()> gone) { (void)gone; }
  // The rest of the body must be written by then, however slowly the peer
  // keeps taking it: past it the connection is closed.
  virtual void finish_by(std::chrono::steady_clock::time_point when) { (void)when; }
  // The most the system keeps of what is written and not yet taken by the
  // peer (its send buffer), so that a reader that takes nothing holds
  // little outside the process.
  virtual void limit_send_buffer(std::size_t bytes) { (void)bytes; }
};

// A body produced while it is sent (server-sent events): runs after the head
// is written, until it returns.
using StreamBody = std::function<Task<void>(StreamWriter&)>;

struct Response {
  std::uint16_t status = 200;
  Headers headers;
  std::string body;
  StreamBody stream;  // when set, body is not used

  static Response empty(std::uint16_t status);
  static Response text(std::uint16_t status, std::string body);  // text/plain; charset=utf-8
  static Response html(std::uint16_t status, std::string body);  // text/html; charset=utf-8
  static Response json(std::uint16_t status, std::string body);  // application/json
  static Response streamed(std::uint16_t status, std::string content_type, StreamBody body);
};

// A refusal of a body or query reader: the status and the plain-text answer.
struct Rejection {
  std::uint16_t status;
  std::string text;
  std::optional<std::chrono::seconds> retry_after = std::nullopt;
  Response response() const;
};

// 413 "Failed to buffer the request body: length limit exceeded".
Rejection body_too_large();
// 503 "Service Unavailable: no room to hold the request body now; try again later",
// with Retry-After: 5.
Rejection body_refused();

// Asked before a body's text is given room for `bytes` in all: for an
// announced length once, before any of it is read; for a chunked body each
// time it grows. False refuses the body there, the rest of it unread.
using BodyAdmission = std::function<bool(std::size_t bytes)>;

// What the connection gives a request to read its body from.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Content-Length when the request announced one.
  virtual std::optional<std::uint64_t> length() const = 0;
  // Reads the whole body into out; an error is a Rejection (413 over limit,
  // body_refused when `admit` refused it).
  virtual Task<std::expected<void, Rejection>> read(std::string& out, std::optional<std::size_t> limit,
                                                    const BodyAdmission& admit) = 0;
};

struct RemoteEndpoint {
  std::string address;
  std::uint16_t port = 0;
};

class Request {
 public:
  Request();
  // A request whose whole body is at hand: for the connection's tests and for
  // handlers called without a server.
  static Request make(std::string method, std::string target, Headers headers = {}, std::string body = {});

  std::string method;  // as sent, e.g. "GET"
  std::string target;  // the request target byte for byte
  std::string path;    // the target up to '?' (of an absolute-form target, its path); "/" when empty
  std::string query;   // after '?', without it; empty when there is none
  unsigned version = 11;
  Headers headers;
  Extensions extensions;
  RemoteEndpoint remote;
  // The limit the body readers obey; a layer or the route changes it.
  std::optional<std::size_t> body_limit = kDefaultBodyLimit;
  // Asked by read_body() when it is given none; a layer sets it.
  BodyAdmission body_admission;

  // Reads the whole body once under body_limit (or the given limit); later
  // calls answer the text read the first time.
  Task<std::expected<std::string_view, Rejection>> read_body();
  Task<std::expected<std::string_view, Rejection>> read_body(std::optional<std::size_t> limit,
                                                             BodyAdmission admit = {});
  // The body read so far (empty before read_body).
  const std::string& body() const { return body_; }
  bool body_read() const { return body_done_; }
  // Frees the body's text once the handler has made what it needs of it;
  // body() is empty afterwards.
  void drop_body() { std::string().swap(body_); }

  // The server's stop notifier (a fresh one for a request made by hand).
  ShutdownNotifier& shutdown();

  // Used by the connection.
  void set_target(std::string target);
  void attach(std::shared_ptr<BodySource> source, std::shared_ptr<ShutdownNotifier> notifier);

 private:
  std::shared_ptr<BodySource> source_;
  std::shared_ptr<ShutdownNotifier> notifier_;
  std::string body_;
  bool body_done_ = false;
};

}  // namespace platform::http
