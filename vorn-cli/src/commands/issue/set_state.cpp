/*
 * Moves an issue to a state given as one or more words, joined into one text. The change is one
 * API call, skipped under dry run, and the state is then reported as JSON or as one text line.
 */
#include <stdexcept>

#include <fmt/format.h>

#include "commands/issue/common.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "spindle/config.hpp"
#include "tallow/api/fields.hpp"

namespace vorn::commands::issue::set_state {

void run(const spindle::Config& config, const IssueSetStateArgs& args) {
  const auto client = config.client();
  const std::string state = join_words(args.state);
  // A blank joined state is refused before any update call is made.
  if (platform::text::is_blank(state)) throw std::runtime_error("state value is required");

  if (!dry_run()) {
    platform::with_context("update state", [&] { tallow::api::update_state(client, args.issue_id, state); });
  }
  if (args.json) {
    Json out = envelope(args.issue_id, "set-state");
    out["state"] = state;
    finish(std::move(out));
  } else if (dry_run()) {
    say(fmt::format("DRY-RUN: would set state of {} to {}.", args.issue_id, state));
  } else {
    say(fmt::format("State updated for {} -> {}.", args.issue_id, state));
  }
}

}  // namespace vorn::commands::issue::set_state
