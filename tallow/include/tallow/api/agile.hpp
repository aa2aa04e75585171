// Agile boards and their sprints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallow/client.hpp"
#include "tallow/model/agile.hpp"

namespace tallow::api {

inline constexpr std::string_view board_fields = "id,name";
inline constexpr std::string_view sprint_list_fields = "id,name,isCurrent,start,finish";
inline constexpr std::string_view sprint_fields = "id,name,isCurrent,start,finish,archived";

// One request without paging parameters: the boards YouTrack returns for it,
// in server order. Throws ClientError.
std::vector<model::AgileBoard> fetch_boards_unpaged(const Client& client);

// Every board, in server order, across pages of 100. Throws ClientError.
std::vector<model::AgileBoard> list_boards(const Client& client);

// The first board whose name equals the text byte for byte; else
// ApiError::BoardNotFound with the name as given. Reads every board.
model::AgileBoard resolve_board(const Client& client, std::string_view board_name);

// Every sprint of the board (archived ones too), in server order, across
// pages of 100. `archived` is not asked for, so it reads false.
std::vector<model::Sprint> fetch_all_sprints(const Client& client, std::string_view board_id);

// The sprints of the board named exactly so.
std::vector<model::Sprint> list_sprints(const Client& client, std::string_view board_name);

// {"name", "start", "finish"} in this order, each only when given; nothing
// trimmed or checked.
Json build_sprint_body(const std::optional<std::string>& name, std::optional<std::int64_t> start,
                       std::optional<std::int64_t> finish);

// One POST on the board named exactly so; a blank name is refused before
// anything is sent ("sprint name is required").
model::Sprint create_sprint(const Client& client, std::string_view board_name, const std::string& sprint_name,
                            std::optional<std::int64_t> start, std::optional<std::int64_t> finish);
// The first sprint of the board named exactly so, changed by one POST that
// carries only the given values; none given is refused before anything is
// sent. ApiError::SprintNotFound when the board has no such sprint.
model::Sprint update_sprint(const Client& client, std::string_view board_name, std::string_view sprint_name,
                            const std::optional<std::string>& new_name, std::optional<std::int64_t> start,
                            std::optional<std::int64_t> finish);

}  // namespace tallow::api
