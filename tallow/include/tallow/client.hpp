// The one gate through which every YouTrack REST request passes: base URL,
// bearer token, one connection pool, a 10 s total time-out per request,
// retried reads and single-shot writes. Safe to share between threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/secret.hpp"
#include "tallow/errors.hpp"
#include "tallow/json/record.hpp"

namespace tallow {

using Json = nlohmann::ordered_json;

// A success body with its Content-Type (absent when missing or not visible
// ASCII and tab).
struct Body {
  std::string bytes;
  std::optional<std::string> content_type;
};

struct DownloadedFile {
  std::string url;
  std::string bytes;
  std::optional<std::string> content_type;
};

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string file_name;                    // empty: no filename parameter
  std::optional<std::string> content_type;  // absent: no Content-Type line
  std::string data;
};

struct MultipartForm {
  std::vector<FormPart> parts;
};

// Any status of a request sent exactly once.
struct Answer {
  std::uint16_t status = 0;
  std::string body;
  std::optional<std::string> location;  // where a 3xx answer points, resolved
};

inline constexpr std::uint64_t kMaxBodyBytes = 256ull * 1024 * 1024;

struct ClientOptions {
  // The total time-out of one request; none: the HTTP library's default.
  std::optional<std::chrono::milliseconds> timeout = std::chrono::milliseconds(10'000);
  // The limit on setting up the connection; none: the HTTP library's default.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // A longer response body fails the request as a transport error, cut off
  // while it is read.
  std::uint64_t max_body_bytes = kMaxBodyBytes;
  // Once it holds true, every transfer ends (one still waiting within about
  // a second) as a transport error with kStoppedMessage, and nothing is
  // retried. Set by an owner that is stopping.
  std::shared_ptr<const std::atomic<bool>> stop;
  // Transfer handles kept for the next requests; each holds a socket pair
  // of the HTTP library for as long as it lives.
  std::size_t idle_handles = 64;
};

inline constexpr std::string_view kStoppedMessage = "the request was stopped: the service is shutting down";
// A body that would pass what the service leaves this call in memory.
inline constexpr std::string_view kNoMemoryMessage = "the answer does not fit in the memory left for this call";
inline constexpr std::string_view kCancelledMessage = "the request was stopped: the call was cancelled";
inline constexpr std::string_view kOverdueMessage = "the request was stopped: the call took as long as it may in all";

// While one lives, the requests this thread makes, through any client, end
// once the token is stopped, as the service's stop ends them (with
// kCancelledMessage), or once its time is over (with kOverdueMessage), and
// nothing is retried: a call its caller cancelled, or one that has waited on
// YouTrack as long as it may in all, stops waiting. Kept clients stay shared
// between calls.
class CallStop {
 public:
  explicit CallStop(std::stop_token token, std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);
  ~CallStop();
  CallStop(const CallStop&) = delete;
  CallStop& operator=(const CallStop&) = delete;

  // Whether the innermost one of this thread has been stopped or is past its time.
  static bool requested();
  // Whether the innermost one of this thread is past its time, not cancelled.
  static bool overdue();
  // Whether this thread has one that can be stopped.
  static bool possible();

 private:
  std::stop_token token_;
  std::optional<std::chrono::steady_clock::time_point> until_;
  CallStop* outer_;
};

// Whether this thread's call is to end rather than go on without a request
// that failed: it was cancelled, is past its time, or was refused memory. A
// reader that otherwise carries on past a failed side request rethrows then,
// so that a stopped call is never answered as if it had succeeded.
bool call_must_end();

// Loads the HTTP library and initialises it, with its TLS library, once per
// process; the first Client does it too. Called on the main thread by a
// server before its worker threads make clients. Throws as Client does.
void load_http_library();

// Whether a transport error is a body over the client's max_body_bytes.
bool exceeded_body_limit(const ClientError& error);

// While one lives, the response bodies this thread's requests receive may add
// up to `bytes` at most, across every client; past it a request fails as a
// transport error. For a unit of work whose number of requests the server
// decides (a listing that pages on while every page is full).
class AnswerBudget {
 public:
  explicit AnswerBudget(std::uint64_t bytes);
  ~AnswerBudget();
  AnswerBudget(const AnswerBudget&) = delete;
  AnswerBudget& operator=(const AnswerBudget&) = delete;

