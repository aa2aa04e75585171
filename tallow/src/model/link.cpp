/*
 * Turns issue links into summaries, choosing each link's verb by its direction and dropping links
 * that list no issues.
 */
#include "tallow/model/link.hpp"

namespace tallow::model {

std::optional<std::string> resolve_verb(const IssueLink& link) {
  // Only a direction of exactly "INWARD" uses the target-to-source phrase; a missing or any other
  // direction uses source-to-target.
  if (link.direction && *link.direction == "INWARD") return link.link_type.target_to_source;
  return link.link_type.source_to_target;
}

std::optional<IssueLinkSummary> link_summary(const IssueLink& link) {
  if (link.issues.empty()) return std::nullopt;
  // A missing direction is reported as "OUTWARD".
  IssueLinkSummary summary{
      .link_type = link.link_type.name,
      .direction = link.direction.value_or("OUTWARD"),
      .verb = resolve_verb(link),
  };
  summary.targets.reserve(link.issues.size());
  for (const auto& issue : link.issues) summary.targets.push_back(issue.id_readable);
  return summary;
}

std::vector<IssueLinkSummary> link_summaries(std::span<const IssueLink> links) {
  std::vector<IssueLinkSummary> out;
  for (const auto& link : links) {
    if (auto s = link_summary(link)) out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace tallow::model
