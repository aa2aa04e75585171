#include "commands/issue/common.hpp"

#include <stdexcept>

namespace vorn::commands::issue::create {

void run(const spindle::Config&, const IssueCreateArgs&) { throw std::logic_error("not built yet"); }

}  // namespace vorn::commands::issue::create
