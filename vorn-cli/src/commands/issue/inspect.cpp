#include "commands/issue/common.hpp"

#include <stdexcept>

namespace vorn::commands::issue::inspect {

void run(const spindle::Config&, const IssueInspectArgs&) { throw std::logic_error("not built yet"); }

}  // namespace vorn::commands::issue::inspect
