/*
 * Reads, adds and deletes an issue's time-tracking work items. It also checks which issues
 * assigned to the current user have no work item dated inside a time window. That check tolerates
 * failures per issue: when an issue's items cannot be fetched, the issue is recorded with its
 * joined error chain and skipped, and the rest of the check goes on.
 */
#include "tallow/api/work_items.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/error.hpp"
#include "platform/log/log.hpp"
#include "tallow/api/paging.hpp"
#include "tallow/model/issue.hpp"
#include "tallow/errors.hpp"

namespace tallow::api {

std::vector<model::WorkItemFull> list_work_items_full(const Client& client, std::string_view issue_id) {
  return fetch_all_pages<model::WorkItemFull>(
      client, fmt::format("/api/issues/{}/timeTracking/workItems?fields={}", path_segment(issue_id), work_item_full_fields));
}

void add_work_item(const Client& client, std::string_view issue_id, std::uint32_t minutes, std::string_view description) {
  // Both checks run before any request, so zero minutes or an empty description never reach the
  // server.
  if (minutes == 0) raise(ApiError::invalid("minutes must be positive"));
  if (description.empty()) raise(ApiError::invalid("description is required"));
  const std::string path = fmt::format("/api/issues/{}/timeTracking/workItems?fields=date,duration(minutes),author(login),text",
                                       path_segment(issue_id));
  Json body = Json::object();
  // The duration is sent as a presentation string for the server to parse; for example, 90 minutes
  // becomes "90m".
  body["duration"] = Json{{"presentation", fmt::format("{}m", minutes)}};
  body["text"] = description;
  client.post_ignore(path, body);
}

void delete_work_item(const Client& client, std::string_view issue_id, std::string_view work_item_id) {
  client.delete_ignore(fmt::format("/api/issues/{}/timeTracking/workItems/{}", path_segment(issue_id),
                                   path_segment(work_item_id)));
}

WorkCheck check_work(const Client& client, std::int64_t window_start, std::int64_t window_end) {
  const auto issues =
      fetch_all_pages<model::AssignedIssue>(client, "/api/issues?fields=idReadable,summary,updated&query=for:me");
  WorkCheck out;
  for (const auto& issue : issues) {
    std::vector<model::WorkItemDateOnly> items;
    try {
      items = fetch_all_pages<model::WorkItemDateOnly>(
          client, fmt::format("/api/issues/{}/timeTracking/workItems?fields=date", path_segment(issue.id_readable)));
    } catch (const std::exception& e) {
      std::string error = fmt::format("{}", fmt::join(platform::error_chain(e), ": "));
      platform::log::warn("tallow::api", "could not fetch work items for issue; skipping",
                          {{"issue", issue.id_readable}, {"error", error}});
      out.unchecked.push_back({issue.id_readable, std::move(error)});
      continue;
    }
    // The window is half-open: an item dated exactly window_start counts, one dated window_end
    // does not.
    const bool logged = std::any_of(items.begin(), items.end(), [&](const model::WorkItemDateOnly& item) {
      return item.date >= window_start && item.date < window_end;
    });
    // Rows list only issues with no item in the window, formatted as "ID: summary".
    if (!logged) out.rows.push_back(fmt::format("{}: {}", issue.id_readable, issue.summary));
  }
  return out;
}

}  // namespace tallow::api
