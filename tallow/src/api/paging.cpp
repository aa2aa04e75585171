/*
 * Runs issue searches and attaches each issue's sprints. fetch_issues_page reads one page with
 * optional $top and $skip. fetch_issues reads every page through fetch_all_pages. fetch_issues_all
 * steps through pages of a given size and logs its progress. Each of them passes its result to
 * fill_sprints, which makes one extra request per issue.
 */
#include "tallow/api/paging.hpp"

#include "platform/error.hpp"
#include "platform/log/log.hpp"

namespace tallow::api {
namespace {

constexpr std::string_view kTarget = "tallow::api";

std::string search_path(std::string_view query) {
  return fmt::format("/api/issues?fields={}&query={}", issue_search_fields, query_value(query));
}

// A failed sprint read is logged and leaves that issue with no sprints, so one bad issue does not
// abort the whole search, unless call_must_end() reports true.
void fill_sprints(const Client& client, std::vector<model::Issue>& issues) {
  for (auto& issue : issues) {
    try {
      issue.sprints = client.get_json<std::vector<model::Sprint>>(
          fmt::format("/api/issues/{}/sprints?fields=id,name", path_segment(issue.id_readable)));
    } catch (const std::exception& e) {
      if (call_must_end()) throw;
      platform::log::warn(kTarget, "could not fetch sprints for issue; continuing",
                          {{"issue", issue.id_readable}, {"error", e.what()}});
      issue.sprints.clear();
    }
  }
}

}  // namespace

std::vector<model::Issue> fetch_issues_page(const Client& client, std::string_view query,
                                            std::optional<std::uint32_t> top, std::optional<std::uint32_t> skip) {
  std::string path = search_path(query);
  if (top) path += fmt::format("&$top={}", *top);
  if (skip) path += fmt::format("&$skip={}", *skip);
  auto issues = client.get_json<std::vector<model::Issue>>(path);
  fill_sprints(client, issues);
  return issues;
}

std::vector<model::Issue> fetch_issues(const Client& client, std::string_view query) {
  auto issues = fetch_all_pages<model::Issue>(client, search_path(query));
  fill_sprints(client, issues);
  return issues;
}

std::vector<model::Issue> fetch_issues_all(const Client& client, std::string_view query, std::uint32_t page) {
  const ListingBound bound;
  std::vector<model::Issue> out;
  for (std::uint64_t skip = 0;; skip += page) {
    auto issues = platform::with_context("fetch issues", [&] {
      return fetch_issues_page(client, query, page, static_cast<std::uint32_t>(skip));
    });
    std::size_t len = issues.size();
    platform::log::info(kTarget, "fetched issue page", {{"skip", skip}, {"page_size", page}, {"page_len", len}});
    out.insert(out.end(), std::make_move_iterator(issues.begin()), std::make_move_iterator(issues.end()));
    // A short page ends the loop; for example, page 50 with 120 matches reads 50, 50 and 20, then
    // stops. A page size of 0 never advances skip, so it ends after the first request.
    if (len < page || page == 0) {
      platform::log::info(kTarget, "issue search complete", {{"total", out.size()}});
      return out;
    }
  }
}

}  // namespace tallow::api
