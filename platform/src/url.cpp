// The WHATWG reading of a URL, as far as base URLs need it: scheme,
// authority (user info dropped), host kinds with IDNA and IPv4 forms, port
// and path. Query and fragment are not kept.
#include "platform/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "platform/text.hpp"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

namespace platform {
namespace {

// Every parse failure goes through this exception; Url::parse catches it and returns the message
// as the unexpected value.
[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }


// Maps a domain that may be non-ASCII to ASCII with ICU's UTS #46 conversion, non-transitional,
// with the bidi and ContextJ checks on.
std::string domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (U_FAILURE(status)) fail("IDNA unavailable");
  // Allows four bytes per input byte plus 256. The returned length then cuts the result to size.
  std::vector<char> out(domain.size() * 4 + 256);
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
  // The ICU object is closed before any check can throw, so it is released on every path.
  uidna_close(idna);
  // Hyphen placement and DNS lengths are not checked by browsers.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // Only errors outside the ignored set reject the name, so a label such as "-a" still passes.
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) fail("invalid international domain name");
  std::string ascii(out.data(), static_cast<std::size_t>(len));
  if (ascii.empty()) fail("empty host");
  for (char c : ascii) {
    // These bytes are refused even after mapping, since they would end or split a host when the
    // URL is written back.
    if (std::string_view(" #%/:<>?@[\\]^|").find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20 ||
        c == 0x7F)
      fail("invalid domain character");
  }
  return ascii;
}

// Reads one dotted part in the radix its prefix gives: "0x" or "0X" means hex, a leading 0 with
// more digits means octal, and anything else is decimal. So "0x1F" is 31, "010" is 8, and "0"
// alone is zero.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    // A character that is not a hex digit maps to 99, which is at or above every base, so it is
    // rejected.
    int d = digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 99;
    if (d >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // The value stops growing at the cap, just under 2^40, so a long run of digits cannot
    // overflow.
    if (value > 0xFFFFFFFFull * 256) return std::nullopt;
  }
  return value;
}

// Decides whether a host must be read as IPv4. Its last label, after dropping one trailing empty
// label, must be all digits or a valid 0x-prefixed number. "a.1" and "a.0x10" qualify; "a.b" and
// "1.a" do not.
bool ends_in_number(const std::string& host) {
  std::vector<std::string_view> parts;
  std::string_view rest = host;
  for (std::size_t dot; (dot = rest.find('.')) != std::string_view::npos; rest.remove_prefix(dot + 1))
    parts.push_back(rest.substr(0, dot));
  parts.push_back(rest);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), digit)) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && (last[1] == 'x' || last[1] == 'X');
}

std::string parse_ipv4(const std::string& host) {
  std::vector<std::string_view> parts;
  std::string_view rest = host;
  for (std::size_t dot; (dot = rest.find('.')) != std::string_view::npos; rest.remove_prefix(dot + 1))
    parts.push_back(rest.substr(0, dot));
  parts.push_back(rest);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    // An empty part, as in "1..2", is invalid.
    auto n = p.empty() ? std::nullopt : ipv4_number(p);
    if (!n) fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) fail("invalid IPv4 address");
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) fail("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  // Part i lands in byte 3 - i counted from the low end, so leading parts fill from the top.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255, (address >> 8) & 255, address & 255);
}

// Validates and canonicalizes through inet_pton and inet_ntop, so "0:0::1" comes back as "[::1]".
std::string parse_ipv6(const std::string& inside) {
  unsigned char bytes[16];
  if (inet_pton(AF_INET6, inside.c_str(), bytes) != 1) fail("invalid IPv6 address");
  char text[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, bytes, text, sizeof text) == nullptr) fail("invalid IPv6 address");
  return fmt::format("[{}]", text);
}


// Controls, space, non-ASCII and the bytes of `set` as %XX.
std::string escape(std::string_view text, std::string_view set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    // A space, 0x20, becomes "%20", and every byte from 0x7F up is escaped.
    if (c <= 0x20 || c >= 0x7F || set.find(static_cast<char>(c)) != std::string_view::npos)
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    else
      out += static_cast<char>(c);
  }
  return out;
}

