#include "tallow/model/server.hpp"

#include <algorithm>

namespace tallow::model {

std::string ParsedCommand::description_text() const {
  // '<' and '>' are ASCII, so walking bytes keeps multi-byte characters whole.
  std::string out;
  out.reserve(description.size());
  bool in_tag = false;
  for (char c : description) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out.push_back(c);
    }
  }
  return out;
}

bool CommandAssist::has_errors() const {
  return std::any_of(commands.begin(), commands.end(), [](const ParsedCommand& c) { return c.error; });
}

}  // namespace tallow::model
