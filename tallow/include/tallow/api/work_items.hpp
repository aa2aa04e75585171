// Time logged on an issue: listing, adding and deleting work items.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tallow/client.hpp"
#include "tallow/model/work_item.hpp"

namespace tallow::api {

inline constexpr std::string_view work_item_full_fields = "id,date,duration(minutes,presentation),author(login,fullName),text";

// Every work item of the issue, pages of 100, in YouTrack's order.
std::vector<model::WorkItemFull> list_work_items_full(const Client& client, std::string_view issue_id);

// 0 minutes, then an empty description, are refused before any request; the
// duration goes as "<minutes>m", the description unchanged.
void add_work_item(const Client& client, std::string_view issue_id, std::uint32_t minutes, std::string_view description);

void delete_work_item(const Client& client, std::string_view issue_id, std::string_view work_item_id);

// An assigned issue whose work items could not be read, and why.
struct UncheckedIssue {
  std::string id_readable;
  std::string error;  // the failure and its causes, joined by ": "
};

struct WorkCheck {
  // "ABC-7: Fix login" for each issue with nothing logged in the window, in
  // the order of the search.
  std::vector<std::string> rows;
  // Issues that are neither clear nor missing time; also logged as warnings.
  std::vector<UncheckedIssue> unchecked;
};

// The issues of "for:me" without a work item dated in [start, end). A failed
// search throws; a failed read of one issue's work items leaves that issue
// out of the rows and in `unchecked`, and the scan goes on.
WorkCheck check_work(const Client& client, std::int64_t window_start, std::int64_t window_end);

}  // namespace tallow::api
