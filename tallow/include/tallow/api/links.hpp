// Issue links through YouTrack's link slots (one per link type and
// direction of an issue): reading them, choosing one by a user's verb,
// adding and removing one linked issue, and the instance's link types.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "tallow/client.hpp"
#include "tallow/errors.hpp"
#include "tallow/model/link.hpp"

namespace tallow::api {

inline constexpr std::string_view link_slot_fields =
    "id,direction,linkType(name,localizedName,sourceToTarget,targetToSource,directed),issues(idReadable,summary)";
inline constexpr std::string_view link_type_fields = "name,localizedName,sourceToTarget,targetToSource,directed";

// The issue's slots in YouTrack's order, empty ones included (one GET).
std::vector<model::IssueLink> fetch_link_slots(const Client& client, std::string_view issue_id);

// One summary per slot that holds an issue, in slot order.
std::vector<model::IssueLinkSummary> list_issue_links(const Client& client, std::string_view issue_id);

// Every link type of the instance, across pages of 100.
std::vector<model::IssueLinkType> list_link_types(const Client& client);

// The slot a verb names, or nullptr. The verb is trimmed and compared with
// ASCII case folded; a slot's own verb beats either verb of any slot, and
// any verb beats a link type's name or localized name.
const model::IssueLink* resolve_link_slot(std::span<const model::IssueLink> slots, std::string_view verb);

// ApiError::Invalid naming the verb as given and every verb the slots offer.
ApiError link_slot_not_found(std::span<const model::IssueLink> slots, std::string_view verb);

// Adds the target to the slot the verb names (one POST). Throws
// link_slot_not_found before any write when no slot matches.
void create_link(const Client& client, std::string_view issue_id, std::string_view verb,
                 std::string_view target_id);

// Removes the target (readable or internal id) from the slot the verb names
// (one DELETE); ApiError::Invalid when no slot matches or the target is not
// linked through that slot, before anything is deleted.
void delete_link(const Client& client, std::string_view issue_id, std::string_view verb,
                 std::string_view target_id);

}  // namespace tallow::api
