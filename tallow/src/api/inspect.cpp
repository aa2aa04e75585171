/*
 * Collects an issue with its comments, work items, sprints and links into one IssueInspect. The
 * issue itself must load: its failure propagates through as_api_error. Each of the four side reads
 * runs through side_read, which turns an exception into an empty list plus a recorded failure, so
 * one failing section does not hide the others. Links are fetched as raw JSON and decoded one
 * entry at a time, so a bad entry is recorded with its index and skipped while the rest are kept.
 */
#include "tallow/api/inspect.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "tallow/api/issues.hpp"
#include "tallow/api/paging.hpp"
#include "tallow/errors.hpp"

namespace tallow::api {
namespace {

using model::InspectSection;

// The label starts each warning line. The trailing return covers a value outside the listed
// sections.
std::string_view label_of(InspectSection section) {
  switch (section) {
    case InspectSection::comments: return "comments";
    case InspectSection::work_items: return "work items";
    case InspectSection::sprints: return "sprints";
    case InspectSection::links: return "links";
  }
  return {};
}

void record_failure(model::IssueInspect& inspect, model::SectionFailure failure) {
  // Warnings and failures grow together, one of each per call. A per-entry failure reads, for
  // example, "links: skipped entry 2: <error>".
  inspect.warnings.push_back(
      failure.skipped_entry
          ? fmt::format("{}: skipped entry {}: {}", label_of(failure.section), *failure.skipped_entry, failure.error)
          : fmt::format("{}: {}", label_of(failure.section), failure.error));
  inspect.failures.push_back(std::move(failure));
}

// Runs one side read; on failure the list stays empty and the failure
// carries the error's text.
template <class Read, class List>
void side_read(model::IssueInspect& inspect, InspectSection section, List& list, Read read) {
  try {
    list = read();
  } catch (const std::exception& e) {
    // The list is cleared so that a failed section is always empty.
    list.clear();
    record_failure(inspect, {section, e.what(), std::nullopt});
  }
}

}  // namespace

model::IssueInspect inspect_issue(const Client& client, std::string_view issue_id) {
  const std::string id = path_segment(issue_id);
  model::IssueInspect inspect;
  inspect.issue = as_api_error(
      [&] { return client.get_json<model::Issue>(fmt::format("/api/issues/{}?fields={}", id, inspect_issue_fields)); });

  side_read(inspect, InspectSection::comments, inspect.comments, [&] {
    return fetch_all_pages<model::IssueComment>(
        client, fmt::format("/api/issues/{}/comments?fields=id,created,updated,text,author(login,fullName)", id));
  });
  side_read(inspect, InspectSection::work_items, inspect.work_items, [&] {
    return fetch_all_pages<model::WorkItem>(
        client, fmt::format("/api/issues/{}/timeTracking/workItems?fields=date,duration(minutes,presentation),"
                            "author(login,fullName),text",
                            id));
  });
  // The raw id is passed here because list_issue_sprints escapes it itself.
  side_read(inspect, InspectSection::sprints, inspect.sprints, [&] { return list_issue_sprints(client, issue_id); });

  std::vector<Json> raw_links;
  side_read(inspect, InspectSection::links, raw_links, [&] {
    return client.get_json<std::vector<Json>>(
        fmt::format("/api/issues/{}/links?fields=direction,linkType(name,localizedName,sourceToTarget,"
                    "targetToSource,directed),issues(idReadable,summary,resolved)",
                    id));
  });
  // The index i is recorded as skipped_entry, so a warning names the position of the bad link in
  // the server's list.
  for (std::size_t i = 0; i < raw_links.size(); ++i) {
    auto link = json::decode_value<model::IssueLink>(std::move(raw_links[i]));
    if (!link) {
      record_failure(inspect, {InspectSection::links, link.error().message, i});
      continue;
    }
    // A link with no direction counts as outward before resolve_verb picks its verb.
    if (!link->direction) link->direction = "OUTWARD";
    link->verb = model::resolve_verb(*link);
    inspect.links.push_back(std::move(*link));
  }
  return inspect;
}

// Returns the first failure recorded for the section, or nullptr. Several link failures can share
// a section. The pointer is valid only while inspect.failures is unchanged.
const model::SectionFailure* section_failure(const model::IssueInspect& inspect, model::InspectSection section) {
  for (const auto& failure : inspect.failures) {
    if (failure.section == section) return &failure;
  }
  return nullptr;
}

}  // namespace tallow::api
