/*
 * Decides whether an HTTP request's Host and Origin name a served address, and whether an Accept
 * header covers a media type. check_host_and_origin takes the Host header, or failing that the
 * authority of an absolute-form target. It checks the bytes with readable, splits the value with
 * parse_authority and compares it with each allowed host entry, which is parsed again on every
 * call. Then, only when an Origin is sent and origins are configured, it compares that URL's
 * origin with each allowed entry's origin. A refusal comes back as a ready 400 or 403 response,
 * and nullopt lets the request go on.
 */
#include "http_checks.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "platform/url.hpp"

namespace platform::mcp::detail {

namespace {

// A Host value split into its parts. An absent port is kept apart from an explicit one, and
// host_allowed relies on that difference.
struct Authority {
  std::string host;  // lower case, without brackets
  std::optional<std::uint16_t> port;
};

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps bytes above 0x7f from reaching tolower as negative values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Header values are visible ASCII, spaces and tabs.
bool readable(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // Tab, or 0x20 through 0x7e. DEL and the other control bytes fail, so "a\nb" is refused.
    return u == '\t' || (u >= 0x20 && u < 0x7f);
  });
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // With at most five digits the value cannot wrap before the range check. Empty text, as in
  // "host:", fails.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Five digits can still exceed the range: "70000" gives nullopt, while "0" is accepted.
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// "host", "host:port", "[v6]", "[v6]:port", or a bare IPv6 address.
std::optional<Authority> parse_authority(std::string_view text) {
  Authority out;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    // A missing ']' or an empty pair "[]" is refused. The bracketed branch returns before the
    // character check below.
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    out.host = lower(text.substr(1, close - 1));
    auto rest = text.substr(close + 1);
    if (!rest.empty()) {
      // Only ":port" may follow the ']', so "[::1]x" and "[::1]:" both fail.
      if (rest.front() != ':' || !(out.port = parse_port(rest.substr(1)))) return std::nullopt;
    }
    return out;
  }
  const auto colon = text.find(':');
  // Two or more colons mean an unbracketed IPv6 address. The whole text becomes the host and no
  // port is read, so "::1" gives host "::1" with no port.
  if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
    out.host = lower(text);  // an IPv6 address written without brackets
  } else if (colon != std::string_view::npos) {
    out.host = lower(text.substr(0, colon));
    if (!(out.port = parse_port(text.substr(colon + 1)))) return std::nullopt;
  } else {
    out.host = lower(text);
  }
  // Whitespace, or a character that marks userinfo, a path, a query or a fragment, makes the value
  // invalid.
  if (out.host.empty() || std::any_of(out.host.begin(), out.host.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '/' || c == '@' || c == '?' || c == '#';
      }))
    return std::nullopt;
  return out;
}

// The authority of an absolute-form target ("http://host:port/path").
std::optional<std::string_view> target_authority(std::string_view target) {
  const auto scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos || target.starts_with('/')) return std::nullopt;
  auto rest = target.substr(scheme_end + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

bool host_allowed(const Authority& host, const std::vector<std::string>& allowed) {
  return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& entry) {
    auto want = parse_authority(entry);
    // An entry that does not parse matches nothing. An entry without a port matches any port or
    // none: "localhost" matches "localhost:3000", but "localhost:3000" does not match plain
    // "localhost".
    return want && want->host == host.host && (!want->port || want->port == host.port);
  });
}

std::optional<std::string> origin_of(std::string_view text) {
  auto url = platform::Url::parse(text);
  // Text that Url::parse rejects, or that has no host, gives nullopt.
  if (!url || url->host().empty()) return std::nullopt;
  return url->origin();
}

}  // namespace

std::optional<http::Response> check_host_and_origin(const http::Request& request,
                                                    const std::vector<std::string>& allowed_hosts,
                                                    const std::vector<std::string>& allowed_origins) {
  auto host_text = request.headers.get("Host");
  // Without a Host header, an absolute-form target supplies the authority.
  if (!host_text) host_text = target_authority(request.target);
  if (!host_text) return http::Response::text(400, "Bad Request: missing Host header");
  if (!readable(*host_text)) return http::Response::text(400, "Bad Request: Invalid Host header encoding");
  auto host = parse_authority(*host_text);
  if (!host) return http::Response::text(400, "Bad Request: Invalid Host header");
  // The value parsed but names no allowed host. With an empty allow list, every request ends here.
  if (!host_allowed(*host, allowed_hosts)) return http::Response::text(403, "Forbidden: Host header is not allowed");

  auto origin_text = request.headers.get("Origin");
  // A request without Origin, or a server with no origin list, is held only to the Host check.
  if (!origin_text || allowed_origins.empty()) return std::nullopt;
  if (!readable(*origin_text)) return http::Response::text(400, "Bad Request: Invalid Origin header encoding");
  auto origin = origin_of(*origin_text);
  if (!origin) return http::Response::text(400, "Bad Request: Invalid Origin header");
  const bool allowed = std::any_of(allowed_origins.begin(), allowed_origins.end(),
                                   [&](const std::string& entry) { return origin_of(entry) == origin; });
  if (!allowed) return http::Response::text(403, "Forbidden: Origin header is not allowed");
  return std::nullopt;
}

bool accepts(std::optional<std::string_view> accept, std::string_view type) {
  if (!accept) return false;
  const auto slash = type.find('/');
  const std::string family = std::string(type.substr(0, slash)) + "/*";
  std::string_view rest = *accept;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    // After the last item rest becomes empty and the loop ends. Empty items between commas match
    // nothing.
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    item = item.substr(0, item.find(';'));
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    const std::string range = lower(item);
    // Only the header item is lowercased; type is compared exactly as passed.
    if (range == type || range == family || range == "*/*") return true;
  }
  return false;
}

}  // namespace platform::mcp::detail
