#include "commands/issue/common.hpp"

#include <stdexcept>

namespace vorn::commands::issue::update {

void run(const spindle::Config&, const IssueUpdateArgs&) { throw std::logic_error("not built yet"); }

std::string build_field_command(const IssueUpdateArgs&) { throw std::logic_error("not built yet"); }

}  // namespace vorn::commands::issue::update
