#include "commands/issue/common.hpp"

#include <stdexcept>

namespace vorn::commands::issue::comment {

void run(const spindle::Config&, const IssueCommentArgs&) { throw std::logic_error("not built yet"); }

}  // namespace vorn::commands::issue::comment
