#include "commands/open/open.hpp"

#include <stdexcept>

namespace vorn::commands::open {

void run(const cli::OpenArgs&, const std::optional<std::filesystem::path>&, const std::optional<std::string>&) { throw std::runtime_error("the open commands are not built yet"); }

}  // namespace vorn::commands::open
