// Bodies of this group still to be built.
#include "pending.hpp"

namespace marrow::tools {

// Each expansion uses the macro from pending.hpp to define one work-item or article body that
// answers with the same not-available internal error.
MARROW_PENDING(work_items, list_work_items, ListWorkItemsArgs)
MARROW_PENDING(work_items, add_work_item, AddWorkItemArgs)
MARROW_PENDING(work_items, delete_work_item, DeleteWorkItemArgs)
MARROW_PENDING(articles, list_articles, ListArticlesArgs)
MARROW_PENDING(articles, get_article, ArticleIdArgs)
MARROW_PENDING(articles, create_article, CreateArticleArgs)
MARROW_PENDING(articles, update_article, UpdateArticleArgs)
MARROW_PENDING(articles, delete_article, DeleteArticleArgs)

}  // namespace marrow::tools
