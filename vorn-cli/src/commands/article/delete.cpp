// `vorn article delete`: removes one article after a y/N question.
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "commands/article/article.hpp"
#include "platform/error.hpp"
#include "presentation.hpp"
#include "runtime.hpp"
#include "spindle/config.hpp"
#include "tallow/api/articles.hpp"

namespace vorn::commands::article::delete_ {

namespace {

void put(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

void run(const ArticleDeleteArgs& args, const spindle::Config& config) {
  const tallow::Client client = config.client();

  if (runtime::is_dry_run()) {
    if (!runtime::is_quiet()) put(fmt::format("DRY-RUN: would DELETE /api/articles/{}\n", args.article_id));
    return;
  }
  // Asked under quiet too: the answer decides whether anything is deleted.
  if (!args.yes && !presentation::confirm(fmt::format("Delete article {}? [y/N] ", args.article_id))) {
    put("Aborted.\n");
    return;
  }

  platform::with_context(fmt::format("delete article {}", args.article_id),
                         [&] { tallow::api::delete_article(client, args.article_id); });
  if (!runtime::is_quiet()) put(fmt::format("Deleted article {}.\n", args.article_id));
}

}  // namespace vorn::commands::article::delete_
