#include "commands/issue/common.hpp"

#include <stdexcept>

namespace vorn::commands::issue::get_field {

void run(const spindle::Config&, const IssueGetFieldArgs&) { throw std::logic_error("not built yet"); }

}  // namespace vorn::commands::issue::get_field
