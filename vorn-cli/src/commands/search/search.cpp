#include "commands/search/search.hpp"

#include <stdexcept>

namespace vorn::commands::search {

void run(const cli::SearchArgs&, const std::optional<std::filesystem::path>&, const std::optional<std::string>&) { throw std::runtime_error("the search commands are not built yet"); }

}  // namespace vorn::commands::search
