#include "tallow/client.hpp"

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/text.hpp"

namespace tallow {
namespace {

constexpr long kTimeoutMs = 10'000;
constexpr int kMaxRedirects = 10;
constexpr std::array<std::chrono::milliseconds, 2> kRetryWaits{std::chrono::milliseconds(200),
                                                               std::chrono::milliseconds(800)};

struct GlobalInit {
  GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void ensure_global_init() { static GlobalInit once; }

// Scheme, host and port of a URL as curl itself parses it; nullopt when
// curl cannot parse it. Default ports are filled in, so that
// "https://h" and "https://h:443" compare equal.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(std::string_view url, bool default_port) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<Origin> out;
  std::string text(url);
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    bool ok = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK;
    CURLUcode port_rc = curl_url_get(u, CURLUPART_PORT, &port, default_port ? CURLU_DEFAULT_PORT : 0);
    if (ok) {
      out = Origin{platform::text::ascii_lower(scheme), platform::text::ascii_lower(host), port_rc == CURLUE_OK && port ? port : ""};
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

std::optional<std::string> url_path(std::string_view url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> out;
  std::string text(url);
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK) {
    char* path = nullptr;
    if (curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK && path) out = path;
    curl_free(path);
  }
  curl_url_cleanup(u);
  return out;
}

// Visible ASCII and tab only; anything else makes the header count as absent.
std::optional<std::string> clean_content_type(const char* value) {
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  for (unsigned char c : text)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  return text;
}

std::string random_boundary() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}{:016x}", rng(), rng());
}

// Quotes and line breaks in a form parameter escaped as browsers do.
std::string form_quote(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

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
  long status = 0;    // 0 when no response arrived
  std::string body;
  std::optional<std::string> content_type;
  std::optional<std::string> redirect;
};

class HeaderList {
 public:
  void add(const std::string& line) { list_ = curl_slist_append(list_, line.c_str()); }
  curl_slist* get() const { return list_; }
  ~HeaderList() { curl_slist_free_all(list_); }

 private:
  curl_slist* list_ = nullptr;
};

}  // namespace

struct Client::Impl {
  std::string base_url;
  std::string token;
  std::optional<Origin> base_origin;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex pool_mutex;
  std::vector<CURL*> idle;

