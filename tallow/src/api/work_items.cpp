#include "tallow/api/work_items.hpp"

#include <fmt/format.h>

#include "tallow/api/paging.hpp"
#include "tallow/errors.hpp"

namespace tallow::api {

std::vector<model::WorkItemFull> list_work_items_full(const Client& client, std::string_view issue_id) {
  return fetch_all_pages<model::WorkItemFull>(
      client, fmt::format("/api/issues/{}/timeTracking/workItems?fields={}", percent_encode(issue_id), work_item_full_fields));
}

void add_work_item(const Client& client, std::string_view issue_id, std::uint32_t minutes, std::string_view description) {
  if (minutes == 0) raise(ApiError::invalid("minutes must be positive"));
  if (description.empty()) raise(ApiError::invalid("description is required"));
  // Writes never go to a path whose issue segment is empty, "." or "..".
  const std::string path = fmt::format("/api/issues/{}/timeTracking/workItems?fields=date,duration(minutes),author(login),text",
                                       path_segment(issue_id));
  Json body = Json::object();
  body["duration"] = Json{{"presentation", fmt::format("{}m", minutes)}};
  body["text"] = description;
  client.post_ignore(path, body);
}

void delete_work_item(const Client& client, std::string_view issue_id, std::string_view work_item_id) {
  client.delete_ignore(fmt::format("/api/issues/{}/timeTracking/workItems/{}", path_segment(issue_id),
                                   path_segment(work_item_id)));
}

}  // namespace tallow::api
