/*
 * HTTP client for the server's REST API, built on libcurl loaded at run time through a table of
 * function pointers. A Client owns an Impl holding the base URL, the bearer token, a libcurl share
 * for connections, DNS and TLS sessions, and a pool of idle easy handles. Reads go through
 * get_with_retry, which retries transport failures and 5xx answers; writes go once through
 * single_shot. Both reach perform, which follows redirects by hand, one perform_once per hop.
 * Thread-local AnswerBudget and CallStop objects, set by callers around a call, cap body bytes and
 * end transfers early.
 */
#include "tallow/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/json_depth.hpp"
#include "platform/log/log.hpp"
#include "platform/os/library.hpp"
#include "platform/text.hpp"
#include "platform/wait.hpp"
#include "platform/working_memory.hpp"
#include "tallow/json/reader.hpp"
#include "tallow/json_text.hpp"
#include "tallow/url.hpp"

namespace tallow {
namespace {

constexpr long kTimeoutMs = 10'000;
// perform follows at most this many redirects; the answer of the eleventh request is returned as
// it is, even if it is another redirect.
constexpr int kMaxRedirects = 10;
constexpr std::array<std::chrono::milliseconds, 2> kRetryWaits{std::chrono::milliseconds(200),
                                                               std::chrono::milliseconds(800)};

// libcurl is loaded on the first Client, so that commands that never talk to
// YouTrack do not pay for mapping it and its dependencies. Its headers give
// only types and constants; every call goes through this table.
struct CurlApi {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_easy_header) easy_header;
  decltype(&curl_share_init) share_init;
  decltype(&curl_share_setopt) share_setopt;
  decltype(&curl_share_cleanup) share_cleanup;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

#ifdef _WIN32
constexpr const char* kCurlLibrary = "libcurl-x64.dll";
#else
constexpr const char* kCurlLibrary = "libcurl.so.4";
#endif

// Resolves every entry point by name and copies each address bit for bit into its typed slot. The
// static_assert stops compilation where a function pointer and void* differ in size. Global init
// runs once, here, and throws if it fails.
CurlApi load_curl() {
  void* library = platform::os::load_library(kCurlLibrary);
  CurlApi api{};
  auto resolve = [&](auto& slot, const char* name) {
    void* address = platform::os::library_symbol(library, name);
    static_assert(sizeof slot == sizeof address);
    std::memcpy(&slot, &address, sizeof slot);
  };
  resolve(api.global_init, "curl_global_init");
  resolve(api.easy_init, "curl_easy_init");
  resolve(api.easy_cleanup, "curl_easy_cleanup");
  resolve(api.easy_reset, "curl_easy_reset");
  resolve(api.easy_setopt, "curl_easy_setopt");
  resolve(api.easy_perform, "curl_easy_perform");
  resolve(api.easy_getinfo, "curl_easy_getinfo");
  resolve(api.easy_strerror, "curl_easy_strerror");
  resolve(api.easy_header, "curl_easy_header");
  resolve(api.share_init, "curl_share_init");
  resolve(api.share_setopt, "curl_share_setopt");
  resolve(api.share_cleanup, "curl_share_cleanup");
  resolve(api.slist_append, "curl_slist_append");
  resolve(api.slist_free_all, "curl_slist_free_all");
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
  return api;
}

// Loaded once; a failed load is tried again by the next Client.
const CurlApi& curl() {
  // Static initialisation is thread-safe, so Clients created at the same time on several threads
  // still load the library only once.
  static const CurlApi api = platform::with_context("load libcurl", [] { return load_curl(); });
  return api;
}

struct EasyDeleter {
  void operator()(CURL* h) const noexcept { curl().easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct ShareDeleter {
  void operator()(CURLSH* h) const noexcept { curl().share_cleanup(h); }
};

// The lines may hold the token: wiped before they are freed.
struct ListDeleter {
  void operator()(curl_slist* list) const noexcept {
    for (curl_slist* l = list; l != nullptr; l = l->next)
      if (l->data != nullptr) platform::wipe(l->data, std::strlen(l->data));
    curl().slist_free_all(list);
  }
};

// The token goes only to the origin of the base URL; a URL without an
// http(s) origin matches nothing.
std::optional<std::string> http_origin(std::string_view url) {
  auto parsed = Url::parse(url);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) return std::nullopt;
  return parsed->origin();
}

// Visible ASCII and tab only; anything else makes the header count as absent.
std::optional<std::string> clean_content_type(const char* value) {
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  for (unsigned char c : text)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  return text;
}

// 32 hex digits from two 64-bit draws of a generator that is seeded once per thread.
std::string random_boundary() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}{:016x}", rng(), rng());
}

// Quotes and line breaks in a form parameter escaped as browsers do.
std::string form_quote(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Example: the file name a"b becomes a%22b; every other byte, non-ASCII included, is copied
    // unchanged.
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

// What the write callback fills. Nothing may unwind through curl's C
// frames: a failure is kept and rethrown once curl has returned.
struct Sink {
  std::string body;
  CURL* handle = nullptr;
  bool sized = false;
  std::uint64_t limit = 0;
  bool over_limit = false;
  AnswerBudget* budget = nullptr;  // the thread's, when one is set
  bool over_budget = false;
  bool over_memory = false;
  // An exception thrown inside collect; perform_once rethrows it once easy_perform has returned.
  std::exception_ptr failure;
};

// Each chunk passes three checks in order: the per-transfer size limit, the thread's AnswerBudget,
// then working memory. The first to refuse sets its flag and rejects the chunk. Returning any
// count other than n makes libcurl fail with a write error, which is why an empty chunk gets 1
// instead of 0.
size_t collect(char* data, size_t size, size_t count, void* user) noexcept {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  try {
    // Chunked answers carry no length for CURLOPT_MAXFILESIZE to check.
    if (n > sink->limit - std::min<std::uint64_t>(sink->limit, sink->body.size())) {
      // The subtraction cannot wrap, since body.size() is clamped to the limit. Example: limit
      // 100, body 90, a 20-byte chunk fails because 20 > 10.
      sink->over_limit = true;
      return n == 0 ? 1 : 0;
    }
    if (sink->budget != nullptr && !sink->budget->take(n)) {
      sink->over_budget = true;
      return n == 0 ? 1 : 0;
    }
    if (!platform::WorkingMemory::take_here(n)) {
      sink->over_memory = true;
      return n == 0 ? 1 : 0;
    }
    if (!sink->sized) {
      // One allocation for the whole body when the server says its length.
      sink->sized = true;
      curl_off_t length = -1;
      // An unknown length (-1) or one above the limit skips the reservation, and the body grows by
      // appends instead.
      if (curl().easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
          static_cast<std::uint64_t>(length) <= sink->limit)
        sink->body.reserve(static_cast<std::size_t>(length));
    }
    sink->body.append(data, n);
    return n;
  } catch (...) {
    sink->failure = std::current_exception();
    return n == 0 ? 1 : 0;
  }
}

// The innermost CallStop of this thread; each CallStop saves the previous one and restores it when
// destroyed.
thread_local CallStop* t_call_stop = nullptr;

// What ends a transfer early: the service's stop, the call's own.
struct StopSignals {
  const std::atomic<bool>* service = nullptr;
  bool service_stopped() const { return service != nullptr && service->load(std::memory_order_relaxed); }
  bool any() const { return service_stopped() || CallStop::requested(); }
  // Decides whether perform_once installs the progress callback at all.
  bool watched() const { return service != nullptr || CallStop::possible(); }
};

// libcurl calls this at least about once a second, also while the peer says
// nothing, on the thread of the transfer; a non-zero answer ends it.
int stop_check(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  return static_cast<const StopSignals*>(user)->any() ? 1 : 0;
}

// Shared by the message and by exceeded_body_limit, which recognises an over-limit transport error
// by this text.
constexpr std::string_view kOverLimitPrefix = "response body exceeds the limit of ";

struct Request {
  std::string method;  // "GET", "POST", "DELETE"
  std::string url;
  std::string accept;
  std::optional<std::string> content_type;
  std::optional<std::string> body;
};

struct Exchange {
  CURLcode code = CURLE_OK;
  std::string error;  // the library's message when code != CURLE_OK
  // Kept even when code is an error; for example, a 200 whose body ran over the limit keeps status
  // 200.
  long status = 0;    // 0 when no response arrived
  std::string body;
  std::optional<std::string> content_type;
  // Set only for a 3xx answer whose Location libcurl could resolve.
  std::optional<std::string> redirect;
};

class HeaderList {
 public:
  // slist_append returns the same head for a non-empty list, or null on failure. release comes
  // before reset so the list in use is not freed. On failure the old list stays owned and is later
  // wiped by the deleter.
  void add(const std::string& line) {
    curl_slist* grown = curl().slist_append(list_.get(), line.c_str());
    if (grown == nullptr) throw std::bad_alloc();
    (void)list_.release();
    list_.reset(grown);
  }
  curl_slist* get() const { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, ListDeleter> list_;
};

}  // namespace

// State behind a Client. The share lets every easy handle reuse connections, DNS results and TLS
// sessions of the others. The idle pool lets calls skip easy_init.
struct Client::Impl {
  std::string base_url;
  platform::Secret token;
  ClientOptions options;
  // nullopt when base_url has no http(s) origin; then no request carries the token.
  std::optional<std::string> base_origin;
  // Before the share, whose clean-up still takes its lock.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::unique_ptr<CURLSH, ShareDeleter> share;
  std::mutex pool_mutex;
  // Handles put back after calls, at most options.idle_handles of them; guarded by pool_mutex.
  std::vector<EasyHandle> idle;

  Impl(std::string base, platform::Secret tok, ClientOptions opts)
      : base_url(std::move(base)), token(std::move(tok)), options(opts) {
    const CurlApi& api = curl();
    while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
    base_origin = http_origin(base_url);
    share.reset(api.share_init());
    if (!share) std::terminate();
    api.share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &Impl::lock);
    api.share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    // The share's callbacks receive this pointer, so the Impl must stay put while the share lives;
    // it does, being held by the Client's unique_ptr.
    api.share_setopt(share.get(), CURLSHOPT_USERDATA, this);
    api.share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    api.share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    api.share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  ~Impl() {
    // The easy handles go before the share they use.
    idle.clear();
  }

  // One mutex per kind of shared data, indexed by curl_lock_data. The access mode is ignored, so
  // shared reads also serialise.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) noexcept {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  // A reused handle is reset first, so no option from a previous call carries into this one; the
  // pool lock is released before easy_init.
  EasyHandle acquire() {
    {
      std::lock_guard guard(pool_mutex);
      if (!idle.empty()) {
        EasyHandle h = std::move(idle.back());
        idle.pop_back();
        curl().easy_reset(h.get());
        return h;
      }
    }
    EasyHandle h(curl().easy_init());
    if (!h) std::terminate();
    return h;
  }

  void release(EasyHandle h) {
    std::lock_guard guard(pool_mutex);
    if (idle.size() < options.idle_handles) idle.push_back(std::move(h));
  }

  // The token goes along only when the request URL's origin equals the base URL's origin, and that
  // holds for each redirect hop too.
  bool same_origin(const std::string& url) const { return base_origin && http_origin(url) == base_origin; }

  std::string over_limit_message() const { return fmt::format("{}{} bytes", kOverLimitPrefix, options.max_body_bytes); }

  StopSignals stop_signals() const { return {options.stop.get()}; }
  bool stopped() const { return stop_signals().any(); }
  std::string stopped_message() const {
    // The service stop wins. Otherwise a passed deadline with no stop request reads as overdue,
    // and anything else as cancelled.
    if (stop_signals().service_stopped()) return std::string(kStoppedMessage);
    return std::string(CallStop::overdue() ? kOverdueMessage : kCancelledMessage);
  }

  // Runs one request on a pooled handle without following redirects. It builds the headers, sets
  // every option for this frame and runs the transfer. Then it clears the pointers into this frame
  // and turns the outcome into an Exchange. If a stop was already requested, it returns before
  // using the network.
  Exchange perform_once(CURL* h, const Request& request) {
    const CurlApi& api = curl();
    Exchange out;
    if (stopped()) {
      out.code = CURLE_ABORTED_BY_CALLBACK;
      out.error = stopped_message();
      return out;
    }
    char error[CURL_ERROR_SIZE] = {0};
    HeaderList headers;
    headers.add("Accept: " + request.accept);
    if (same_origin(request.url)) {
      // Built in a local that is wiped on both paths, since add may throw bad_alloc after the
      // token was copied into it.
      std::string authorization = "Authorization: Bearer " + token.expose();
      try {
        headers.add(authorization);
      } catch (...) {
        platform::wipe(authorization);
        throw;
      }
      platform::wipe(authorization);
    }
    if (request.content_type) headers.add("Content-Type: " + *request.content_type);
    // An empty Expect header stops libcurl from sending "Expect: 100-continue" and waiting before
    // a POST body.
    headers.add("Expect:");

    Sink sink;
    sink.handle = h;
    sink.limit = options.max_body_bytes;
    sink.budget = AnswerBudget::current();
    api.easy_setopt(h, CURLOPT_URL, request.url.c_str());
    api.easy_setopt(h, CURLOPT_SHARE, share.get());
    // The shared cache keeps only as many idle connections as the handle
    // returning one allows (5 by default); the MCP server runs up to 64 calls
    // at once, which would otherwise reconnect on most calls.
    api.easy_setopt(h, CURLOPT_MAXCONNECTS, 64L);
    // Only the instance's own connections are kept: one to wherever a
    // redirect points would hold a descriptor no caller counts, one more
    // for every origin a chain of redirects names.
    api.easy_setopt(h, CURLOPT_FORBID_REUSE, same_origin(request.url) ? 0L : 1L);
    // Only http and https may be requested, and that covers every URL perform takes from a
    // redirect.
    api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api.easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    // libcurl reports redirects instead of following them, so perform can decide per hop whether
    // the token goes along.
    api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    if (options.timeout) api.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
    if (options.connect_timeout)
      api.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout->count()));
    api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    api.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // Lets libcurl refuse an answer whose declared length is over the limit; collect enforces the
    // same limit for chunked answers.
    api.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
    api.easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    api.easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    const StopSignals signals = stop_signals();
    if (signals.watched()) {
      api.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &stop_check);
      // Points at a local of this frame; that is valid because the transfer ends inside this call
      // and the pointer is cleared afterwards.
      api.easy_setopt(h, CURLOPT_XFERINFODATA, &signals);
      api.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    if (request.method == "POST") {
      api.easy_setopt(h, CURLOPT_POST, 1L);
      // Points into the request, which outlives the transfer.
      static const char kEmpty[] = "";
      // An absent body is sent as an empty POST with a length of 0.
      const char* data = request.body ? request.body->data() : kEmpty;
      std::size_t size = request.body ? request.body->size() : 0;
      api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
      api.easy_setopt(h, CURLOPT_POSTFIELDS, data);
    } else if (request.method == "DELETE") {
      api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
    } else {
      api.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    {
      const platform::OutsideWait waiting;  // mostly the peer's time, not ours
      out.code = api.easy_perform(h);
    }
    api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
    // Nothing of this frame stays in the handle, which goes back to the pool;
    // the header list held the token and curl copied what it sent.
    api.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    api.easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    api.easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    api.easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
    // Rethrown only after the pointers into this frame are cleared, so the pooled handle keeps
    // none of them.
    if (sink.failure) std::rethrow_exception(sink.failure);
    out.body = std::move(sink.body);
    // Outcomes are ranked: body limit first, then the call budget, then memory, then a stop, then
    // libcurl's own message. The status stays as received.
    if (sink.over_limit || out.code == CURLE_FILESIZE_EXCEEDED) {
      // A limit hit inside collect surfaces from libcurl as a write error. It is relabelled so
      // both ways of running over the limit report the same code.
      if (out.code == CURLE_OK) out.code = CURLE_FILESIZE_EXCEEDED;
      out.error = over_limit_message();
    } else if (sink.over_budget) {
      out.code = CURLE_WRITE_ERROR;
      out.error = fmt::format("the response bodies of this call exceed the limit of {} bytes in all",
                              sink.budget->limit());
    } else if (sink.over_memory) {
      out.code = CURLE_WRITE_ERROR;
      out.error = std::string(kNoMemoryMessage);
    } else if (out.code == CURLE_ABORTED_BY_CALLBACK && stopped()) {
      out.error = stopped_message();
    } else if (out.code != CURLE_OK) {
      out.error = error[0] != 0 ? std::string(error) : std::string(api.easy_strerror(out.code));
      while (!out.error.empty() && (out.error.back() == '\n' || out.error.back() == ' '))
        out.error.pop_back();
    }
    if (out.status != 0) {
      curl_header* header = nullptr;
      // Index 0 with request -1 takes the first Content-Type header of the last response.
      if (api.easy_header(h, "Content-Type", 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
        out.content_type = clean_content_type(header->value);
      char* location = nullptr;
      if (out.status >= 300 && out.status < 400 &&
          api.easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
        out.redirect = location;
    }
    return out;
  }

  // Writes: sent once; any status outside 2xx is reported with the whole body.
  std::string single_shot(Request request) {
    std::string url = request.url;
    Exchange ex = perform(std::move(request));
    // Status 0 means no answer arrived; the write is reported as a transport error and never
    // retried.
    if (ex.status == 0) raise(ClientError::transport(url, ex.error));
    if (ex.status >= 200 && ex.status < 300) {
      // A 2xx whose body failed (over a limit, or stopped) is still an error, and the partial body
      // is dropped.
      if (ex.code != CURLE_OK) raise(ClientError::transport(url, ex.error));
      return std::move(ex.body);
    }
    // A body cut short by a transfer error is left out; a complete one is decoded lossily as UTF-8
    // for the message.
    std::string text = ex.code == CURLE_OK ? platform::text::lossy_utf8(ex.body) : std::string();
    raise(ClientError::status(static_cast<std::uint16_t>(ex.status), url, std::move(text)));
  }

  // One exchange, redirects followed (each hop judged anew for the token).
  Exchange perform(Request request) {
    EasyHandle h = acquire();
    Exchange out;
    // Example: a POST answered with 302 becomes a GET with no body or Content-Type. A 307 or 308
    // repeats the POST unchanged. A 300, a 304 and any other 3xx are returned as they are.
    for (int hop = 0;; ++hop) {
      out = perform_once(h.get(), request);
      if (out.code != CURLE_OK || !out.redirect || hop == kMaxRedirects) break;
      long s = out.status;
      if (s != 301 && s != 302 && s != 303 && s != 307 && s != 308) break;
      if (s == 303 || ((s == 301 || s == 302) && request.method == "POST")) {
        request.method = "GET";
        request.body.reset();
        request.content_type.reset();
      }
      // The new URL goes through perform_once again, which attaches the token only if it shares
      // the base origin.
      request.url = *out.redirect;
    }
    // The handle goes back to the pool only on a normal return; if perform_once throws, the
    // handle's deleter frees it.
    release(std::move(h));
    return out;
  }
};

Client::Client(std::string base_url, platform::Secret token, ClientOptions options)
    : impl_(std::make_unique<Impl>(std::move(base_url), std::move(token), options)) {}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

const std::string& Client::base_url() const { return impl_->base_url; }

// Plain concatenation, so path is expected to start with '/' and to carry its own query string,
// already encoded.
std::string Client::url_of(std::string_view path) const { return impl_->base_url + std::string(path); }

// A single GET with no retries and no redirect following. Any libcurl error, including a 2xx cut
// short, throws SourceError; the status and redirect target go back to the caller.
Answer Client::get_once(const std::string& url, std::string_view accept) const {
  EasyHandle h = impl_->acquire();
  Exchange ex = impl_->perform_once(h.get(), Request{"GET", url, std::string(accept), std::nullopt, std::nullopt});
  impl_->release(std::move(h));
  if (ex.code != CURLE_OK) throw SourceError(ex.error);
  return Answer{static_cast<std::uint16_t>(ex.status), std::move(ex.body), std::move(ex.redirect)};
}

// Makes up to three attempts. Transport failures and 5xx answers are retried after 200 ms, then
// 800 ms; any other non-2xx status raises at once.
Body Client::get_with_retry(const std::string& url, std::string_view accept) const {
  std::optional<ClientError> last;
  for (std::size_t attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      // A stop ends the retries before sleeping, and the last recorded error is raised.
      if (impl_->stopped()) break;
      {
        const platform::OutsideWait waiting;
        std::this_thread::sleep_for(kRetryWaits[attempt - 1]);
      }
      platform::log::debug("tallow::client", "retrying GET", {{"url", url}, {"attempt", attempt}});
    }
    Exchange ex = impl_->perform(Request{"GET", url, std::string(accept), std::nullopt, std::nullopt});
    if (ex.status == 0) {
      last = ClientError::transport(url, ex.error);
      if (impl_->stopped()) break;
      continue;
    }
    auto status = static_cast<std::uint16_t>(ex.status);
    if (ex.status >= 200 && ex.status < 300) {
      if (ex.code != CURLE_OK) raise(ClientError::transport(url, ex.error));
      return Body{std::move(ex.body), std::move(ex.content_type)};
    }
    std::string text = ex.code == CURLE_OK ? platform::text::lossy_utf8(ex.body) : std::string();
    if (ex.status >= 500 && ex.status < 600) {
      last = ClientError::status(status, url, std::move(text));
      continue;
    }
    raise(ClientError::status(status, url, std::move(text)));
  }
  // last is always set here: every path that continues or breaks has recorded an error first.
  raise(*last);
}

namespace {
thread_local AnswerBudget* t_budget = nullptr;
}  // namespace

// Budgets nest per thread: the constructor installs this one and the destructor restores the outer
// one, so they must end in reverse order on the thread that made them.
AnswerBudget::AnswerBudget(std::uint64_t bytes) : limit_(bytes), outer_(t_budget) { t_budget = this; }
AnswerBudget::~AnswerBudget() { t_budget = outer_; }

bool AnswerBudget::take(std::uint64_t n) {
  // used_ never exceeds limit_, so the subtraction cannot wrap. Example: limit 1000, used 900,
  // take(200) fails and takes nothing.
  if (n > limit_ - used_) return false;
  used_ += n;
  return true;
}

AnswerBudget* AnswerBudget::current() { return t_budget; }

CallStop::CallStop(std::stop_token token, std::optional<std::chrono::steady_clock::time_point> until)
    : token_(std::move(token)), until_(until), outer_(t_call_stop) {
  t_call_stop = this;
}
CallStop::~CallStop() { t_call_stop = outer_; }

// True when the token asks for a stop or the deadline has passed on the steady clock.
bool CallStop::requested() {
  return t_call_stop != nullptr && (t_call_stop->token_.stop_requested() ||
                                    (t_call_stop->until_ && std::chrono::steady_clock::now() >= *t_call_stop->until_));
}
bool CallStop::overdue() { return requested() && !t_call_stop->token_.stop_requested(); }
bool CallStop::possible() {
  return t_call_stop != nullptr && (t_call_stop->token_.stop_possible() || t_call_stop->until_.has_value());
}

// Also true once the thread's WorkingMemory reports a refusal, so callers can stop between
// requests.
bool call_must_end() {
  const auto* memory = platform::WorkingMemory::current();
  return CallStop::requested() || (memory != nullptr && memory->refusal());
}

void load_http_library() { (void)curl(); }

bool exceeded_body_limit(const ClientError& error) {
  // Matches the text perform_once puts in an over-limit Exchange, which single_shot and
  // get_with_retry pass into transport errors.
  return error.kind() == ClientError::Kind::Transport && error.source().starts_with(kOverLimitPrefix);
}

namespace {

// Parsed into a tree that later walks recurse through, so the answer's depth
// is bounded first, as the record reader bounds it.
Json parse_json(const std::string& url, const std::string& body) {
  if (platform::json::nests_deeper(body, json::max_depth)) raise(ClientError::decode(url, "recursion limit exceeded"));
  // Cheap scans of the text run before the parse: the value count against the memory budget, then
  // object width, then the working-memory charge.
  if (platform::json::holds_more_values(body, json::budget_for(body.size()) / json::tree_value_bytes))
    raise(ClientError::decode(url, "memory limit exceeded"));
  if (platform::json::holds_wider_object(body))
    raise(ClientError::decode(url, fmt::format("more than {} members in one object", platform::json::max_members)));
  // The tree's real cost is not known until built; the most it may cost is.
  if (!platform::WorkingMemory::take_here(json::budget_per_byte * body.size()))
    raise(ClientError::decode(url, "memory limit exceeded"));
  try {
    return Json::parse(body);
  } catch (const Json::exception& e) {
    // A parse error becomes a decode error that carries the parser's message.
    raise(ClientError::decode(url, e.what()));
  }
}

// Each part gets a boundary line, a Content-Disposition with a quoted name and optional filename,
// an optional Content-Type, a blank line and then its raw data. A closing boundary ends the body.
std::string multipart_body(const MultipartForm& form, const std::string& boundary) {
  std::string out;
  for (const FormPart& part : form.parts) {
    out += "--" + boundary + "\r\n";
    out += "Content-Disposition: form-data; name=\"" + form_quote(part.name) + "\"";
    if (!part.file_name.empty()) out += "; filename=\"" + form_quote(part.file_name) + "\"";
    out += "\r\n";
    if (part.content_type) out += "Content-Type: " + *part.content_type + "\r\n";
    out += "\r\n";
    out += part.data;
    out += "\r\n";
  }
  out += "--" + boundary + "--\r\n";
  return out;
}

}  // namespace

std::string Client::get_body(std::string_view path) const {
  return get_with_retry(url_of(path), "application/json").bytes;
}

Json Client::get_json_value(std::string_view path) const {
  return parse_json(url_of(path), get_body(path));
}

std::string Client::post_body(std::string_view path, const Json& body) const {
  return impl_->single_shot(Request{"POST", url_of(path), "application/json", "application/json",
                                     json_text(body)});
}

Json Client::post_json_value(std::string_view path, const Json& body) const {
  return parse_json(url_of(path), post_body(path, body));
}

void Client::post_ignore(std::string_view path, const Json& body) const { post_body(path, body); }

void Client::delete_ignore(std::string_view path) const {
  impl_->single_shot(Request{"DELETE", url_of(path), "application/json", std::nullopt, std::nullopt});
}

std::string Client::post_multipart_body(std::string_view path, const MultipartForm& form) const {
  std::string boundary = random_boundary();
  return impl_->single_shot(Request{"POST", url_of(path), "application/json",
                                     "multipart/form-data; boundary=" + boundary,
                                     multipart_body(form, boundary)});
}

Json Client::post_multipart_json_value(std::string_view path, const MultipartForm& form) const {
  return parse_json(url_of(path), post_multipart_body(path, form));
}

DownloadedFile Client::download(std::string_view link) const {
  // Relative links resolve against the base URL; the download is retried like any GET and accepts
  // any media type.
  std::string url = resolve_youtrack_url(impl_->base_url, link);
  Body body = get_with_retry(url, "*/*");
  return DownloadedFile{std::move(url), std::move(body.bytes), std::move(body.content_type)};
}

std::string resolve_youtrack_url(std::string_view base_url, std::string_view link) {
  // Absolute links are used as they are; the token still goes along only if their origin matches.
  if (link.starts_with("http://") || link.starts_with("https://")) return std::string(link);
  std::string path = link.starts_with('/') ? std::string(link) : "/" + std::string(link);
  auto parsed = Url::parse(base_url);
  if (!parsed) return std::string(base_url) + path;
  std::string origin = parsed->origin();
  std::string prefix = parsed->path();
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  if (prefix.empty() || path == prefix || path.starts_with(prefix + "/")) return origin + path;
  return origin + prefix + path;
}

// Percent-encodes every byte outside A-Z, a-z, 0-9 and '-', '.', '_', '~'. Example: "a b/é"
// becomes a%20b%2F%C3%A9, with one escape per UTF-8 byte.
std::string query_value(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string path_segment(std::string_view id) {
  // Empty, "." and ".." are refused because encoding leaves them unchanged and they would read as
  // dot segments; in anything else, '/' becomes %2F.
  if (id.empty()) raise(ApiError::invalid("identifier cannot be empty"));
  if (id == "." || id == "..") raise(ApiError::invalid(fmt::format("invalid identifier '{}'", id)));
  return query_value(id);
}

namespace api {

namespace {
bool begins_with_lowered(std::string text, std::initializer_list<std::string_view> prefixes) {
  std::string lowered = platform::text::ascii_lower(platform::text::trim_start(text));
  for (auto p : prefixes)
    if (std::string_view(lowered).starts_with(p)) return true;
  return false;
}
}  // namespace

// A declared Content-Type decides on its own; only without one are the first 64 bytes sniffed for
// an HTML start, after leading whitespace.
bool response_is_html(const std::optional<std::string>& content_type, std::string_view body) {
  if (content_type) return begins_with_lowered(*content_type, {"text/html"});
  return begins_with_lowered(platform::text::lossy_utf8(body.substr(0, 64)), {"<!doctype html", "<html"});
}

}  // namespace api
}  // namespace tallow
