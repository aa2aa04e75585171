#include "commands/issue/common.hpp"

#include <stdexcept>

namespace vorn::commands::issue::timeline {

void run(const spindle::Config&, const IssueTimelineArgs&) { throw std::logic_error("not built yet"); }

}  // namespace vorn::commands::issue::timeline
