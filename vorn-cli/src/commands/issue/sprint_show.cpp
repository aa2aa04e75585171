#include "commands/issue/common.hpp"

#include <stdexcept>

namespace vorn::commands::issue::sprint_show {

void run(const spindle::Config&, const IssueSprintShowArgs&) { throw std::logic_error("not built yet"); }

}  // namespace vorn::commands::issue::sprint_show
