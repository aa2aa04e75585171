/*
 * Percent-encodes text for URLs in two styles and appends encoded key/value pairs to a URL's
 * query. append_query first tries platform::Url::parse; on success it extends the parsed query
 * with form encoding and re-serializes it, and otherwise it concatenates the pairs onto the raw
 * text using urlencode.
 */
#include "gantry/web/web_url.hpp"

#include <cctype>
#include <string>

#include "platform/url.hpp"

namespace gantry::web {

namespace {

void escape_byte(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Emits %XY with uppercase hex: byte 0x2F gives "%2F", since 0x2F >> 4 is 2 and 0x2F & 15 is 15.
  out += {'%', kHex[c >> 4], kHex[c & 15]};
}

}  // namespace

std::string urlencode(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
    else escape_byte(out, c);
  }
  return out;
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    // Unlike urlencode, '*' passes through, '~' becomes %7E and a space becomes '+'.
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else escape_byte(out, c);
  }
  return out;
}

std::string append_query(std::string_view text, const std::vector<QueryPair>& pairs) {
  if (auto url = platform::Url::parse(text)) {
    std::optional<std::string> query = url->query();
    for (const auto& [key, value] : pairs) {
      if (!key) continue;
      // An empty query is created only when a keyed pair arrives, so keyless pairs leave a
      // query-less URL as it was.
      if (!query) query.emplace();
      if (!query->empty()) *query += '&';
      *query += form_urlencode(*key) + "=" + form_urlencode(value);
    }
    url->set_query(std::move(query));
    return url->serialize();
  }
  std::string out(text);
  bool first = true;
  for (const auto& [key, value] : pairs) {
    if (!key) continue;
    // The first keyed pair joins with '?' unless the text already holds one, e.g. "a?x=1" plus b=c
    // gives "a?x=1&b=c".
    out += first ? (out.find('?') == std::string::npos ? "?" : "&") : "&";
    first = false;
    out += urlencode(*key) + "=" + urlencode(value);
  }
  return out;
}

}  // namespace gantry::web
