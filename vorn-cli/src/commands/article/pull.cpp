#include <stdexcept>

#include "commands/article/article.hpp"

namespace vorn::commands::article::pull {

void run(const ArticlePullArgs&, const spindle::Config&) {
  throw std::runtime_error("the article pull command is not built yet");
}

}  // namespace vorn::commands::article::pull
