// Issue links: YouTrack's link slots (one per link type and direction), the
// link types, and the flat summary the link tools answer with.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tallow/json/record.hpp"
#include "tallow/model/issue.hpp"

namespace tallow::model {

struct IssueLinkType {
  std::string name;
  std::optional<std::string> localized_name;
  std::optional<std::string> source_to_target;
  std::optional<std::string> target_to_source;
  bool directed = false;
};

struct IssueLink {
  std::string id;                        // only the link tools ask for it
  std::optional<std::string> direction;  // "OUTWARD", "INWARD" or "BOTH", as sent
  IssueLinkType link_type;
  std::optional<std::string> verb;  // never read; set by the inspection
  std::vector<Issue> issues;
};

struct IssueLinkSummary {
  std::string link_type;
  std::string direction;
  std::optional<std::string> verb;
  std::vector<std::string> targets;
};

// The slot's phrase seen from the issue whose links were asked for:
// targetToSource for exactly "INWARD", else sourceToTarget; no fallback.
std::optional<std::string> resolve_verb(const IssueLink& link);

// The summary of one slot; none for a slot without linked issues.
std::optional<IssueLinkSummary> link_summary(const IssueLink& link);
std::vector<IssueLinkSummary> link_summaries(std::span<const IssueLink> links);

}  // namespace tallow::model

template <>
struct tallow::json::Descriptor<tallow::model::IssueLinkType> {
  using R = tallow::model::IssueLinkType;
  static constexpr std::string_view expecting = "struct IssueLinkType";
  static constexpr auto fields = std::tuple{
      field<&R::name>("name", defaulted | null_tolerant, always),
      field<&R::localized_name>("localizedName", optional, omit_when_absent),
      field<&R::source_to_target>("sourceToTarget", optional, omit_when_absent),
      field<&R::target_to_source>("targetToSource", optional, omit_when_absent),
      field<&R::directed>("directed", defaulted | null_tolerant, always),
  };
};

template <>
struct tallow::json::Descriptor<tallow::model::IssueLink> {
  using R = tallow::model::IssueLink;
  static constexpr std::string_view expecting = "struct IssueLink";
  static constexpr auto fields = std::tuple{
      field<&R::id>("id", defaulted, omit_when_empty),
      field<&R::direction>("direction", optional, omit_when_absent),
      field<&R::link_type>("linkType", defaulted, always),
      field<&R::verb>("verb", not_read, omit_when_absent),
      field<&R::issues>("issues", defaulted, always),
  };
};

template <>
struct tallow::json::Descriptor<tallow::model::IssueLinkSummary> {
  using R = tallow::model::IssueLinkSummary;
  static constexpr std::string_view expecting = "struct IssueLinkSummary";
  static constexpr auto fields = std::tuple{
      field<&R::link_type>("link_type", not_read, always),
      field<&R::direction>("direction", not_read, always),
      field<&R::verb>("verb", not_read, omit_when_absent),
      field<&R::targets>("targets", not_read, always),
  };
};
