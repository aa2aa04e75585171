#include "commands/issue/common.hpp"

#include <stdexcept>

namespace vorn::commands::issue::attachment {

void run(const spindle::Config&, const IssueAttachmentCommands&) { throw std::logic_error("not built yet"); }

}  // namespace vorn::commands::issue::attachment
