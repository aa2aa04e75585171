/*
 * Splits urlencoded text on '&' and decodes each name and value with text::percent_decode. Any
 * result that is not valid UTF-8 is replaced by its lossy form. One duplicate name rejects the
 * whole input.
 */
#include "platform/http/urlencoded.hpp"

#include <unordered_set>

#include "platform/text.hpp"

namespace platform::http {

namespace {

std::string form_decode(std::string_view text) {
  std::string out = text::percent_decode(text, true);
  return text::valid_utf8(out) ? out : text::lossy_utf8(out);
}

}  // namespace

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> decode_urlencoded(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // A set, not a scan of the pairs so far: a 4 MiB body holds a million names.
  std::unordered_set<std::string> names;
  std::size_t pos = 0;
  // Uses <= so the piece after the last '&' is read; "a=1&&b" gives ("a","1") and ("b",""), and
  // empty text gives no pairs.
  while (pos <= text.size()) {
    auto end = text.find('&', pos);
    if (end == std::string_view::npos) end = text.size();
    const auto piece = text.substr(pos, end - pos);
    pos = end + 1;
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    auto name = form_decode(piece.substr(0, eq));
    auto value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
    // Names are compared after decoding, so "a" and "%61" count as the same field.
    if (!names.insert(name).second) return std::unexpected("duplicate field `" + name + "`");
    pairs.emplace_back(std::move(name), std::move(value));
  }
  return pairs;
}

}  // namespace platform::http