// A special URL's path as the standard writes it: "." and ".." segments
// (also as %2e) resolved, and the path set escaped.
std::string standard_path(const std::string& path) {
  // Lower-cases a copy so that "%2E" matches as "%2e" without changing the segment written out.
  auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  std::vector<std::string> segments;
  // The leading slash is skipped. The loop runs once past the last slash, so "/a/" yields "a" and
  // an empty final segment, and the trailing slash survives.
  std::size_t start = path.starts_with('/') ? 1 : 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(start, end - start);
    const std::string l = lower(segment);
    const bool last = end == path.size();
    if (l == "." || l == "%2e") {
      // A dot segment at the end still leaves an empty segment, so "/a/." writes as "/a/".
      if (last) segments.emplace_back();
    } else if (l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e") {
      // ".." removes the previous segment but never climbs above the root: "/a/b/../c" becomes
      // "/a/c", and "/.." becomes "/".
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else {
      segments.push_back(escape(segment, "\"#<>?`{}"));
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  return out.empty() ? "/" : out;
}

// The schemes with a default port are exactly the special ones. parse, serialize and origin all
// test for a special scheme through this.
std::optional<std::uint16_t> default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace

std::expected<Url, std::string> Url::parse(std::string_view input) {
  try {
    // Leading and trailing C0 controls and spaces are dropped, tabs and newlines removed.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    std::string url;
    // Tabs and newlines are removed from anywhere in the input, not only from the ends.
    for (char c : input)
      if (c != '\t' && c != '\n' && c != '\r') url += c;

    std::size_t colon = url.find(':');
    // Without a letter, scheme characters and a colon, the input counts as relative and is
    // refused, so "//host" and "1a:x" both fail.
    if (url.empty() || !alpha(url[0]) || colon == std::string::npos) fail("relative URL without a base");
    for (std::size_t i = 1; i < colon; ++i)
      if (!alpha(url[i]) && !digit(url[i]) && url[i] != '+' && url[i] != '-' && url[i] != '.')
        fail("relative URL without a base");
    Url out;
    out.scheme_ = url.substr(0, colon);
    for (char& c : out.scheme_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view rest = std::string_view(url).substr(colon + 1);
    const std::string& scheme = out.scheme_;
    bool special = default_port(scheme).has_value();
    bool file = scheme == "file";
    // The fragment is cut first and the query from what remains, so a '?' after '#' belongs to the
    // fragment.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
      out.fragment_ = escape(rest.substr(hash + 1), "\"<>`");
      rest = rest.substr(0, hash);
    }
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
      // Special schemes also escape the single quote in the query.
      out.query_ = escape(rest.substr(q + 1), special ? "\"#<>'" : "\"#<>");
      rest = rest.substr(0, q);
    }
    // Backslashes count as slashes in special and file URLs, and their empty path becomes "/".
    auto path_of = [&](std::string_view after) {
      std::string path(after.substr(0, after.find_first_of("?#")));
      if (special || file) std::replace(path.begin(), path.end(), '\\', '/');
      if (path.empty() && (special || file)) path = "/";
      return path;
    };

    std::string_view authority;
    if (special) {
      out.authority_ = true;
      while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
      authority = rest.substr(0, rest.find_first_of("/\\?#"));
    } else if (rest.starts_with("//")) {
      out.authority_ = true;
      rest.remove_prefix(2);
      // Only file URLs end the authority at a backslash as well.
      authority = rest.substr(0, rest.find_first_of(file ? "/\\?#" : "/?#"));
    } else {
      // Without "//", a non-special URL has no authority, and everything left is its path, as in
      // "mailto:a@b".
      out.path_ = path_of(rest);
      return out;
    }
    out.path_ = path_of(rest.substr(authority.size()));
    // The last '@' ends the user info, so in "a@b@host" the host is "host".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      out.userinfo_ = std::string(authority.substr(0, at + 1));
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    if (host.starts_with('[')) {
      auto close = host.find(']');
      if (close == std::string_view::npos) fail("invalid IPv6 address");
      port = host.substr(close + 1);
      host = host.substr(0, close + 1);
      // Anything after ']' other than a port, as in "[::1]x", fails.
      if (!port.empty() && port.front() != ':') fail("invalid port");
    } else if (auto c = host.find(':'); c != std::string_view::npos) {
      port = host.substr(c);
      host = host.substr(0, c);
    }
    // A lone ':' with no digits is accepted and leaves the port unset.
    if (port.size() > 1) {
      std::uint32_t value = 0;
      for (char c : port.substr(1)) {
        if (!digit(c)) fail("invalid port number");
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // The check runs after each digit, so the value never grows past 32 bits and "65536"
        // fails.
        if (value > 65535) fail("invalid port number");
      }
      if (value != default_port(scheme)) out.port_ = static_cast<std::uint16_t>(value);
    }
    // An empty host fails only for special schemes; file and other schemes return with no host.
    if (host.empty()) {
      if (special) fail("empty host");
      return out;
    }
    if (host.starts_with('[')) {
      out.host_kind_ = HostKind::Ipv6;
      out.host_ = parse_ipv6(std::string(host.substr(1, host.size() - 2)));
    } else if (!special && !file) {
      out.host_kind_ = HostKind::Opaque;
      // An opaque host refuses the forbidden code points and escapes controls
      // and non-ASCII bytes, so that it writes back as it reads.
      for (const unsigned char c : host)
        if (c == 0 || c == ' ' || std::string_view("#/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos)
          fail("invalid host");
      for (const unsigned char c : host) {
        // Escaped bytes become %XX, for example byte 0xC3 becomes "%C3".
        if (c < 0x20 || c >= 0x7F) out.host_ += fmt::format("%{:02X}", c);
        else out.host_ += static_cast<char>(c);
      }
    } else {
      // Special and file hosts are percent-decoded before IDNA mapping, so "%41.com" becomes
      // "a.com".
      std::string ascii = domain_to_ascii(text::percent_decode(host));
      // A host ending in a number must parse as IPv4, or the whole URL fails.
      if (ends_in_number(ascii)) {
        out.host_kind_ = HostKind::Ipv4;
        out.host_ = parse_ipv4(ascii);
      } else if (!(file && ascii == "localhost")) {
        out.host_kind_ = HostKind::Domain;
        out.host_ = std::move(ascii);
      }
    }
    return out;
  } catch (const std::runtime_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string Url::serialize() const {
  std::string out = scheme_ + ":";
  if (authority_) {
    out += "//" + userinfo_ + host_;
    if (port_) out += ":" + std::to_string(*port_);
  }
  // Special schemes get their path normalized by standard_path on output; other paths are only
  // escaped.
  out += default_port(scheme_) ? standard_path(path_) : escape(path_, "\"<>`");
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::origin() const {
  // Only special schemes with a host have a tuple origin. Everything else, file URLs included,
  // gives "null".
  if (!default_port(scheme_) || host_kind_ == HostKind::None) return "null";
  std::string out = scheme_ + "://" + host_;
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

}  // namespace platform
