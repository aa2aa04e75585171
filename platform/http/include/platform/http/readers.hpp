// Body and query readers with the framework's standard refusals:
//   form:  415 "Form requests must have `Content-Type: application/x-www-form-urlencoded`",
//          422 "Failed to deserialize form body: ..."
//   query: 400 "Failed to deserialize query string: ..."
//   any body over the request's limit: 413.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/message.hpp"
#include "platform/http/urlencoded.hpp"

namespace platform::http {

// Decoded name=value pairs of a form body or a query string, in order, each
// name at most once.
class Fields {
 public:
  enum class Source { form, query };
  using Pair = std::pair<std::string, std::string>;

  Fields(Source source, std::vector<Pair> pairs) : source_(source), pairs_(std::move(pairs)) {}

  const std::string* find(std::string_view name) const;
  // The value, or the reader's refusal "missing field `name`".
  std::expected<std::string, Rejection> required(std::string_view name) const;
  std::optional<std::string> optional(std::string_view name) const;
  const std::vector<Pair>& pairs() const { return pairs_; }

 private:
  Source source_;
  std::vector<Pair> pairs_;
};


// The refusal texts, for handlers that decode further themselves.
Rejection form_rejection(std::string_view detail);   // 422
Rejection query_rejection(std::string_view detail);  // 400

// The body as a form; checks the content type first, then the limit.
Task<std::expected<Fields, Rejection>> read_form(Request& request);
// The query string (an absent one is empty).
std::expected<Fields, Rejection> read_query(const Request& request);

// Whether the Content-Type names this media type (parameters ignored).
bool has_media_type(const Request& request, std::string_view type);

}  // namespace platform::http
