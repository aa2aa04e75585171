#include <stdexcept>

#include "commands/article/article.hpp"

namespace vorn::commands::article::push {

void run(const ArticlePushArgs&, const spindle::Config&) {
  throw std::runtime_error("the article push command is not built yet");
}

}  // namespace vorn::commands::article::push
