// The timeline tool: issues chosen by a query or by ids, charted from their
// custom fields and links.
#include <string_view>

#include "marrow/error.hpp"
#include "marrow/tools/bodies.hpp"
#include "platform/text.hpp"
#include "tallow/api/timeline.hpp"
#include "tallow/json/record.hpp"

namespace marrow::tools::issues {

namespace {

constexpr std::string_view need_selection = "provide a non-empty query or issue_ids";

template <class T>
void override_with(T& setting, const std::optional<T>& given) {
  if (given) setting = *given;
}

}  // namespace

ToolResult get_issue_timeline(const ToolCall& call, TimelineArgs args) {
  tallow::api::TimelineSelector selector;
  if (!args.issue_ids) {
    if (!args.query || platform::text::is_blank(*args.query)) return std::unexpected(error::invalid_params(std::string(need_selection)));
    selector = tallow::api::TimelineQuery{std::move(*args.query)};
  } else {
    if (args.query) return std::unexpected(error::invalid_params("provide either query or issue_ids, not both"));
    if (args.issue_ids->empty()) return std::unexpected(error::invalid_params(std::string(need_selection)));
    for (const auto& id : *args.issue_ids) {
      if (auto bad = refuse_bad_id("issue_ids", id)) return std::unexpected(std::move(*bad));
    }
    selector = tallow::api::TimelineIds{std::move(*args.issue_ids)};
  }

  tallow::model::TimelineConfig config;
  override_with(config.start_field, args.start_date_field);
  override_with(config.estimation_field, args.estimation_field);
  override_with(config.due_field, args.due_date_field);
  override_with(config.assignee_field, args.assignee_field);
  override_with(config.dependency_link, args.dependency_link);
  override_with(config.aggregation_link, args.aggregation_link);
  override_with(config.minutes_per_day, args.minutes_per_day);

  return json(tallow::json::to_value(tallow::api::build_timeline(call.yt(), selector, config)));
}

}  // namespace marrow::tools::issues
