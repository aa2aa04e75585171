// Everything the inspection of one issue gathers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tallow/json/record.hpp"
#include "tallow/model/agile.hpp"
#include "tallow/model/issue.hpp"
#include "tallow/model/link.hpp"
#include "tallow/model/work_item.hpp"

namespace tallow::model {

// The parts of an inspection read after the issue itself.
enum class InspectSection { comments, work_items, sprints, links };

// One part that could not be fetched or read.
struct SectionFailure {
  InspectSection section;
  std::string error;                          // the failure's own text
  std::optional<std::size_t> skipped_entry;  // a links entry that did not decode
};

struct IssueInspect {
  Issue issue;
  std::vector<IssueComment> comments;
  std::vector<WorkItem> work_items;
  std::vector<Sprint> sprints;
  std::vector<IssueLink> links;
  // One text per part that could not be fetched or read; the rest is kept.
  std::vector<std::string> warnings;
  // The same failures as values, in the same order; never written.
  std::vector<SectionFailure> failures;
};

}  // namespace tallow::model

template <>
struct tallow::json::Descriptor<tallow::model::IssueInspect> {
  using R = tallow::model::IssueInspect;
  static constexpr std::string_view expecting = "struct IssueInspect";
  static constexpr auto fields = std::tuple{
      field<&R::issue>("issue", not_read, always),
      field<&R::comments>("comments", not_read, always),
      field<&R::work_items>("workItems", not_read, always),
      field<&R::sprints>("sprints", not_read, always),
      field<&R::links>("links", not_read, always),
      field<&R::warnings>("warnings", not_read, always),
  };
};
