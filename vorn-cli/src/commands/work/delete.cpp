// `vorn work delete`: removes one work item after a y/N question.
#include <fmt/format.h>

#include "commands/work/work.hpp"
#include "platform/error.hpp"
#include "presentation.hpp"
#include "runtime.hpp"
#include "spindle/config.hpp"
#include "tallow/api/work_items.hpp"

namespace vorn::commands::work::delete_ {

// ok is the negation of aborted, so a dry run reports ok. The dry_run value is the one passed in
// rather than the run flag, and the JSON is printed even under quiet.
void emit_outcome(const WorkDeleteArgs& args, bool dry_run, bool aborted) {
  if (args.json) {
    auto envelope = presentation::envelope(args.issue_id, "work-delete");
    envelope["work_id"] = args.work_id;
    envelope["dry_run"] = dry_run;
    envelope["ok"] = !aborted;
    envelope["aborted"] = aborted;
    presentation::print_json(envelope);
  } else if (aborted) {
    presentation::say("Aborted.");
  } else if (dry_run) {
    presentation::say(fmt::format("DRY-RUN: would delete work item {} from {}.", args.work_id, args.issue_id));
  } else {
    presentation::say(fmt::format("Deleted work item {} from {}.", args.work_id, args.issue_id));
  }
}

void run(const WorkDeleteArgs& args, const spindle::Config& config) {
  const tallow::Client client = config.client();
  // A dry run returns before the question, so nothing is asked and nothing is deleted.
  if (runtime::is_dry_run()) {
    emit_outcome(args, true, false);
    return;
  }
  // Asked under quiet and --json too: the answer decides whether anything goes.
  if (!args.yes &&
      !presentation::confirm(fmt::format("Delete work item {} from {}? [y/N] ", args.work_id, args.issue_id))) {
    // A refusal or the end of input is reported as aborted without throwing, so the run still ends
    // with status 0.
    emit_outcome(args, false, true);
    return;
  }
  platform::with_context(fmt::format("delete work item {}", args.work_id),
                         [&] { tallow::api::delete_work_item(client, args.issue_id, args.work_id); });
  // Reached only after the delete call returned; a failing call throws with its context, and no
  // outcome is printed.
  emit_outcome(args, false, false);
}

}  // namespace vorn::commands::work::delete_
