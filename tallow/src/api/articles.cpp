/*
 * Calls the article endpoints for listing, fetching, creating, updating and deleting. Listing
 * folds an optional project into the search text through article_list_query, then either asks for
 * one capped page when top is given or walks every page. Creating resolves the project short name
 * to its id first and posts the project and any parent as objects holding only an id.
 */
#include "tallow/api/articles.hpp"

#include <fmt/format.h>

#include "platform/text.hpp"
#include "tallow/api/paging.hpp"
#include "tallow/api/projects.hpp"
#include "tallow/errors.hpp"

namespace tallow::api {

// With project "ABC" and query "tag: x" this gives "project: {ABC} tag: x" (the doubled braces
// print as single ones); a blank or absent query gives "project: {ABC}". Without a project the
// query is returned as is, or "" when absent, so a whitespace-only query is kept unchanged.
std::string article_list_query(const std::optional<std::string>& project_short_name,
                               const std::optional<std::string>& query) {
  if (project_short_name) {
    if (query && !platform::text::is_blank(*query)) return fmt::format("project: {{{}}} {}", *project_short_name, *query);
    return fmt::format("project: {{{}}}", *project_short_name);
  }
  return query.value_or(std::string());
}

std::vector<model::Article> list_articles(const Client& client, const std::optional<std::string>& project_short_name,
                                          const std::optional<std::string>& query, std::optional<std::uint32_t> top) {
  std::string path = fmt::format("/api/articles?fields={}", article_list_fields);
  const std::string text = article_list_query(project_short_name, query);
  // Only a fully empty text drops the query parameter; anything else is encoded by query_value
  // first.
  if (!text.empty()) path += "&query=" + query_value(text);
  // With top set this is one request carrying $top and no paging, so at most that many articles
  // come back; a top of 0 still sends $top=0.
  if (top) return client.get_json<std::vector<model::Article>>(fmt::format("{}&$top={}", path, *top));
  return fetch_all_pages<model::Article>(client, path);
}

model::Article get_article(const Client& client, std::string_view article_id) {
  return client.get_json<model::Article>(
      fmt::format("/api/articles/{}?fields={}", path_segment(article_id), article_full_fields));
}

model::Article create_article(const Client& client, std::string_view project_short_name, std::string_view summary,
                              std::string_view content, const std::optional<std::string>& parent_id) {
  // Both checks run before resolve_project_id, so blank input makes no request.
  if (platform::text::is_blank(project_short_name)) raise(ApiError::invalid("project short name is required"));
  if (platform::text::is_blank(summary)) raise(ApiError::invalid("article summary is required"));
  const std::string project_id = resolve_project_id(client, project_short_name);

  Json body = Json::object();
  body["project"] = Json{{"id", project_id}};
  body["summary"] = summary;
  body["content"] = content;
  // An empty parent id counts as no parent, leaving parentArticle out of the body.
  if (parent_id && !parent_id->empty()) body["parentArticle"] = Json{{"id", *parent_id}};
  return client.post_json<model::Article>(fmt::format("/api/articles?fields={}", article_full_fields), body);
}

model::Article update_article(const Client& client, std::string_view article_id,
                              const std::optional<std::string>& summary, const std::optional<std::string>& content) {
  // At least one part must be given; each given one is sent even when empty, so passing an empty
  // content posts "content": "".
  if (!summary && !content) raise(ApiError::invalid("nothing to update: pass at least one of summary, content"));
  const std::string path = fmt::format("/api/articles/{}?fields={}", path_segment(article_id), article_full_fields);

  Json body = Json::object();
  if (summary) body["summary"] = *summary;
  if (content) body["content"] = *content;
  return client.post_json<model::Article>(path, body);
}

void delete_article(const Client& client, std::string_view article_id) {
  // Unlike the attachment delete, this call is not wrapped in as_api_error.
  client.delete_ignore(fmt::format("/api/articles/{}", path_segment(article_id)));
}

}  // namespace tallow::api
