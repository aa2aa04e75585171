#include "platform/http/readers.hpp"

#include <algorithm>

#include "platform/text.hpp"

namespace platform::http {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return text::valid_utf8(out) ? out : text::lossy_utf8(out);
}

Rejection missing(Fields::Source source, std::string_view name) {
  const auto detail = "missing field `" + std::string(name) + "`";
  return source == Fields::Source::form ? form_rejection(detail) : query_rejection(detail);
}

}  // namespace

std::expected<std::vector<Fields::Pair>, std::string> decode_urlencoded(std::string_view text) {
  std::vector<Fields::Pair> pairs;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto end = text.find('&', pos);
    if (end == std::string_view::npos) end = text.size();
    const auto piece = text.substr(pos, end - pos);
    pos = end + 1;
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    auto name = percent_decode(piece.substr(0, eq));
    auto value = eq == std::string_view::npos ? std::string() : percent_decode(piece.substr(eq + 1));
    if (std::ranges::any_of(pairs, [&](const Fields::Pair& p) { return p.first == name; }))
      return std::unexpected("duplicate field `" + name + "`");
    pairs.emplace_back(std::move(name), std::move(value));
  }
  return pairs;
}

Rejection form_rejection(std::string_view detail) {
  return {422, "Failed to deserialize form body: " + std::string(detail)};
}

Rejection query_rejection(std::string_view detail) {
  return {400, "Failed to deserialize query string: " + std::string(detail)};
}

const std::string* Fields::find(std::string_view name) const {
  for (const auto& [n, v] : pairs_)
    if (n == name) return &v;
  return nullptr;
}

std::expected<std::string, Rejection> Fields::required(std::string_view name) const {
  if (const auto* value = find(name)) return *value;
  return std::unexpected(missing(source_, name));
}

std::optional<std::string> Fields::optional(std::string_view name) const {
  if (const auto* value = find(name)) return *value;
  return std::nullopt;
}

bool has_media_type(const Request& request, std::string_view type) {
  const auto header = request.headers.get("Content-Type");
  if (!header) return false;
  auto media = header->substr(0, header->find(';'));
  return text::equal_ascii_nocase(text::trim(media), type);
}

Task<std::expected<Fields, Rejection>> read_form(Request& request) {
  if (!has_media_type(request, "application/x-www-form-urlencoded"))
    co_return std::unexpected(
        Rejection{415, "Form requests must have `Content-Type: application/x-www-form-urlencoded`"});
  auto body = co_await request.read_body();
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto pairs = decode_urlencoded(*body);
  if (!pairs) co_return std::unexpected(form_rejection(pairs.error()));
  co_return Fields(Fields::Source::form, std::move(*pairs));
}

std::expected<Fields, Rejection> read_query(const Request& request) {
  auto pairs = decode_urlencoded(request.query);
  if (!pairs) return std::unexpected(query_rejection(pairs.error()));
  return Fields(Fields::Source::query, std::move(*pairs));
}

}  // namespace platform::http
