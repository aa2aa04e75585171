// The knowledge-base tools: articles listed, read, created, updated and
// deleted.
#include <cstdint>
#include <optional>
#include <string>

#include "catalogue.hpp"
#include "common_args.hpp"
#include "tallow/api/articles.hpp"
#include "tallow/json/record.hpp"

namespace marrow::tools::articles {
namespace {

// Every field is optional, so empty arguments list articles with no project, query or limit.
struct ListArticlesArgs {
  std::optional<std::string> project_short_name;
  std::optional<std::string> query;
  std::optional<std::uint32_t> top;
  std::optional<bool> dry_run;
};

// Same fields as DeleteArticleArgs, but a separate record, so the read-only get can hide dry_run
// while delete shows it.
struct ArticleIdArgs {
  std::string id;
  std::optional<bool> dry_run;
};

struct DeleteArticleArgs {
  std::string id;
  std::optional<bool> dry_run;
};

// Only project_short_name and summary are required; the summary's text never reaches the log, and
// content appears only as a presence flag.
struct CreateArticleArgs {
  std::string project_short_name;
  std::string summary;
  std::optional<std::string> content;
  std::optional<std::string> parent_id;
  std::optional<bool> dry_run;
};

// A summary or content left absent reaches update_article as nullopt.
struct UpdateArticleArgs {
  std::string id;
  std::optional<std::string> summary;
  std::optional<std::string> content;
  std::optional<bool> dry_run;
};

}  // namespace
}  // namespace marrow::tools::articles

// For example, {project_short_name: "PROJ", top: 10} gives the summary pieces project=PROJ and
// top=10, with the absent query left out.
MARROW_ARGS(articles, ListArticlesArgs,
            ARG(project_short_name, "Optional project short name to filter by (e.g. `PROJ`).").as("project"),
            ARG(query, "Optional YouTrack search query to filter articles."),
            ARG(top, "Maximum number of articles to return."), DRY_HIDDEN);
// In a path an empty or dot id would read the article list or another
// resource, or aim a write at it.
MARROW_ARGS(articles, ArticleIdArgs, ARG(id, TXT(article_id)).as("article_id").in_path(), DRY_HIDDEN);
// in_path adds the id to path_ids, so the pipeline checks it with refuse_bad_id before the body
// builds a path.
MARROW_ARGS(articles, DeleteArticleArgs, ARG(id, TXT(article_id)).as("article_id").in_path(), DRY_SHOWN);
// The parent id travels in the body, not in a path; YouTrack judges it.
MARROW_ARGS(articles, CreateArticleArgs,
            ARG(project_short_name, "Project short name the article belongs to (e.g. `PROJ`).").as("project"),
            ARG(summary, "Article summary (title).").hidden(), ARG(content, "Article content (Markdown).").flag(),
            ARG(parent_id, "Optional parent article ID to nest this article under."), DRY_SHOWN);
// Only the id is logged as a value; for example {id: "A-1", content: "x"} contributes
// article_id=A-1, has_summary=false and has_content=true.
MARROW_ARGS(articles, UpdateArticleArgs,
            ARG(id, "Article ID, either the readable ID or the database ID.").as("article_id").in_path(),
            ARG(summary, "New summary (title).").flag(), ARG(content, "New content (Markdown).").flag(), DRY_SHOWN);

namespace marrow::tools::articles {
namespace {

ToolResult list_articles(const ToolCall& call, ListArticlesArgs args) {
  return json_of(tallow::api::list_articles(call.yt(), args.project_short_name, args.query, args.top));
}

ToolResult get_article(const ToolCall& call, ArticleIdArgs args) {
  return json_of(tallow::api::get_article(call.yt(), args.id));
}

ToolResult create_article(const ToolCall& call, CreateArticleArgs args) {
  // An absent content is sent as an empty string rather than left out.
  return json_of(tallow::api::create_article(call.yt(), args.project_short_name, args.summary,
                                                                 args.content.value_or(std::string()), args.parent_id));
}

ToolResult update_article(const ToolCall& call, UpdateArticleArgs args) {
  return json_of(tallow::api::update_article(call.yt(), args.id, args.summary, args.content));
}

ToolResult delete_article(const ToolCall& call, DeleteArticleArgs args) {
  // Whatever the delete call returns is not used; the answer echoes the requested id under ok:
  // true.
  tallow::api::delete_article(call.yt(), args.id);
  Json result = Json::object();
  result["ok"] = true;
  result["deleted_article_id"] = std::move(args.id);
  return json(result);
}

}  // namespace

// Three of these five tools are Mutation, so under dry_run the pipeline returns a preview envelope
// for them without running the body.
void define_article_tools(Tools& out) {
  out.push_back(define<ListArticlesArgs, &list_articles>({"list_articles", WriteMode::ReadOnly,
      "List knowledge base articles, optionally filtered by project short name and/or a search query."}));
  out.push_back(define<ArticleIdArgs, &get_article>({"get_article", WriteMode::ReadOnly,
      "Get a single knowledge base article by ID, including its content."}));
  out.push_back(define<CreateArticleArgs, &create_article>({"create_article", WriteMode::Mutation,
      "Create a new knowledge base article. Requires the project short name and a summary; content and a parent article ID are optional."}));
  out.push_back(define<UpdateArticleArgs, &update_article>({"update_article", WriteMode::Mutation,
      "Update an existing article's summary and/or content."}));
  out.push_back(define<DeleteArticleArgs, &delete_article>({"delete_article", WriteMode::Mutation,
      "Delete a knowledge base article by ID."}));
}

}  // namespace marrow::tools::articles
