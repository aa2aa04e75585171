#include "tallow/api/articles.hpp"
#include "tallow/json/record.hpp"
#include "marrow/tools/bodies.hpp"

namespace marrow::tools::articles {

ToolResult list_articles(const ToolCall& call, ListArticlesArgs args) {
  return json(tallow::json::to_value(tallow::api::list_articles(call.yt(), args.project_short_name, args.query, args.top)));
}

ToolResult get_article(const ToolCall& call, ArticleIdArgs args) {
  // In the path an empty or dot id would read the article list or another
  // resource and report its decoding failure instead of the real fault.
  if (auto refused = refuse_bad_id("id", args.id)) return std::unexpected(std::move(*refused));
  return json(tallow::json::to_value(tallow::api::get_article(call.yt(), args.id)));
}

ToolResult create_article(const ToolCall& call, CreateArticleArgs args) {
  // The parent id travels in the body, not in a path; YouTrack judges it.
  return json(tallow::json::to_value(tallow::api::create_article(call.yt(), args.project_short_name, args.summary,
                                                                 args.content.value_or(std::string()), args.parent_id)));
}

ToolResult update_article(const ToolCall& call, UpdateArticleArgs args) {
  // An empty, "." or ".." id would aim the write at the article list or
  // another resource.
  if (auto refused = refuse_bad_id("id", args.id)) return std::unexpected(std::move(*refused));
  return json(tallow::json::to_value(tallow::api::update_article(call.yt(), args.id, args.summary, args.content)));
}

ToolResult delete_article(const ToolCall& call, DeleteArticleArgs args) {
  if (auto refused = refuse_bad_id("id", args.id)) return std::unexpected(std::move(*refused));
  tallow::api::delete_article(call.yt(), args.id);
  Json result = Json::object();
  result["ok"] = true;
  result["deleted_article_id"] = std::move(args.id);
  return json(result);
}

}  // namespace marrow::tools::articles
