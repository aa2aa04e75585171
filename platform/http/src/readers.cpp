/*
 * Turns a request's query string or form body into Fields, the decoded name/value pairs, which
 * also record their source. The source sets the status of a missing-field rejection: 422 for a
 * form, 400 for a query. read_form checks the media type before it reads the body, and passes a
 * body rejection through unchanged.
 */
#include "platform/http/readers.hpp"

#include <algorithm>

#include "platform/text.hpp"

namespace platform::http {

namespace {

Rejection missing(Fields::Source source, std::string_view name) {
  const auto detail = "missing field `" + std::string(name) + "`";
  return source == Fields::Source::form ? form_rejection(detail) : query_rejection(detail);
}

}  // namespace

Rejection form_rejection(std::string_view detail) {
  return {422, "Failed to deserialize form body: " + std::string(detail)};
}

Rejection query_rejection(std::string_view detail) {
  return {400, "Failed to deserialize query string: " + std::string(detail)};
}

// Exact, case-sensitive match; decode_urlencoded has already rejected duplicate names, so at most
// one field can match.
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

// Only the part before the first ';' is compared, trimmed and ignoring case:
// "Application/X-WWW-Form-Urlencoded ; charset=utf-8" matches.
bool has_media_type(const Request& request, std::string_view type) {
  const auto header = request.headers.get("Content-Type");
  if (!header) return false;
  auto media = header->substr(0, header->find(';'));
  return text::equal_ascii_nocase(text::trim(media), type);
}

// A wrong or absent Content-Type is refused with 415 before any of the body is read.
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

// An empty query yields empty Fields, since decode_urlencoded skips empty pieces.
std::expected<Fields, Rejection> read_query(const Request& request) {
  auto pairs = decode_urlencoded(request.query);
  if (!pairs) return std::unexpected(query_rejection(pairs.error()));
  return Fields(Fields::Source::query, std::move(*pairs));
}

}  // namespace platform::http
