#include <stdexcept>

#include "commands/article/article.hpp"

namespace vorn::commands::article::create {

void run(const ArticleCreateArgs&, const spindle::Config&) {
  throw std::runtime_error("the article create command is not built yet");
}

}  // namespace vorn::commands::article::create
