// `vorn work list`: every work item of one issue as a table or JSON.
#include <fmt/format.h>

#include "commands/work/work.hpp"
#include "platform/error.hpp"
#include "platform/term/table.hpp"
#include "presentation.hpp"
#include "spindle/config.hpp"
#include "tallow/api/work_items.hpp"
#include "tallow/json/record.hpp"
#include "tallow/output.hpp"

namespace vorn::commands::work::list {

// Fetches every item before printing anything, so a failed fetch leaves stdout empty.
void run(const WorkListArgs& args, const spindle::Config& config) {
  const tallow::Client client = config.client();
  const auto items = platform::with_context(
      "list work items", [&] { return tallow::api::list_work_items_full(client, args.issue_id); });

  if (args.json) {
    // JSON mode prints the items exactly as fetched, even when there are none, and never prints
    // the "No work items" line.
    presentation::print_pretty(items);
    return;
  }
  if (items.empty()) {
    presentation::print_line(fmt::format("No work items on {}.", args.issue_id));
    return;
  }
  platform::term::Table table({"ID", "DATE", "DURATION", "AUTHOR", "TEXT"});
  // Each cell is shaped by tallow::output: the date from milliseconds, the duration as a work
  // duration, and the author by name.
  for (const auto& item : items)
    table.add_row({item.id, tallow::output::format_millis(item.date), tallow::output::work_duration(item.duration),
                   tallow::output::author_name(item.author), item.text});
  table.print_for_stdout();
}

}  // namespace vorn::commands::work::list
