/*
 * Tests that platform::Url normalizes URLs when it parses and writes them back, and that
 * gantry::web::append_query and urlencode build error-redirect query strings. The first test runs
 * a table of inputs through Url::parse and serialize; a std::nullopt expectation means the parse
 * must fail. The second test feeds a base URL and query pairs to append_query. When the base
 * parses, pairs are form-encoded into its query. When it does not parse, they are appended to the
 * raw text.
 */
#include "gantry/web/web_url.hpp"
#include "platform/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace VORN_UNITY_ID {

using gantry::web::append_query;

TEST(WebUrl, WrittenBackInTheStandardForm) {
  using platform::Url;
  const struct {
    const char* in;
    // std::nullopt when Url::parse must refuse the input.
    std::optional<std::string> out;
  } cases[] = {
      {"HTTP://Example.COM:80", "http://example.com/"},
      {"https://example.com:443/a/b?x=1#f", "https://example.com/a/b?x=1#f"},
      {"https://example.com:8443", "https://example.com:8443/"},
      {"http://127.0.0.1:9000/cb", "http://127.0.0.1:9000/cb"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://localhost/a/./b/../c", "http://localhost/a/c"},
      {"http:\\\\localhost\\cb", "http://localhost/cb"},
      {"http://localhost/a b?c d", "http://localhost/a%20b?c%20d"},
      {"cursor://anysphere.cursor-retrieval/oauth/Callback", "cursor://anysphere.cursor-retrieval/oauth/Callback"},
      {"foo://Ex\xc3\xa9.com/p", "foo://Ex%C3%A9.com/p"},  // an opaque host keeps its case
      {"foo://a^b/p", std::nullopt},
      {"HTTP://EXAMPLE.com:99999/", std::nullopt},
      {"http://256.0.0.1/", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"http://exa mple.com/", std::nullopt},
      {"http:///", std::nullopt},
      {"not a url", std::nullopt},
      {"/relative/path", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.in);
    // Comparing optionals lets a refused parse match a std::nullopt row; streaming c.in names the
    // failing row.
    EXPECT_EQ(url ? std::optional(url->serialize()) : std::nullopt, c.out) << c.in;
  }
}

// The same value "a b" becomes "a+b" in a parsed URL's query but "a%20b" when appended to
// unparseable text. That text gets '&' instead of '?' once it already contains '?'.
TEST(WebUrl, AppendQueryAsTheErrorRedirectsUseIt) {
  const struct {
    const char* url;
    // A pair whose key is std::nullopt is skipped entirely, as the second row shows.
    std::vector<gantry::web::QueryPair> pairs;
    const char* out;
  } cases[] = {
      {"http://127.0.0.1:3000/cb", {{"error", "access_denied"}, {"state", "a b"}},
       "http://127.0.0.1:3000/cb?error=access_denied&state=a+b"},
      {"http://127.0.0.1:3000/cb", {{"error", "access_denied"}, {std::nullopt, "unused"}},
       "http://127.0.0.1:3000/cb?error=access_denied"},
      {"https://app.example/cb?x=1", {{"code", "c/d"}}, "https://app.example/cb?x=1&code=c%2Fd"},
      {"https://app.example/cb#frag", {{"code", "é"}}, "https://app.example/cb?code=%C3%A9#frag"},
      {"HTTPS://APP.Example:443", {{"code", "1"}}, "https://app.example/?code=1"},
      {"https://app.example/cb", {}, "https://app.example/cb"},
      {"not a url", {{"error", "a b"}}, "not a url?error=a%20b"},
      {"not?a url", {{"error", "x"}, {"state", "y~"}}, "not?a url&error=x&state=y~"},
  };
  for (const auto& c : cases) EXPECT_EQ(append_query(c.url, c.pairs), c.out) << c.url;
  // urlencode encodes the space and '/' but leaves '~' as it is.
  EXPECT_EQ(gantry::web::urlencode("a b/c~"), "a%20b%2Fc~");
  // Non-ASCII text is encoded byte by byte in UTF-8, so "é" yields two escapes.
  EXPECT_EQ(gantry::web::urlencode("é"), "%C3%A9");
}

}  // namespace
