// `vorn article list`: the knowledge-base articles as a table or JSON.
#include <cstdio>

#include <fmt/format.h>

#include "commands/article/article.hpp"
#include "platform/error.hpp"
#include "platform/term/table.hpp"
#include "presentation.hpp"
#include "spindle/config.hpp"
#include "tallow/api/articles.hpp"
#include "tallow/json/record.hpp"
#include "tallow/output.hpp"

namespace vorn::commands::article::list {

// The project, query and top values go to list_articles unchanged; a missing project or parent
// becomes an empty table cell.
void run(const ArticleListArgs& args, const spindle::Config& config) {
  const tallow::Client client = config.client();
  const auto articles = platform::with_context(
      "list articles", [&] { return tallow::api::list_articles(client, args.project, args.query, args.top); });

  if (args.json) {
    presentation::print_pretty(articles, {}, presentation::WriteFailure::reported);
    return;
  }
  // Comes after the JSON branch, so --json with no results still prints an empty list instead of
  // this message.
  if (articles.empty()) {
    fmt::print("No articles.\n");
    return;
  }
  platform::term::Table table({"ID", "SUMMARY", "PROJECT", "PARENT", "UPDATED"});
  for (const auto& a : articles) {
    table.add_row({
        display_id(a.id_readable, a.id),
        a.summary,
        a.project ? a.project->short_name : std::string(),
        a.parent_article ? display_id(a.parent_article->id_readable, a.parent_article->id) : std::string(),
        tallow::output::format_millis(a.updated),
    });
  }
  table.print_for_stdout();
}

}  // namespace vorn::commands::article::list
