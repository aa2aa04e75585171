#include "commands/issue/common.hpp"

#include <stdexcept>

namespace vorn::commands::issue::clear_field {

void run(const spindle::Config&, const IssueClearFieldArgs&) { throw std::logic_error("not built yet"); }

}  // namespace vorn::commands::issue::clear_field
