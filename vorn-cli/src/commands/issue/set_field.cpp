#include "commands/issue/common.hpp"

#include <stdexcept>

namespace vorn::commands::issue::set_field {

void run(const spindle::Config&, const IssueSetFieldArgs&) { throw std::logic_error("not built yet"); }

}  // namespace vorn::commands::issue::set_field
