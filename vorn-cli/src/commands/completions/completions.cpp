#include "commands/completions/completions.hpp"

#include <stdexcept>

namespace vorn::commands::completions {

void run(const cli::CompletionsArgs&) { throw std::runtime_error("the completions commands are not built yet"); }

}  // namespace vorn::commands::completions
