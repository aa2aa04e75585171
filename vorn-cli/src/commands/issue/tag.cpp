#include "commands/issue/common.hpp"

#include <stdexcept>

namespace vorn::commands::issue::tag {

void run(const spindle::Config&, const IssueTagAddArgs&) { throw std::logic_error("not built yet"); }

void run(const spindle::Config&, const IssueTagRemoveArgs&) { throw std::logic_error("not built yet"); }

}  // namespace vorn::commands::issue::tag