  // Takes n bytes, or false (and takes nothing) when fewer are left.
  bool take(std::uint64_t n);
  std::uint64_t limit() const { return limit_; }
  // The innermost budget of this thread, if any.
  static AnswerBudget* current();

 private:
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
  AnswerBudget* outer_;
};

// While it lives, one listing's answers add up to 256 MiB at most where no
// caller bounds them (the command line, stdio); a caller's budget, the web
// service's, stands instead. Pages come back full for as long as the server
// likes.
class ListingBound {
 public:
  static constexpr std::uint64_t bytes = std::uint64_t{256} << 20;
  ListingBound() {
    if (AnswerBudget::current() == nullptr) own_.emplace(bytes);
  }

 private:
  std::optional<AnswerBudget> own_;
};

class Client {
 public:
  // Trailing '/' are removed from the base URL; nothing else is changed.
  // The first Client loads the HTTP library; throws "load libcurl" over the
  // loader's message when it cannot.
  Client(std::string base_url, platform::Secret token, ClientOptions options = {});
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& base_url() const;

  // GET of a complete URL with up to three attempts (waits of 200 ms and
  // 800 ms), repeated after transport failures and 5xx statuses only.
  // Throws ClientError.
  Body get_with_retry(const std::string& url, std::string_view accept) const;

  // One GET of a complete URL, sent once, no redirect followed; any status
  // is returned. A request that cannot be sent or read throws SourceError
  // with the HTTP library's message.
  Answer get_once(const std::string& url, std::string_view accept) const;

  // base_url + path through get_with_retry with "application/json".
  std::string get_body(std::string_view path) const;
  // The same, parsed as one JSON document (ClientError::Decode otherwise).
  Json get_json_value(std::string_view path) const;

  // Single-shot writes: sent exactly once, never retried.
  std::string post_body(std::string_view path, const Json& body) const;
  Json post_json_value(std::string_view path, const Json& body) const;
  void post_ignore(std::string_view path, const Json& body) const;
  void delete_ignore(std::string_view path) const;
  std::string post_multipart_body(std::string_view path, const MultipartForm& form) const;
  Json post_multipart_json_value(std::string_view path, const MultipartForm& form) const;

  // A YouTrack link (server-relative or absolute) fetched with "*/*". The
  // token goes only to the base URL's origin.
  DownloadedFile download(std::string_view link) const;

  // The full request URL of a path, as errors name it.
  std::string url_of(std::string_view path) const;

  // The same operations decoding the success body into a record (or a
  // std::vector of records); a body that does not decode is ClientError::Decode.
  template <class T>
  T get_json(std::string_view path) const {
    return decoded<T>(path, get_body(path));
  }
  template <class T>
  T post_json(std::string_view path, const Json& body) const {
    return decoded<T>(path, post_body(path, body));
  }
  template <class T>
  T post_multipart_json(std::string_view path, const MultipartForm& form) const {
    return decoded<T>(path, post_multipart_body(path, form));
  }

 private:
  template <class T>
  T decoded(std::string_view path, const std::string& body) const {
    auto value = json::decode<T>(body);
    if (!value) raise(ClientError::decode(url_of(path), value.error().message));
    return std::move(*value);
  }

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A server-relative link made absolute against the base URL (its origin and
// path, the path not doubled when the link already carries it).
std::string resolve_youtrack_url(std::string_view base_url, std::string_view link);

// A value in a query string: ASCII letters, digits and "-._~" stay; every
// other byte becomes %XX. Never for a path: an id there goes through
// path_segment, so that "" or ".." cannot name another resource.
std::string query_value(std::string_view text);

// An id or login as one path segment, encoded as query_value does. Throws
// ApiError (Invalid) for "", "." and "..", which would not name the resource.
// Every operation puts a caller's or a server's id into a path this way.
std::string path_segment(std::string_view id);

namespace api {
// Whether a download is an HTML page (a sign-in page instead of the file).
bool response_is_html(const std::optional<std::string>& content_type, std::string_view body);
}  // namespace api

}  // namespace tallow
