// The one URL reading behind base URLs, origins and instance names.
#include "tallow/url.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tallow/client.hpp"

namespace VORN_UNITY_ID {

using tallow::Url;
using Kind = Url::HostKind;

// Each case lists the expected parts and origin of one URL text.
TEST(Url, PartsOfUrlsThatParse) {
  struct Case {
    std::string text;
    std::string scheme;
    Kind kind;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;
    std::string origin;
  };
  // Scheme and domain are lowercased, a default port (443 for https, 80 for http) is dropped so
  // port() is empty, user info, query and fragment stay out of path and origin, and a path of
  // "///" is kept as written.
  const Case cases[] = {
      {"https://yt.example.com", "https", Kind::Domain, "yt.example.com", {}, "/", "https://yt.example.com"},
      {"https://yt.example.com///", "https", Kind::Domain, "yt.example.com", {}, "///", "https://yt.example.com"},
      {"HTTP://YT.Example.COM/Tracker", "http", Kind::Domain, "yt.example.com", {}, "/Tracker", "http://yt.example.com"},
      {"https://user:pw@yt.example.com:8443/tracker", "https", Kind::Domain, "yt.example.com", 8443, "/tracker",
       "https://yt.example.com:8443"},
      {"https://yt.example.com:443/youtrack?q=1#top", "https", Kind::Domain, "yt.example.com", {}, "/youtrack",
       "https://yt.example.com"},
      {"http://yt.example.com:80", "http", Kind::Domain, "yt.example.com", {}, "/", "http://yt.example.com"},
      {"https://b\xC3\xBC" "cher.example/", "https", Kind::Domain, "xn--bcher-kva.example", {}, "/",
       "https://xn--bcher-kva.example"},
      {"  https://yt.exa\tmple.com/a\n ", "https", Kind::Domain, "yt.example.com", {}, "/a", "https://yt.example.com"},
      {"https:\\\\yt.example.com\\a\\b", "https", Kind::Domain, "yt.example.com", {}, "/a/b", "https://yt.example.com"},
      {"http://127.0.0.1:8080/", "http", Kind::Ipv4, "127.0.0.1", 8080, "/", "http://127.0.0.1:8080"},
      {"http://0x7f.1/", "http", Kind::Ipv4, "127.0.0.1", {}, "/", "http://127.0.0.1"},
      {"http://[0:0::1]/", "http", Kind::Ipv6, "[::1]", {}, "/", "http://[::1]"},
      {"ftp://files.example.com/x", "ftp", Kind::Domain, "files.example.com", {}, "/x", "ftp://files.example.com"},
      {"file:///etc", "file", Kind::None, "", {}, "/etc", "null"},
      {"mailto:someone@example.com", "mailto", Kind::None, "", {}, "someone@example.com", "null"},
      {"git://Host.example/r", "git", Kind::Opaque, "Host.example", {}, "/r", "null"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url.has_value()) << c.text << ": " << url.error();
    EXPECT_EQ(url->scheme(), c.scheme) << c.text;
    EXPECT_EQ(url->host_kind(), c.kind) << c.text;
    EXPECT_EQ(url->host(), c.host) << c.text;
    // port() is empty when the URL gives no port or gives the scheme's default.
    EXPECT_EQ(url->port(), c.port) << c.text;
    EXPECT_EQ(url->path(), c.path) << c.text;
    EXPECT_EQ(url->origin(), c.origin) << c.text;
  }
}

// Each pair is an input and the exact error text.
TEST(Url, TheParsersMessageForUrlsThatDoNot) {
  // A text with no scheme, or one starting with a digit like "1http", is read as relative; 99999
  // exceeds 65535 and "8o" is not a number; 256 is too large for an IPv4 part.
  const std::pair<std::string, std::string> cases[] = {
      {"", "relative URL without a base"},
      {"   ", "relative URL without a base"},
      {"yt.example.com", "relative URL without a base"},
      {"/api/issues", "relative URL without a base"},
      {"1http://x.example", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://user@:8080/", "empty host"},
      {"https://yt.example.com:99999/", "invalid port number"},
      {"https://yt.example.com:8o/", "invalid port number"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[::g]/", "invalid IPv6 address"},
      {"http://256.1.1.1/", "invalid IPv4 address"},
      {"https://yt example.com/", "invalid domain character"},
      {"https://xn--a.example/", "invalid international domain name"},
  };
  for (const auto& [text, message] : cases) {
    auto url = Url::parse(text);
    ASSERT_FALSE(url.has_value()) << text;
    EXPECT_EQ(url.error(), message) << text;
  }
}

// Each case is base, link and joined result; the base goes through the same parser, so spaces, a
// default port and user info vanish from it.
TEST(Url, DownloadLinksJoinTheBaseReadTheSameWay) {
  // A file base has origin "null" and path "/srv/yt", so the join is that text followed by the
  // link; a base that does not parse is joined as plain text.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {" https://yt.example.com/tracker/ ", "/api/files/1", "https://yt.example.com/tracker/api/files/1"},
      {"https://yt.example.com:443", "api/x", "https://yt.example.com/api/x"},
      {"https://user:pw@yt.example.com/t", "/t/a?x#y", "https://yt.example.com/t/a?x#y"},
      {"ftp://files.example.com", "/f", "ftp://files.example.com/f"},
      {"file:///srv/yt", "/f", "null/srv/yt/f"},
      {"yt.example.com", "/f", "yt.example.com/f"},
  };
  for (const auto& [base, link, want] : cases) EXPECT_EQ(tallow::resolve_youtrack_url(base, link), want) << base;
}

}  // namespace
