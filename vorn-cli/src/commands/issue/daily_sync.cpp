/*
 * Runs the combined work-log, comment and state update for one issue. It prints either a dry-run
 * plan or the list of steps the API reports as done, and on failure it lists the completed steps
 * before raising the error.
 */
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/issue/common.hpp"
#include "spindle/config.hpp"
#include "tallow/api/issues.hpp"
#include "tallow/errors.hpp"

namespace vorn::commands::issue::daily_sync {

void run(const spindle::Config& config, const IssueDailySyncArgs& args) {
  const auto client = config.client();
  // An omitted option becomes 0 or "". These values decide which lines the dry-run plan prints,
  // and the same values are passed to the API.
  const std::uint32_t minutes = args.minutes.value_or(0);
  const std::string comment = args.comment.value_or("");
  const std::string state = args.state.value_or("");
  const std::string work = args.work.value_or("");

  if (dry_run()) {
    say(fmt::format("DRY-RUN: would run daily sync for {}:", args.issue_id));
    // The work text falls back to the comment when --work is empty: --minutes 30 --comment x
    // prints "- log 30 minutes (x)".
    if (minutes != 0) say(fmt::format("- log {} minutes ({})", minutes, work.empty() ? comment : work));
    if (!comment.empty()) say(fmt::format("- add comment: {}", comment));
    if (!state.empty()) say(fmt::format("- set state to {}", state));
    return;
  }

  std::vector<std::string> steps;
  try {
    steps = tallow::api::daily_sync(client, args.issue_id, minutes, comment, state, work);
  } catch (const tallow::api::DailySyncFailure& failure) {
    // What was done stays done; say so before the error.
    if (!failure.completed().empty()) {
      // When no step completed, nothing is printed and the error stands alone.
      say(fmt::format("Partial sync for {}:", args.issue_id));
      for (const auto& step : failure.completed()) say("- " + step);
    }
    tallow::raise(failure.error());
  }
  say(fmt::format("Daily sync completed for {}.", args.issue_id));
  for (const auto& step : steps) say("- " + step);
}

}  // namespace vorn::commands::issue::daily_sync
