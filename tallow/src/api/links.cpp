/*
 * Lists, creates and deletes issue links through link slots. Each slot pairs one link type and
 * direction on an issue with an id and the issues linked through it. A verb typed by the user is
 * matched against the slots by resolve_link_slot. create_link and delete_link fetch the slots,
 * pick one through chosen_slot, and then post or delete under that slot's id. When nothing
 * matches, link_slot_not_found builds an error listing every verb the slots offer.
 */
#include "tallow/api/links.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "platform/text.hpp"
#include "tallow/api/paging.hpp"

namespace tallow::api {

namespace {

using model::IssueLink;

using platform::text::equal_ascii_nocase;

// Turns a failed match into the invalid-request error that lists the available verbs.
const IssueLink& chosen_slot(std::span<const IssueLink> slots, std::string_view verb) {
  const IssueLink* slot = resolve_link_slot(slots, verb);
  if (!slot) raise(link_slot_not_found(slots, verb));
  return *slot;
}

}  // namespace

std::vector<model::IssueLink> fetch_link_slots(const Client& client, std::string_view issue_id) {
  return client.get_json<std::vector<IssueLink>>(
      fmt::format("/api/issues/{}/links?fields={}", path_segment(issue_id), link_slot_fields));
}

std::vector<model::IssueLinkSummary> list_issue_links(const Client& client, std::string_view issue_id) {
  return model::link_summaries(fetch_link_slots(client, issue_id));
}

std::vector<model::IssueLinkType> list_link_types(const Client& client) {
  return fetch_all_pages<model::IssueLinkType>(client, fmt::format("/api/issueLinkTypes?fields={}", link_type_fields));
}

// Matching runs in three passes, each case-insensitive against the trimmed verb: first the slot's
// resolved verb, then either direction's verb, then the link type's name or localized name. A
// match in an earlier pass wins over any later pass, even on an earlier slot. Empty verb texts
// never match.
const model::IssueLink* resolve_link_slot(std::span<const model::IssueLink> slots, std::string_view verb) {
  const std::string_view wanted = platform::text::trim(verb);
  auto is_verb = [&](const std::optional<std::string>& text) {
    return text && !text->empty() && equal_ascii_nocase(*text, wanted);
  };
  for (const auto& slot : slots) {
    if (is_verb(model::resolve_verb(slot))) return &slot;
  }
  for (const auto& slot : slots) {
    if (is_verb(slot.link_type.source_to_target) || is_verb(slot.link_type.target_to_source)) return &slot;
  }
  for (const auto& slot : slots) {
    const auto& type = slot.link_type;
    if (equal_ascii_nocase(type.name, wanted) || (type.localized_name && equal_ascii_nocase(*type.localized_name, wanted)))
      return &slot;
  }
  return nullptr;
}

ApiError link_slot_not_found(std::span<const model::IssueLink> slots, std::string_view verb) {
  std::vector<std::string> verbs;
  for (const auto& slot : slots) {
    // Both direction verbs of every slot are gathered, then sorted and deduplicated. For example,
    // "relates to", "is required for", "relates to" become "is required for, relates to".
    for (const auto* text : {&slot.link_type.source_to_target, &slot.link_type.target_to_source}) {
      if (*text && !(*text)->empty()) verbs.push_back(**text);
    }
  }
  std::sort(verbs.begin(), verbs.end());
  verbs.erase(std::unique(verbs.begin(), verbs.end()), verbs.end());
  const std::string available = verbs.empty() ? std::string("(none)") : fmt::format("{}", fmt::join(verbs, ", "));
  return ApiError::invalid(fmt::format("link type '{}' not found; available verbs: {}", verb, available));
}

void create_link(const Client& client, std::string_view issue_id, std::string_view verb, std::string_view target_id) {
  const auto slots = fetch_link_slots(client, issue_id);
  const IssueLink& slot = chosen_slot(slots, verb);
  Json body = Json::object();
  body["idReadable"] = target_id;
  client.post_ignore(fmt::format("/api/issues/{}/links/{}/issues", path_segment(issue_id), path_segment(slot.id)), body);
}

void delete_link(const Client& client, std::string_view issue_id, std::string_view verb, std::string_view target_id) {
  const auto slots = fetch_link_slots(client, issue_id);
  const IssueLink& slot = chosen_slot(slots, verb);
  // The target is looked up first: its internal id goes into the delete path, and its readable id
  // is used for the membership check.
  const auto target =
      client.get_json<model::IssueIdentity>(fmt::format("/api/issues/{}?fields=id,idReadable", path_segment(target_id)));
  // Readable ids are compared case-insensitively, so a target typed in another case still matches.
  const bool linked = std::any_of(slot.issues.begin(), slot.issues.end(),
                                  [&](const model::Issue& issue) { return equal_ascii_nocase(issue.id_readable, target.id_readable); });
  // If the chosen slot does not hold the target, the call raises an error and sends no delete.
  if (!linked) {
    raise(ApiError::invalid(
        fmt::format("no '{}' link from {} to {}", platform::text::trim(verb), issue_id, target.id_readable)));
  }
  client.delete_ignore(fmt::format("/api/issues/{}/links/{}/issues/{}", path_segment(issue_id), path_segment(slot.id),
                                   path_segment(target.id)));
}

}  // namespace tallow::api
