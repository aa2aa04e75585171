// Agile boards and their sprints.
#pragma once

#include <string_view>
#include <vector>

#include "tallow/client.hpp"
#include "tallow/model/agile.hpp"

namespace tallow::api {

inline constexpr std::string_view board_fields = "id,name";
inline constexpr std::string_view sprint_list_fields = "id,name,isCurrent,start,finish";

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

}  // namespace tallow::api
