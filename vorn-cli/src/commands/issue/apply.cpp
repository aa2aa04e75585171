#include "commands/issue/common.hpp"

#include <stdexcept>

namespace vorn::commands::issue::apply {

void run(const spindle::Config&, const IssueApplyArgs&) { throw std::logic_error("not built yet"); }

}  // namespace vorn::commands::issue::apply
