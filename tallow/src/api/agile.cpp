#include "tallow/api/agile.hpp"

#include <fmt/format.h>

namespace tallow::api {

std::vector<model::AgileBoard> fetch_boards_unpaged(const Client& client) {
  return client.get_json<std::vector<model::AgileBoard>>(fmt::format("/api/agiles?fields={}", board_fields));
}

}  // namespace tallow::api
