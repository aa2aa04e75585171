#include "commands/issue/common.hpp"

#include <stdexcept>

namespace vorn::commands::issue::link {

void run_link_inner(const spindle::Config&, const IssueLinkArgs&, bool) { throw std::logic_error("not built yet"); }

}  // namespace vorn::commands::issue::link
