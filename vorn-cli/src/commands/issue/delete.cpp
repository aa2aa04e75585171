#include "commands/issue/common.hpp"

#include <stdexcept>

namespace vorn::commands::issue::delete_ {

void run(const spindle::Config&, const IssueDeleteArgs&) { throw std::logic_error("not built yet"); }

}  // namespace vorn::commands::issue::delete_
