// YouTrack search and command texts built from the command line's filters.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tallow::query {

// The search text of the issue list: "#Unresolved" (unless resolved issues
// are included), one assignee piece, the type and the board/sprint pieces.
// Fails with a message when a sprint is given without a board.
std::expected<std::string, std::string> build_query(const std::optional<std::string>& sprint,
                                                    const std::optional<std::string>& assignee,
                                                    const std::optional<std::string>& issue_type,
                                                    const std::optional<std::string>& board,
                                                    bool include_resolved);

// "Board {board} {sprint}". A brace in either name cannot be expressed in
// that syntax and would let the name append command text, so it is refused.
std::expected<std::string, std::string> build_apply_sprint_command(std::string_view board,
                                                                   std::string_view sprint);

}  // namespace tallow::query
