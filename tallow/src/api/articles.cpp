#include "tallow/api/articles.hpp"

#include <fmt/format.h>

#include "tallow/api/paging.hpp"
#include "tallow/api/projects.hpp"
#include "tallow/errors.hpp"

namespace tallow::api {

namespace {

// Length of the Unicode White_Space character that starts the text, or 0.
std::size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  for (std::string_view two : {"\xC2\x85", "\xC2\xA0"})
    if (s.starts_with(two)) return 2;
  for (std::string_view three : {"\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"})
    if (s.starts_with(three)) return 3;
  if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80) {
    const auto d = static_cast<unsigned char>(s[2]);
    if (d >= 0x80 && d <= 0x8A) return 3;  // U+2000..U+200A
  }
  return 0;
}

// Nothing but white space (or nothing at all).
bool blank(std::string_view text) {
  while (std::size_t n = white_space_at(text)) text.remove_prefix(n);
  return text.empty();
}

}  // namespace

std::string article_list_query(const std::optional<std::string>& project_short_name,
                               const std::optional<std::string>& query) {
  if (project_short_name) {
    if (query && !blank(*query)) return fmt::format("project: {{{}}} {}", *project_short_name, *query);
    return fmt::format("project: {{{}}}", *project_short_name);
  }
  return query.value_or(std::string());
}

std::vector<model::Article> list_articles(const Client& client, const std::optional<std::string>& project_short_name,
                                          const std::optional<std::string>& query, std::optional<std::uint32_t> top) {
  std::string path = fmt::format("/api/articles?fields={}", article_list_fields);
  const std::string text = article_list_query(project_short_name, query);
  if (!text.empty()) path += "&query=" + percent_encode(text);
  if (top) return client.get_json<std::vector<model::Article>>(fmt::format("{}&$top={}", path, *top));
  return fetch_all_pages<model::Article>(client, path);
}

model::Article get_article(const Client& client, std::string_view article_id) {
  return client.get_json<model::Article>(
      fmt::format("/api/articles/{}?fields={}", percent_encode(article_id), article_full_fields));
}

model::Article create_article(const Client& client, std::string_view project_short_name, std::string_view summary,
                              std::string_view content, const std::optional<std::string>& parent_id) {
  if (blank(project_short_name)) raise(ApiError::invalid("project short name is required"));
  if (blank(summary)) raise(ApiError::invalid("article summary is required"));
  const std::string project_id = resolve_project_id(client, project_short_name);

  Json body = Json::object();
  body["project"] = Json{{"id", project_id}};
  body["summary"] = summary;
  body["content"] = content;
  if (parent_id && !parent_id->empty()) body["parentArticle"] = Json{{"id", *parent_id}};
  return client.post_json<model::Article>(fmt::format("/api/articles?fields={}", article_full_fields), body);
}

model::Article update_article(const Client& client, std::string_view article_id,
                              const std::optional<std::string>& summary, const std::optional<std::string>& content) {
  if (!summary && !content) raise(ApiError::invalid("nothing to update: pass at least one of summary, content"));
  // An empty, "." or ".." id would turn the write onto the article list or
  // another resource.
  const std::string path = fmt::format("/api/articles/{}?fields={}", path_segment(article_id), article_full_fields);

  Json body = Json::object();
  if (summary) body["summary"] = *summary;
  if (content) body["content"] = *content;
  return client.post_json<model::Article>(path, body);
}

void delete_article(const Client& client, std::string_view article_id) {
  client.delete_ignore(fmt::format("/api/articles/{}", path_segment(article_id)));
}

}  // namespace tallow::api
