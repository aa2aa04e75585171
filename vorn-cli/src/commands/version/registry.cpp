/*
 * Fetches registry URLs with a client that has no base URL and an empty secret, and follows
 * redirects itself one hop at a time so that allowed() judges every hop before it is requested.
 * get() loops over hops, fail() turns a transport error into a nested chain headed by the original
 * URL, and require_success() turns a status of 400 or more into an error. Every other status comes
 * back to the caller unchanged. Each get has its own total time, a 15 s connect time and a 256 MiB
 * body cap.
 */
#include "commands/version/registry.hpp"

#include <chrono>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "tallow/client.hpp"
#include "tallow/errors.hpp"
#include "tallow/url.hpp"

namespace vorn::commands::version::registry {

namespace {

// Ten redirects are followed; an eleventh redirect answer fails the GET instead of being followed.
constexpr int kMaxRedirects = 10;

tallow::ClientOptions options(std::chrono::milliseconds total) {
  return tallow::ClientOptions{.timeout = total,
                               .connect_timeout = std::chrono::seconds(15),
                               .max_body_bytes = 256ull * 1024 * 1024};
}

// The cause is thrown innermost, under "error sending request" and then "GET url", always with the
// URL the caller asked for rather than the current hop; the final throw keeps the [[noreturn]]
// promise on every path.
[[noreturn]] void fail(const std::string& url, const std::string& cause) {
  platform::with_context(fmt::format("GET {}", url), [&] {
    platform::with_context(fmt::format("error sending request for url ({})", url),
                           [&] { throw std::runtime_error(cause); });
  });
  throw std::logic_error("unreachable");
}

}  // namespace

bool allowed(const std::string& url) {
  auto parsed = tallow::Url::parse(url);
  if (!parsed) return false;
  if (parsed->scheme() == "https") return parsed->host_kind() != tallow::Url::HostKind::None;
  if (parsed->scheme() != "http") return false;
  const std::string& host = parsed->host();
  switch (parsed->host_kind()) {
    case tallow::Url::HostKind::Ipv4: return host.starts_with("127.");
    case tallow::Url::HostKind::Ipv6: return host == "[::1]";
    case tallow::Url::HostKind::Domain: return host == "localhost";
    default: return false;
  }
}

void require_allowed(const std::string& url) {
  if (!allowed(url))
    throw std::runtime_error(
        fmt::format("refusing to fetch {}: only https, or http to a loopback host, is allowed", url));
}

Response get(const std::string& url, std::chrono::milliseconds total) {
  // No base URL: the client's token goes nowhere.
  tallow::Client client("", platform::Secret(std::string()), options(total));
  std::string hop = url;
  for (int redirects = 0;; ++redirects) {
    // Each hop is checked before it is requested, so a redirect from https to a non-loopback http
    // URL is refused under the "GET url" context.
    platform::with_context(fmt::format("GET {}", url), [&] { require_allowed(hop); });
    tallow::Answer answer;
    try {
      answer = client.get_once(hop, "*/*");
    } catch (const tallow::SourceError& e) {
      fail(url, e.what());
    }
    // Only these five codes are followed; a 300 or 304 is returned as an ordinary response.
    const bool redirect = answer.status == 301 || answer.status == 302 || answer.status == 303 ||
                          answer.status == 307 || answer.status == 308;
    // A redirect status without a Location header is returned as is, with the URL of the hop that
    // produced it.
    if (!redirect || !answer.location) return Response{answer.status, hop, std::move(answer.body)};
    if (redirects == kMaxRedirects) fail(url, fmt::format("too many redirects (more than {})", kMaxRedirects));
    hop = *answer.location;
  }
}

// Anything below 400 passes, including a 3xx that get returned for lack of a Location. From 400 to
// 499 the error is labelled "client" and from 500 up "server", so a 503 reads "HTTP status server
// error (...)".
void require_success(const Response& response) {
  if (response.status < 400) return;
  throw std::runtime_error(fmt::format("HTTP status {} error ({}) for url ({})",
                                       response.status < 500 ? "client" : "server",
                                       tallow::status_text(response.status), response.url));
}

}  // namespace vorn::commands::version::registry