  Impl(std::string base, std::string tok) : base_url(std::move(base)), token(std::move(tok)) {
    ensure_global_init();
    while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
    base_origin = origin_of(base_url, true);
    share = curl_share_init();
    if (share == nullptr) std::terminate();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  ~Impl() {
    for (CURL* h : idle) curl_easy_cleanup(h);
    curl_share_cleanup(share);
    // The token's copy is wiped before its memory is released.
    volatile char* p = token.data();
    for (std::size_t i = 0; i < token.size(); ++i) p[i] = 0;
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  CURL* acquire() {
    {
      std::lock_guard guard(pool_mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        curl_easy_reset(h);
        return h;
      }
    }
    CURL* h = curl_easy_init();
    if (h == nullptr) std::terminate();
    return h;
  }

  void release(CURL* h) {
    std::lock_guard guard(pool_mutex);
    idle.push_back(h);
  }

  // The token goes only to the origin of the base URL.
  bool same_origin(const std::string& url) const {
    if (!base_origin) return false;
    auto origin = origin_of(url, true);
    return origin && *origin == *base_origin;
  }

  Exchange perform_once(CURL* h, const Request& request) {
    Exchange out;
    char error[CURL_ERROR_SIZE] = {0};
    HeaderList headers;
    headers.add("Accept: " + request.accept);
    bool with_token = same_origin(request.url);
    std::string authorization;
    if (with_token) {
      authorization = "Authorization: Bearer " + token;
      headers.add(authorization);
      volatile char* p = authorization.data();
      for (std::size_t i = 0; i < authorization.size(); ++i) p[i] = 0;
    }
    if (request.content_type) headers.add("Content-Type: " + *request.content_type);
    headers.add("Expect:");

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, share);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTimeoutMs);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out.body);
    if (request.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      // Points into the request, which outlives the transfer.
      static const char kEmpty[] = "";
      const char* data = request.body ? request.body->data() : kEmpty;
      std::size_t size = request.body ? request.body->size() : 0;
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, data);
    } else if (request.method == "DELETE") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    out.code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
    // The header list held the token; curl copied what it sent.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    if (out.code != CURLE_OK) {
      out.error = error[0] != 0 ? std::string(error) : std::string(curl_easy_strerror(out.code));
      while (!out.error.empty() && (out.error.back() == '\n' || out.error.back() == ' '))
        out.error.pop_back();
    }
    if (out.status != 0) {
      curl_header* header = nullptr;
      if (curl_easy_header(h, "Content-Type", 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
        out.content_type = clean_content_type(header->value);
      char* location = nullptr;
      if (out.status >= 300 && out.status < 400 &&
          curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
        out.redirect = location;
    }
    return out;
  }

  // Writes: sent once; any status outside 2xx is reported with the whole body.
  std::string single_shot(Request request) {
    std::string url = request.url;
    Exchange ex = perform(std::move(request));
    if (ex.status == 0) raise(ClientError::transport(url, ex.error));
    if (ex.status >= 200 && ex.status < 300) {
      if (ex.code != CURLE_OK) raise(ClientError::transport(url, ex.error));
      return std::move(ex.body);
    }
    std::string text = ex.code == CURLE_OK ? platform::text::lossy_utf8(ex.body) : std::string();
    raise(ClientError::status(static_cast<std::uint16_t>(ex.status), url, std::move(text)));
  }

  // One exchange, redirects followed (each hop judged anew for the token).
  Exchange perform(Request request) {
    CURL* h = acquire();
    Exchange out;
    for (int hop = 0;; ++hop) {
      out = perform_once(h, request);
      if (out.code != CURLE_OK || !out.redirect || hop == kMaxRedirects) break;
      long s = out.status;
      if (s != 301 && s != 302 && s != 303 && s != 307 && s != 308) break;
      if (s == 303 || ((s == 301 || s == 302) && request.method == "POST")) {
        request.method = "GET";
        request.body.reset();
        request.content_type.reset();
      }
      request.url = *out.redirect;
    }
    release(h);
    return out;
  }
};

Client::Client(std::string base_url, std::string token)
    : impl_(std::make_unique<Impl>(std::move(base_url), std::move(token))) {}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

const std::string& Client::base_url() const { return impl_->base_url; }

std::string Client::url_of(std::string_view path) const { return impl_->base_url + std::string(path); }

Body Client::get_with_retry(const std::string& url, std::string_view accept) const {
  std::optional<ClientError> last;
  for (std::size_t attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      std::this_thread::sleep_for(kRetryWaits[attempt - 1]);
      platform::log::debug("tallow::client", "retrying GET", {{"url", url}, {"attempt", attempt}});
    }
    Exchange ex = impl_->perform(Request{"GET", url, std::string(accept), std::nullopt, std::nullopt});
    if (ex.status == 0) {
      last = ClientError::transport(url, ex.error);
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
  raise(*last);
}

namespace {

Json parse_json(const std::string& url, const std::string& body) {
  try {
    return Json::parse(body);
  } catch (const Json::exception& e) {
    raise(ClientError::decode(url, e.what()));
  }
}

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
                                     body.dump(-1, ' ', false, Json::error_handler_t::replace)});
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
  std::string url = resolve_youtrack_url(impl_->base_url, link);
  Body body = get_with_retry(url, "*/*");
  return DownloadedFile{std::move(url), std::move(body.bytes), std::move(body.content_type)};
}

std::string resolve_youtrack_url(std::string_view base_url, std::string_view link) {
  if (link.starts_with("http://") || link.starts_with("https://")) return std::string(link);
  std::string path = link.starts_with('/') ? std::string(link) : "/" + std::string(link);
  auto origin = origin_of(base_url, false);
  auto base_path = url_path(base_url);
  if (!origin || !base_path) return std::string(base_url) + path;
  std::string serialized = "null";
  if (origin->scheme == "http" || origin->scheme == "https") {
    serialized = origin->scheme + "://" + origin->host;
    bool default_port = origin->port.empty() || (origin->scheme == "http" && origin->port == "80") ||
                        (origin->scheme == "https" && origin->port == "443");
    if (!default_port) serialized += ":" + origin->port;
  }
  std::string prefix = *base_path;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  if (prefix.empty() || path == prefix || path.starts_with(prefix + "/")) return serialized + path;
  return serialized + prefix + path;
}

std::string percent_encode(std::string_view text) {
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
  if (id.empty()) raise(ApiError::invalid("identifier cannot be empty"));
  if (id == "." || id == "..") raise(ApiError::invalid(fmt::format("invalid identifier '{}'", id)));
  return percent_encode(id);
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

bool response_is_html(const std::optional<std::string>& content_type, std::string_view body) {
  if (content_type) return begins_with_lowered(*content_type, {"text/html"});
  return begins_with_lowered(platform::text::lossy_utf8(body.substr(0, 64)), {"<!doctype html", "<html"});
}

}  // namespace api
}  // namespace tallow
