/*
 * Builds a timeline from issues picked either by an explicit list of readable IDs or by a search
 * query. It fetches each issue on its own and turns it into an entry using the given config.
 */
#include "tallow/api/timeline.hpp"

#include <fmt/format.h>

#include "tallow/api/paging.hpp"
#include "tallow/model/issue.hpp"

namespace tallow::api {

std::vector<std::string> resolve_timeline_ids(const Client& client, const TimelineSelector& selector) {
  // An explicit ID list is returned as given, with no request made; only a query costs paged
  // requests.
  if (const auto* given = std::get_if<TimelineIds>(&selector)) return given->ids;
  const auto& query = std::get<TimelineQuery>(selector).query;
  std::vector<std::string> ids;
  for (auto& found :
       fetch_all_pages<model::IdOnly>(client, fmt::format("/api/issues?fields=idReadable&query={}", query_value(query))))
    ids.push_back(std::move(found.id_readable));
  return ids;
}

model::Timeline build_timeline(const Client& client, const TimelineSelector& selector,
                               const model::TimelineConfig& config) {
  model::Timeline timeline;
  // Makes one request per issue, in the order the IDs came, and entries keep that order.
  for (const auto& id : resolve_timeline_ids(client, selector)) {
    const auto issue = client.get_json<RawTimelineIssue>(
        fmt::format("/api/issues/{}?fields={}", path_segment(id), timeline_issue_fields));
    timeline.entries.push_back(timeline_entry_from_issue(issue, config));
  }
  return timeline;
}

model::TimelineEntry timeline_entry_from_issue(const RawTimelineIssue& issue, const model::TimelineConfig& config) {
  return model::timeline_entry(issue, config);
}

}  // namespace tallow::api
