#include <stdexcept>

#include "commands/article/article.hpp"

namespace vorn::commands::article::delete_ {

void run(const ArticleDeleteArgs&, const spindle::Config&) {
  throw std::runtime_error("the article delete command is not built yet");
}

}  // namespace vorn::commands::article::delete_
