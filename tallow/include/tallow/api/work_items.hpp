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

}  // namespace tallow::api
