#include "commands/issue/common.hpp"

#include <stdexcept>

namespace vorn::commands::issue::set_state {

void run(const spindle::Config&, const IssueSetStateArgs&) { throw std::logic_error("not built yet"); }

}  // namespace vorn::commands::issue::set_state
