#include "commands/list/list.hpp"

#include <stdexcept>

namespace vorn::commands::list {

void run(const cli::ListArgs&, const std::optional<std::filesystem::path>&, const std::optional<std::string>&) { throw std::runtime_error("the list commands are not built yet"); }

}  // namespace vorn::commands::list
