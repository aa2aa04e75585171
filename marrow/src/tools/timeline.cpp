// The timeline tool: issues chosen by a query or by ids, charted from their
// custom fields and links.
#include <string_view>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogue.hpp"
#include "common_args.hpp"
#include "marrow/error.hpp"
#include "platform/text.hpp"
#include "tallow/api/timeline.hpp"
#include "tallow/json/record.hpp"

namespace marrow::tools::issues {
namespace {

// The selection is exactly one of `query` or `issue_ids`. Each remaining optional overrides the
// matching `TimelineConfig` default only when it is given.
struct TimelineArgs {
  std::optional<std::string> query;
  std::optional<std::vector<std::string>> issue_ids;
  std::optional<std::string> start_date_field;
  std::optional<std::string> estimation_field;
  std::optional<std::string> due_date_field;
  std::optional<std::string> assignee_field;
  std::optional<std::string> dependency_link;
  std::optional<std::string> aggregation_link;
  std::optional<std::int64_t> minutes_per_day;
  std::optional<bool> dry_run;
};

}  // namespace
}  // namespace marrow::tools::issues

// The body checks each issue id, after the rules on the selection.
MARROW_ARGS(issues, TimelineArgs,
            ARG(query,
                "YouTrack search query selecting the issues to chart, e.g.\n"
                "`project: PROJ #Unresolved`. Provide exactly one of `query` or\n"
                "`issue_ids`."),
            ARG(issue_ids,
                "Explicit set of issue IDs to chart, in the order they should appear.\n"
                "Provide exactly one of `query` or `issue_ids`.")
                .count(),
            ARG(start_date_field, "Date custom field holding each bar's start (default `Start date`).").hidden(),
            ARG(estimation_field, "Period custom field holding each bar's duration (default `Estimation`).").hidden(),
            ARG(due_date_field,
                "Date custom field holding a stored end date, preferred over a computed\n"
                "one (default `Due date`).")
                .hidden(),
            ARG(assignee_field, "People custom field used as each bar's owner (default `Assignee`).").hidden(),
            ARG(dependency_link, "Dependency link verb; the issues a bar depends on (default `depends on`).").hidden(),
            ARG(aggregation_link, "Aggregation link verb; the parent/child rollup (default `parent for`).").hidden(),
            ARG(minutes_per_day,
                "Working minutes per day, used to turn an estimation into calendar days\n"
                "when no stored end date exists (default `480`, i.e. 8h).")
                .hidden(),
            DRY_HIDDEN);

namespace marrow::tools::issues {
namespace {

// One message covers both a missing or blank query and an empty id list.
constexpr std::string_view need_selection = "provide a non-empty query or issue_ids";

// Assigns only when `given` holds a value, so absent arguments keep the config's defaults. `T` is
// deduced from both parameters, so the argument type must match the config field's type exactly or
// the call fails to compile.
template <class T>
void override_with(T& setting, const std::optional<T>& given) {
  if (given) setting = *given;
}

ToolResult get_issue_timeline(const ToolCall& call, TimelineArgs args) {
  tallow::api::TimelineSelector selector;
  // Cases in order: with no id list, the query must be present and non-blank. With an id list, a
  // query of any content is rejected, then an empty list is rejected, then every id is checked.
  // For example, a query of "   " alone gives `need_selection`.
  if (!args.issue_ids) {
    if (!args.query || platform::text::is_blank(*args.query)) return std::unexpected(error::invalid_params(std::string(need_selection)));
    // Moves the query out of `args`, which is not read again for the selection.
    selector = tallow::api::TimelineQuery{std::move(*args.query)};
  } else {
    if (args.query) return std::unexpected(error::invalid_params("provide either query or issue_ids, not both"));
    if (args.issue_ids->empty()) return std::unexpected(error::invalid_params(std::string(need_selection)));
    // The first refused id ends the loop and its error is returned, before any server request.
    for (const auto& id : *args.issue_ids) {
      if (auto bad = refuse_bad_id("issue_ids", id)) return std::unexpected(std::move(*bad));
    }
    selector = tallow::api::TimelineIds{std::move(*args.issue_ids)};
  }

  // Starts from a default-constructed config, which the calls below override field by field.
  tallow::model::TimelineConfig config;
  override_with(config.start_field, args.start_date_field);
  override_with(config.estimation_field, args.estimation_field);
  override_with(config.due_field, args.due_date_field);
  override_with(config.assignee_field, args.assignee_field);
  override_with(config.dependency_link, args.dependency_link);
  override_with(config.aggregation_link, args.aggregation_link);
  override_with(config.minutes_per_day, args.minutes_per_day);

  // The selector and the config are passed to `build_timeline`, and its result is serialized as
  // the tool's JSON.
  return json_of(tallow::api::build_timeline(call.yt(), selector, config));
}

}  // namespace

// Registers the timeline tool as `ReadOnly`.
void define_timeline_tools(Tools& out) {
  out.push_back(define<TimelineArgs, &get_issue_timeline>({"get_issue_timeline", WriteMode::ReadOnly,
      "Read a computed Gantt-style timeline for a set of issues, selected by a YouTrack `query` or an explicit `issue_ids` list (provide exactly one). Each entry carries the resolved start/end dates, estimation, assignee, and dependency/parent/child relationships. YouTrack has no Gantt REST resource, so the timeline is computed from issue primitives; the start-date/estimation/due-date/assignee fields and the dependency/aggregation link verbs are overridable."}));
}

}  // namespace marrow::tools::issues
