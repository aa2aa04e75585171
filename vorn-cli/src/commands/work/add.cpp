// `vorn work add`: minutes and a text logged on one issue.
#include <stdexcept>

#include <fmt/format.h>

#include "commands/work/work.hpp"
#include "platform/error.hpp"
#include "presentation.hpp"
#include "runtime.hpp"
#include "spindle/config.hpp"
#include "tallow/api/work_items.hpp"

namespace vorn::commands::work::add {

// Checks the input, then sends the work item unless the dry-run flag is set. The output form is
// chosen afterwards, so --json describes the action in both cases and only the plain status line
// differs.
void run(const WorkAddArgs& args, const spindle::Config& config) {
  const tallow::Client client = config.client();
  const std::string description = presentation::join_words(args.description);
  // Checked here, before the library's own tests, for the command's wording.
  if (description.empty()) throw std::runtime_error("description is required");
  // Zero is refused here; the grammar reads minutes as plain_u32, so a negative number never
  // reaches this point.
  if (args.minutes == 0) throw std::runtime_error("minutes must be a positive integer");

  const bool dry_run = runtime::is_dry_run();
  if (!dry_run) {
    platform::with_context("add work item", [&] {
      tallow::api::add_work_item(client, args.issue_id, args.minutes, description);
    });
  }
  if (args.json) {
    auto envelope = presentation::envelope(args.issue_id, "work-add");
    envelope["minutes"] = args.minutes;
    envelope["description"] = description;
    // finish adds dry_run and ok, so the envelope shows whether anything was actually sent.
    presentation::finish(std::move(envelope));
  } else if (dry_run) {
    presentation::say(fmt::format("DRY-RUN: would log {} minutes to {} ({}).", args.minutes, args.issue_id, description));
  } else {
    presentation::say("Work item added successfully.");
  }
}

}  // namespace vorn::commands::work::add
