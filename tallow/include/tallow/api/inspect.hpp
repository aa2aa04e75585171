// Everything about one issue in one record: the issue, its comments, work
// items, sprints and links. Only the issue itself is essential; a side read
// that fails leaves its list empty and a warning in the record.
#pragma once

#include <string>
#include <string_view>

#include "tallow/client.hpp"
#include "tallow/model/inspect.hpp"

namespace tallow::api {

inline constexpr std::string_view inspect_issue_fields =
    "idReadable,summary,description,customFields(name,value(login,fullName,presentation,name,minutes))";

// Throws ApiError::Client when the issue itself cannot be read; every later
// failure becomes a SectionFailure and a warning ("comments: ...",
// "work items: ...", "sprints: ...", "links: ..." or
// "links: skipped entry N: ...").
model::IssueInspect inspect_issue(const Client& client, std::string_view issue_id);

// The first failure of the section, if it had one, so that a caller can
// tell "no comments" from "comments unreadable".
const model::SectionFailure* section_failure(const model::IssueInspect& inspect, model::InspectSection section);

}  // namespace tallow::api
