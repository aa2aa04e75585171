/*
 * Sets an issue's estimation in minutes through one API call, which is skipped under dry run, then
 * reports the minutes as a JSON envelope or as one text line.
 */
#include <stdexcept>

#include <fmt/format.h>

#include "commands/issue/common.hpp"
#include "platform/error.hpp"
#include "spindle/config.hpp"
#include "tallow/api/fields.hpp"

namespace vorn::commands::issue::set_estimation {

void run(const spindle::Config& config, const IssueSetEstimationArgs& args) {
  // Checked before the configuration, so a bad number is named even without a token.
  if (args.minutes == 0) throw std::runtime_error("minutes must be a positive integer");
  const auto client = config.client();

  // Under dry run the update is skipped, yet the JSON branch below still reports the minutes, with
  // nothing in it marking them as unwritten.
  if (!dry_run()) {
    platform::with_context("update estimation",
                           [&] { tallow::api::update_estimation(client, args.issue_id, args.minutes); });
  }
  if (args.json) {
    Json out = envelope(args.issue_id, "set-estimation");
    out["minutes"] = args.minutes;
    finish(std::move(out));
  } else if (dry_run()) {
    say(fmt::format("DRY-RUN: would set estimation of {} to {} minutes.", args.issue_id, args.minutes));
  } else {
    say(fmt::format("Estimation updated for {} -> {} minutes.", args.issue_id, args.minutes));
  }
}

}  // namespace vorn::commands::issue::set_estimation
