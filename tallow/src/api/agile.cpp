/*
 * Wraps the agile-board endpoints: listing boards, finding one board by name, listing its sprints,
 * and creating or updating a sprint. Every call that takes a board name first goes through
 * resolve_board, which pages through all boards and keeps the first exact name match, so each such
 * call pays for a full board listing. Sprint writes post a body from build_sprint_body holding
 * only the parts passed, and both writes run inside as_api_error.
 */
#include "tallow/api/agile.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/text.hpp"
#include "tallow/api/paging.hpp"
#include "tallow/errors.hpp"

namespace tallow::api {

// A single request without the paging loop, so it returns only what one response holds;
// list_boards is the paged form.
std::vector<model::AgileBoard> fetch_boards_unpaged(const Client& client) {
  return client.get_json<std::vector<model::AgileBoard>>(fmt::format("/api/agiles?fields={}", board_fields));
}

std::vector<model::AgileBoard> list_boards(const Client& client) {
  return fetch_all_pages<model::AgileBoard>(client, fmt::format("/api/agiles?fields={}", board_fields));
}

model::AgileBoard resolve_board(const Client& client, std::string_view board_name) {
  for (auto& board : list_boards(client)) {
    // Exact, case-sensitive comparison; when two boards share a name the first in listing order is
    // returned.
    if (board.name == board_name) return std::move(board);
  }
  raise(ApiError::board_not_found(std::string(board_name)));
}

std::vector<model::Sprint> fetch_all_sprints(const Client& client, std::string_view board_id) {
  return fetch_all_pages<model::Sprint>(
      client, fmt::format("/api/agiles/{}/sprints?fields={}", path_segment(board_id), sprint_list_fields));
}

std::vector<model::Sprint> list_sprints(const Client& client, std::string_view board_name) {
  return fetch_all_sprints(client, resolve_board(client, board_name).id);
}

Json build_sprint_body(const std::optional<std::string>& name, std::optional<std::int64_t> start,
                       std::optional<std::int64_t> finish) {
  // Absent arguments leave their keys out rather than sending null; for example an update with
  // only a finish posts {"finish": <ms>}.
  Json body = Json::object();
  if (name) body["name"] = *name;
  if (start) body["start"] = *start;
  if (finish) body["finish"] = *finish;
  return body;
}

model::Sprint create_sprint(const Client& client, std::string_view board_name, const std::string& sprint_name,
                            std::optional<std::int64_t> start, std::optional<std::int64_t> finish) {
  // Checked before resolve_board, so a blank name makes no request at all.
  if (platform::text::is_blank(sprint_name)) raise(ApiError::invalid("sprint name is required"));
  const auto board = resolve_board(client, board_name);
  return as_api_error([&] {
    return client.post_json<model::Sprint>(
        fmt::format("/api/agiles/{}/sprints?fields={}", path_segment(board.id), sprint_fields),
        build_sprint_body(sprint_name, start, finish));
  });
}

model::Sprint update_sprint(const Client& client, std::string_view board_name, std::string_view sprint_name,
                            const std::optional<std::string>& new_name, std::optional<std::int64_t> start,
                            std::optional<std::int64_t> finish) {
  // Rejected before any request, so a call with nothing to change never lists boards or sprints.
  if (!new_name && !start && !finish)
    raise(ApiError::invalid("nothing to update: pass at least one of --name, --start, --finish"));
  const auto board = resolve_board(client, board_name);
  const auto sprints = fetch_all_sprints(client, board.id);
  // Sprint names are matched exactly, and the first match in fetched order is the one posted to.
  const auto it = std::ranges::find(sprints, sprint_name, &model::Sprint::name);
  if (it == sprints.end()) raise(ApiError::sprint_not_found(std::string(sprint_name), std::string(board_name)));
  return as_api_error([&] {
    return client.post_json<model::Sprint>(fmt::format("/api/agiles/{}/sprints/{}?fields={}", path_segment(board.id),
                                                       path_segment(it->id), sprint_fields),
                                           build_sprint_body(new_name, start, finish));
  });
}

}  // namespace tallow::api
