#include "tallow/api/inspect.hpp"

#include <exception>

#include <fmt/format.h>

#include "tallow/api/issues.hpp"
#include "tallow/api/paging.hpp"
#include "tallow/errors.hpp"

namespace tallow::api {
namespace {

constexpr std::string_view kCommentsWarning = "comments: ";

// Runs one side read; on failure the list stays empty and the warning
// carries the error's text.
template <class Read, class List>
void side_read(model::IssueInspect& inspect, std::string_view label, List& list, Read read) {
  try {
    list = read();
  } catch (const std::exception& e) {
    list.clear();
    inspect.warnings.push_back(fmt::format("{}{}", label, e.what()));
  }
}

}  // namespace

model::IssueInspect inspect_issue(const Client& client, std::string_view issue_id) {
  const std::string id = path_segment(issue_id);
  model::IssueInspect inspect;
  inspect.issue = as_api_error(
      [&] { return client.get_json<model::Issue>(fmt::format("/api/issues/{}?fields={}", id, inspect_issue_fields)); });

  side_read(inspect, kCommentsWarning, inspect.comments, [&] {
    return fetch_all_pages<model::IssueComment>(
        client, fmt::format("/api/issues/{}/comments?fields=id,created,updated,text,author(login,fullName)", id));
  });
  side_read(inspect, "work items: ", inspect.work_items, [&] {
    return fetch_all_pages<model::WorkItem>(
        client, fmt::format("/api/issues/{}/timeTracking/workItems?fields=date,duration(minutes,presentation),"
                            "author(login,fullName),text",
                            id));
  });
  side_read(inspect, "sprints: ", inspect.sprints, [&] { return list_issue_sprints(client, issue_id); });

  std::vector<Json> raw_links;
  side_read(inspect, "links: ", raw_links, [&] {
    return client.get_json<std::vector<Json>>(
        fmt::format("/api/issues/{}/links?fields=direction,linkType(name,localizedName,sourceToTarget,"
                    "targetToSource,directed),issues(idReadable,summary,resolved)",
                    id));
  });
  for (std::size_t i = 0; i < raw_links.size(); ++i) {
    auto link = json::decode_value<model::IssueLink>(std::move(raw_links[i]));
    if (!link) {
      inspect.warnings.push_back(fmt::format("links: skipped entry {}: {}", i, link.error().message));
      continue;
    }
    if (!link->direction) link->direction = "OUTWARD";
    link->verb = model::resolve_verb(*link);
    inspect.links.push_back(std::move(*link));
  }
  return inspect;
}

std::optional<std::string> comments_failure(const model::IssueInspect& inspect) {
  for (const auto& warning : inspect.warnings) {
    if (warning.starts_with(kCommentsWarning)) return warning.substr(kCommentsWarning.size());
  }
  return std::nullopt;
}

}  // namespace tallow::api
