// `vorn article pull`: one article into a Markdown file with front matter.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "commands/article/article.hpp"
#include "commands/article/files.hpp"
#include "commands/article/frontmatter.hpp"
#include "platform/error.hpp"
#include "platform/os/files.hpp"
#include "runtime.hpp"
#include "spindle/config.hpp"
#include "tallow/api/articles.hpp"
#include "tallow/model/article.hpp"

namespace vorn::commands::article::pull {

namespace {

namespace fs = std::filesystem;

std::runtime_error already_exists(const std::string& path) {
  return std::runtime_error(fmt::format("{} already exists; pass --overwrite to replace it", path));
}

// The server chooses the id, so it names a file only when it cannot lead
// out of the working directory.
fs::path default_out_path(const std::string& display) {
  if (!platform::os::is_plain_file_name(display)) {
    throw std::runtime_error(fmt::format(
        "article id `{}` is not a plain file name; pass --out to choose where to write it", display));
  }
  return fs::path(fmt::format("{}.md", display));
}

}  // namespace

void run(const ArticlePullArgs& args, const spindle::Config& config) {
  const tallow::Client client = config.client();
  const auto article = platform::with_context(fmt::format("fetch article {}", args.article_id),
                                              [&] { return tallow::api::get_article(client, args.article_id); });
  const std::string display = display_id(article.id_readable, article.id);
  const std::string target = (args.out ? *args.out : default_out_path(display)).string();

  if (runtime::is_dry_run()) {
    say(fmt::format("DRY-RUN: would write article {} to {}", display, target));
    return;
  }
  // Links count as standing there too, even when they lead nowhere.
  std::error_code ec;
  if (!args.overwrite && fs::exists(fs::symlink_status(target, ec))) throw already_exists(target);

  const std::string text = frontmatter::write(ArticleFrontmatter::from_article(article), article.content);
  const bool written = platform::with_context(fmt::format("write {}", target), [&] {
    if (!args.overwrite) return platform::os::create_new_file(target, text);
    platform::os::replace_file(target, text);
    return true;
  });
  // Something appeared at the path since the test above.
  if (!written) throw already_exists(target);
  say(fmt::format("Pulled article {} to {}", display, target));
}

}  // namespace vorn::commands::article::pull
