#include "commands/mcp/mcp.hpp"

#include <stdexcept>

namespace vorn::commands::mcp {

void serve(const cli::McpServeArgs&) { throw std::runtime_error("the mcp commands are not built yet"); }

void stdio(const cli::McpStdioArgs&, const std::optional<std::filesystem::path>&, const std::optional<std::string>&) {
  throw std::runtime_error("the mcp commands are not built yet");
}

}  // namespace vorn::commands::mcp
