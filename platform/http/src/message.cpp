/*
 * Defines the HTTP message types: a header list with case-insensitive lookup, a notifier that runs
 * shutdown callbacks once, rejections that become error responses, and the request body path. A
 * Request built by make holds its whole body in a StringSource. read_body pulls the body through
 * the attached source once, under a size limit and an admission check, and keeps it in body_ so
 * later calls return the same view. The notifier keeps its state in a shared block, and each
 * Registration reaches that block through owner_.lock(), so a registration can detach its callback
 * only while the state still exists.
 */
#include "platform/http/message.hpp"

#include <algorithm>
#include <mutex>

#include "platform/text.hpp"
#include "target.hpp"

namespace platform::http {

// Returns the first field whose name matches ignoring ASCII case; the view points into fields_, so
// a later add, set or erase can invalidate it.
std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [n, v] : fields_)
    if (text::equal_ascii_nocase(n, name)) return std::string_view(v);
  return std::nullopt;
}

// Removes every field with that name in any letter case, then appends one new field at the end, so
// the field's position moves.
void Headers::set(std::string_view name, std::string value) {
  erase(name);
  add(name, std::move(value));
}

// Duplicates are kept, and get sees only the earliest of them.
void Headers::add(std::string_view name, std::string value) { fields_.emplace_back(std::string(name), std::move(value)); }

void Headers::erase(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return text::equal_ascii_nocase(f.first, name); });
}

namespace detail {
struct NotifierState {
  std::mutex mutex;
  bool stopping = false;
  std::uint64_t next_id = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
};
}  // namespace detail

ShutdownNotifier::ShutdownNotifier() : state_(std::make_shared<detail::NotifierState>()) {}

// Once shutdown has begun, fn runs at once on the caller's thread and an empty Registration is
// returned; otherwise fn is queued under a fresh id.
ShutdownNotifier::Registration ShutdownNotifier::on_shutdown(std::function<void()> fn) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->stopping) {
      const auto id = state_->next_id++;
      state_->callbacks.emplace_back(id, std::move(fn));
      return Registration(state_, id);
    }
  }
  // Runs after the lock is released, so fn may call stopping() or on_shutdown without locking the
  // same mutex twice.
  fn();
  return {};
}

bool ShutdownNotifier::stopping() const {
  std::lock_guard lock(state_->mutex);
  return state_->stopping;
}

// Only the first call runs the callbacks; they are swapped out under the lock and run without it,
// so a Registration reset during notify finds nothing left to erase.
void ShutdownNotifier::notify() {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->stopping = true;
    callbacks.swap(state_->callbacks);
  }
  for (auto& [id, fn] : callbacks) fn();
}

// This registration's own callback is dropped before it takes over other's, and other is left with
// no owner, so its reset does nothing.
ShutdownNotifier::Registration& ShutdownNotifier::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    reset();
    owner_ = std::exchange(other.owner_, {});
    id_ = other.id_;
  }
  return *this;
}

// When the state is gone, or notify has already taken the callbacks, nothing is erased; clearing
// owner_ makes a repeated reset a no-op.
void ShutdownNotifier::Registration::reset() {
  if (auto state = owner_.lock()) {
    std::lock_guard lock(state->mutex);
    std::erase_if(state->callbacks, [&](const auto& c) { return c.first == id_; });
  }
  owner_.reset();
}

namespace {

// A body already in memory.
class StringSource final : public BodySource {
 public:
  explicit StringSource(std::string body) : body_(std::move(body)) {}
  std::optional<std::uint64_t> length() const override { return body_.size(); }
  // The limit is checked before admission, so an oversized body gets 413 and admit is never asked;
  // only a successful read moves body_ out.
  Task<std::expected<void, Rejection>> read(std::string& out, std::optional<std::size_t> limit,
                                            const BodyAdmission& admit) override {
    if (limit && body_.size() > *limit) co_return std::unexpected(body_too_large());
    if (admit && !admit(body_.size())) co_return std::unexpected(body_refused());
    out = std::move(body_);
    co_return std::expected<void, Rejection>{};
  }

 private:
  std::string body_;
};

}  // namespace

Rejection body_too_large() { return {413, "Failed to buffer the request body: length limit exceeded"}; }

Rejection body_refused() {
  return {503, "Service Unavailable: no room to hold the request body now; try again later", std::chrono::seconds(5)};
}

// retry_after is written in whole seconds, so body_refused gives the header "Retry-After: 5".
Response Rejection::response() const {
  Response out = Response::text(status, text);
  if (retry_after) out.headers.set("Retry-After", std::to_string(retry_after->count()));
  return out;
}

Request::Request() = default;

// Created on first use when no server notifier was attached; attach with a notifier replaces it.
ShutdownNotifier& Request::shutdown() {
  if (!notifier_) notifier_ = std::make_shared<ShutdownNotifier>();
  return *notifier_;
}

Request Request::make(std::string method, std::string target, Headers headers, std::string body) {
  Request r;
  r.method = std::move(method);
  r.set_target(std::move(target));
  r.headers = std::move(headers);
  r.source_ = std::make_shared<StringSource>(std::move(body));
  return r;
}

void Request::set_target(std::string t) {
  target = std::move(t);
  std::string_view origin = target;
  if (auto absolute = detail::absolute_form(target)) origin = absolute->rest;
  const auto q = origin.find('?');
  path = std::string(origin.substr(0, q));
  if (path.empty()) path = "/";
  query = q == std::string_view::npos ? std::string() : std::string(origin.substr(q + 1));
}

// A null notifier keeps the one the request already has.
void Request::attach(std::shared_ptr<BodySource> source, std::shared_ptr<ShutdownNotifier> notifier) {
  source_ = std::move(source);
  if (notifier) notifier_ = std::move(notifier);
}

Task<std::expected<std::string_view, Rejection>> Request::read_body() { return read_body(body_limit, body_admission); }

// After the first successful read body_done_ stays true and later calls return the kept body,
// ignoring limit and admit; a failed read leaves it false, so a later call reads the source again.
// With no source, the body is empty.
Task<std::expected<std::string_view, Rejection>> Request::read_body(std::optional<std::size_t> limit,
                                                                    BodyAdmission admit) {
  if (!body_done_ && source_) {
    auto read = co_await source_->read(body_, limit, admit);
    if (!read) co_return std::unexpected(std::move(read.error()));
  }
  body_done_ = true;
  co_return std::string_view(body_);
}

Response Response::empty(std::uint16_t status) {
  Response r;
  r.status = status;
  return r;
}

namespace {
Response with_type(std::uint16_t status, std::string_view type, std::string body) {
  Response r;
  r.status = status;
  r.headers.set("Content-Type", std::string(type));
  r.body = std::move(body);
  return r;
}
}  // namespace

Response Response::text(std::uint16_t status, std::string body) {
  return with_type(status, "text/plain; charset=utf-8", std::move(body));
}
Response Response::html(std::uint16_t status, std::string body) {
  return with_type(status, "text/html; charset=utf-8", std::move(body));
}
Response Response::json(std::uint16_t status, std::string body) {
  return with_type(status, "application/json", std::move(body));
}
// Content-Type is set and body stays empty; the content comes from stream.
Response Response::streamed(std::uint16_t status, std::string content_type, StreamBody body) {
  auto r = with_type(status, content_type, {});
  r.stream = std::move(body);
  return r;
}

}  // namespace platform::http
