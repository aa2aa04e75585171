// A timeline of issues, each read with one fixed projection and turned into
// a chart row from its custom fields and links.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tallow/client.hpp"
#include "tallow/model/timeline.hpp"

namespace tallow::api {

using model::RawTimelineIssue;

// The issues a timeline covers: ids in the given order (kept as given, also
// duplicates), or a YouTrack search.
struct TimelineIds {
  std::vector<std::string> ids;
};
struct TimelineQuery {
  std::string query;
};
using TimelineSelector = std::variant<TimelineIds, TimelineQuery>;

inline constexpr std::string_view timeline_issue_fields =
    "idReadable,summary,customFields(name,value(login,fullName,presentation,name,minutes)),"
    "links(direction,linkType(name,sourceToTarget,targetToSource),issues(idReadable))";

// The ids as given, or the readable ids of every issue the query matches.
std::vector<std::string> resolve_timeline_ids(const Client& client, const TimelineSelector& selector);

// One entry per id, read one after another; the first failing read fails
// the whole timeline.
model::Timeline build_timeline(const Client& client, const TimelineSelector& selector,
                               const model::TimelineConfig& config);

// The entry of one issue; never fails (unusable values leave keys out).
model::TimelineEntry timeline_entry_from_issue(const RawTimelineIssue& issue, const model::TimelineConfig& config);

}  // namespace tallow::api
