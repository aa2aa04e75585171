// YouTrack's command language applied to issues, and YouTrack's parse of a
// command without applying it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallow/client.hpp"
#include "tallow/model/server.hpp"

namespace tallow::api {

// One POST to /api/commands, sent once; the answer is not read. The ids are
// sent as given, an empty list as an empty `issues` array.
void apply_command(const Client& client, std::string_view command, const std::vector<std::string>& issue_ids);
void apply_command_one(const Client& client, std::string_view command, std::string_view issue_id);

// What YouTrack makes of the command for these issues; nothing changes.
// An empty id list is refused before any request.
model::CommandAssist assist_command(const Client& client, std::string_view command,
                                    const std::vector<std::string>& issue_ids);

// "Board {board} {sprint}" applied to every issue. Empty (after trimming)
// board or sprint names and an empty id list are refused before any request.
void set_issues_sprint(const Client& client, const std::vector<std::string>& issue_ids, std::string_view board,
                       std::string_view sprint);

// The project short name of a readable id: the text before the last '-'
// when that is not empty ("A-B-7" gives "A-B"; "ABC" and "-7" give none).
std::optional<std::string> project_short_from_issue_id(std::string_view issue_id);

}  // namespace tallow::api
