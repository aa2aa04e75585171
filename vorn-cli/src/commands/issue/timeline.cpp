// `vorn issue timeline` (alias `gantt`): start, end, estimate, assignee and
// relations of a set of issues, as a table or as JSON.
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/issue/common.hpp"
#include "platform/error.hpp"
#include "platform/term/table.hpp"
#include "presentation.hpp"
#include "spindle/config.hpp"
#include "tallow/api/timeline.hpp"
#include "tallow/json/record.hpp"
#include "tallow/model/timeline.hpp"

namespace vorn::commands::issue::timeline {

namespace {

// Budget passed to compact_text for the SUMMARY column.
constexpr std::size_t summary_budget = 40;

// A missing value prints as "-" so every optional table cell has text.
std::string or_dash(const std::optional<std::string>& text) { return text ? *text : "-"; }

}  // namespace

// An empty list shows "-"; e.g. {"A-1", "A-2"} shows "A-1, A-2".
std::string join_or_dash(const std::vector<std::string>& items) {
  return items.empty() ? std::string("-") : join_words(items, ", ");
}

void run(const spindle::Config& config, const IssueTimelineArgs& args) {
  tallow::api::TimelineSelector selector;
  // A query takes precedence: if both a query and ids are given, the ids are ignored. With
  // neither, the command fails before the client is built or any request is made.
  if (args.query) {
    selector = tallow::api::TimelineQuery{*args.query};
  } else if (!args.issue_ids.empty()) {
    selector = tallow::api::TimelineIds{args.issue_ids};
  } else {
    throw std::runtime_error("provide one or more issue ids or --query");
  }
  // Field names, link names and minutes_per_day come straight from the arguments; nothing here
  // checks them.
  const tallow::model::TimelineConfig settings{
      .start_field = args.start_field,
      .estimation_field = args.estimation_field,
      .due_field = args.due_field,
      .assignee_field = args.assignee_field,
      .dependency_link = args.dependency_link,
      .aggregation_link = args.aggregation_link,
      .minutes_per_day = args.minutes_per_day,
  };
  const auto client = config.client();
  const auto timeline =
      platform::with_context("build timeline", [&] { return tallow::api::build_timeline(client, selector, settings); });

  // JSON prints the whole timeline even when it has no entries, while text output prints "No
  // issues." instead of an empty table.
  if (args.json) {
    print_pretty(timeline);
    return;
  }
  if (timeline.entries.empty()) {
    print_line("No issues.");
    return;
  }
  platform::term::Table table({"ID", "SUMMARY", "START", "END", "EST (MIN)", "ASSIGNEE", "DEPENDS ON", "PARENT",
                               "CHILDREN"});
  for (const auto& e : timeline.entries) {
    // One row per entry, in the order build_timeline returned them. The estimate prints as a plain
    // number of minutes, or "-" when absent, like the other optional cells.
    table.add_row({
        e.id,
        vorn::presentation::compact_text(e.summary, summary_budget),
        or_dash(e.start_date),
        or_dash(e.end_date),
        e.estimation_minutes ? fmt::format("{}", *e.estimation_minutes) : "-",
        or_dash(e.assignee),
        join_or_dash(e.dependencies),
        or_dash(e.parent),
        join_or_dash(e.children),
    });
  }
  table.print_for_stdout();
}

}  // namespace vorn::commands::issue::timeline
