#include "commands/issue/common.hpp"

#include <stdexcept>

namespace vorn::commands::issue::schedule {

void run(const spindle::Config&, const IssueScheduleArgs&) { throw std::logic_error("not built yet"); }

}  // namespace vorn::commands::issue::schedule
