#include "tallow/api/agile.hpp"

#include <fmt/format.h>

#include "tallow/api/paging.hpp"
#include "tallow/errors.hpp"

namespace tallow::api {

std::vector<model::AgileBoard> fetch_boards_unpaged(const Client& client) {
  return client.get_json<std::vector<model::AgileBoard>>(fmt::format("/api/agiles?fields={}", board_fields));
}

std::vector<model::AgileBoard> list_boards(const Client& client) {
  return fetch_all_pages<model::AgileBoard>(client, fmt::format("/api/agiles?fields={}", board_fields));
}

model::AgileBoard resolve_board(const Client& client, std::string_view board_name) {
  for (auto& board : list_boards(client)) {
    if (board.name == board_name) return std::move(board);
  }
  raise(ApiError::board_not_found(std::string(board_name)));
}

std::vector<model::Sprint> fetch_all_sprints(const Client& client, std::string_view board_id) {
  return fetch_all_pages<model::Sprint>(
      client, fmt::format("/api/agiles/{}/sprints?fields={}", percent_encode(board_id), sprint_list_fields));
}

std::vector<model::Sprint> list_sprints(const Client& client, std::string_view board_name) {
  return fetch_all_sprints(client, resolve_board(client, board_name).id);
}

}  // namespace tallow::api
