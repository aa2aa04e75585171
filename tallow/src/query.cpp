/*
 * Builds YouTrack search queries and commands from command-line filters. When filters can't be
 * combined, it returns an error text instead of a query.
 */
#include "tallow/query.hpp"

#include <vector>

#include <fmt/format.h>

#include "platform/text.hpp"

namespace tallow::query {
namespace {

std::string trim(std::string_view s) { return std::string(platform::text::trim(s)); }

}  // namespace

std::expected<std::string, std::string> build_query(const std::optional<std::string>& sprint,
                                                    const std::optional<std::string>& assignee,
                                                    const std::optional<std::string>& issue_type,
                                                    const std::optional<std::string>& board,
                                                    bool include_resolved) {
  std::vector<std::string> pieces;
  if (!include_resolved) pieces.emplace_back("#Unresolved");
  // A missing, empty or "me" assignee all filter to the current user. "unassigned" is a keyword,
  // and other values are passed through.
  if (!assignee || assignee->empty() || *assignee == "me") {
    pieces.emplace_back("for:me");
  } else if (*assignee == "unassigned") {
    pieces.emplace_back("assignee: unassigned");
  } else {
    pieces.push_back("for: " + *assignee);
  }
  if (issue_type && !issue_type->empty()) pieces.push_back("Type: " + *issue_type);
  if (sprint && !sprint->empty()) {
    std::string trimmed = board ? trim(*board) : std::string();
    // A sprint needs a non-blank board name. Example: sprint "S1", board " Team ", resolved issues
    // excluded and no assignee give "#Unresolved for:me Board Team: {S1}".
    if (trimmed.empty()) return std::unexpected("sprint filter requires a board: pass --board or set `config set board <name>`");
    pieces.push_back("Board " + trimmed + ": {" + *sprint + "}");
  }
  return fmt::format("{}", fmt::join(pieces, " "));
}

std::expected<std::string, std::string> build_apply_sprint_command(std::string_view board,
                                                                   std::string_view sprint) {
  // Braces delimit the names in the command, so a name containing one is rejected rather than
  // sent.
  auto braced = [](std::string_view s) { return s.find_first_of("{}") != std::string_view::npos; };
  if (braced(board)) return std::unexpected(fmt::format("board name '{}' cannot contain '{{' or '}}'", board));
  if (braced(sprint)) return std::unexpected(fmt::format("sprint name '{}' cannot contain '{{' or '}}'", sprint));
  // Doubled braces are literal in fmt, so board "A" and sprint "S1" give "Board {A} {S1}".
  return fmt::format("Board {{{}}} {{{}}}", board, sprint);
}

}  // namespace tallow::query
