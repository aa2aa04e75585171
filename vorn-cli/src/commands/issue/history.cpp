#include "commands/issue/common.hpp"

#include <stdexcept>

namespace vorn::commands::issue::history {

void run(const spindle::Config&, const IssueHistoryArgs&) { throw std::logic_error("not built yet"); }

}  // namespace vorn::commands::issue::history
