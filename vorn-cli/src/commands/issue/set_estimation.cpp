#include "commands/issue/common.hpp"

#include <stdexcept>

namespace vorn::commands::issue::set_estimation {

void run(const spindle::Config&, const IssueSetEstimationArgs&) { throw std::logic_error("not built yet"); }

}  // namespace vorn::commands::issue::set_estimation
