// Lists read in pages of 100 until a short page, and the issue search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tallow/client.hpp"
#include "tallow/model/issue.hpp"

namespace tallow::api {

inline constexpr std::uint32_t page_size = 100;

// Every element of a YouTrack list; path already carries "?fields=...".
// Throws the ClientError of the first page that fails, past ListingBound too.
template <class T>
std::vector<T> fetch_all_pages(const Client& client, std::string_view path) {
  const ListingBound bound;
  std::vector<T> out;
  for (std::uint64_t skip = 0;; skip += page_size) {
    auto page = client.get_json<std::vector<T>>(fmt::format("{}&$top={}&$skip={}", path, page_size, skip));
    bool full = page.size() >= page_size;
    out.insert(out.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    if (!full) return out;
  }
}

// The projection of every issue search.
inline constexpr std::string_view issue_search_fields =
    "idReadable,summary,customFields(name,value(login,fullName,presentation,name)),assignee(fullName,login)";

// One page of the issues matching the query, sprints filled in (a failed
// sprint read leaves them empty).
std::vector<model::Issue> fetch_issues_page(const Client& client, std::string_view query,
                                            std::optional<std::uint32_t> top, std::optional<std::uint32_t> skip);
// Every matching issue, pages of 100.
std::vector<model::Issue> fetch_issues(const Client& client, std::string_view query);
// Every matching issue as consecutive pages of the given size; a failure
// carries the context "fetch issues".
std::vector<model::Issue> fetch_issues_all(const Client& client, std::string_view query, std::uint32_t page);

}  // namespace tallow::api
