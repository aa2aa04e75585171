#include "commands/issue/common.hpp"

#include <stdexcept>

namespace vorn::commands::issue::sprint_set {

void run(const spindle::Config&, const IssueSprintSetArgs&) { throw std::logic_error("not built yet"); }

}  // namespace vorn::commands::issue::sprint_set
