// Agile boards.
#pragma once

#include <string_view>
#include <vector>

#include "tallow/client.hpp"
#include "tallow/model/agile.hpp"

namespace tallow::api {

inline constexpr std::string_view board_fields = "id,name";

// One request without paging parameters: the boards YouTrack returns for it,
// in server order. Throws ClientError.
std::vector<model::AgileBoard> fetch_boards_unpaged(const Client& client);

}  // namespace tallow::api
