#include "commands/issue/common.hpp"

#include <stdexcept>

namespace vorn::commands::issue::daily_sync {

void run(const spindle::Config&, const IssueDailySyncArgs&) { throw std::logic_error("not built yet"); }

}  // namespace vorn::commands::issue::daily_sync
