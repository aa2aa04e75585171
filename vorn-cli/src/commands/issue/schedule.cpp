/*
 * Sets an issue's start date, due date or both, one API call per given date, then reports what was
 * set as a JSON envelope or as one line of text. The `set` lambda writes one date and records its
 * field and date in `done`, and both output branches read only `done`. The report therefore lists
 * exactly the dates given, start before due. Under dry run the writes are skipped but `done` is
 * still filled, so the preview names the same pairs.
 */
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/issue/common.hpp"
#include "platform/error.hpp"
#include "spindle/config.hpp"
#include "tallow/api/fields.hpp"

namespace vorn::commands::issue::schedule {

void run(const spindle::Config& config, const IssueScheduleArgs& args) {
  // Either date alone is enough; with neither there would be nothing to write or report, so the
  // command fails before the client is built.
  if (!args.start_date && !args.due_date) throw std::runtime_error("pass at least one of --start-date / --due-date");
  const auto client = config.client();

  // Start before due; a failing due date leaves the start date written.
  std::vector<std::pair<std::string, std::string>> done;
  // An absent date is skipped and never reaches `done`; e.g. only --due-date gives the single pair
  // due_field=date and the text "Scheduled ID (due_field=date)."
  auto set = [&](const std::string& field, const std::optional<std::string>& date) {
    if (!date) return;
    if (!dry_run()) {
      platform::with_context(fmt::format("set {} on {}", field, args.issue_id),
                             [&] { tallow::api::set_date_field(client, args.issue_id, field, *date); });
    }
    done.emplace_back(field, *date);
  };
  set(args.start_field, args.start_date);
  set(args.due_field, args.due_date);

  if (args.json) {
    Json fields = Json::array();
    for (const auto& [field, date] : done) {
      Json entry = Json::object();
      entry["field"] = field;
      entry["date"] = date;
      fields.push_back(std::move(entry));
    }
    Json out = envelope(args.issue_id, "schedule");
    out["fields"] = std::move(fields);
    finish(std::move(out));
    return;
  }
  std::vector<std::string> pairs;
  for (const auto& [field, date] : done) pairs.push_back(fmt::format("{}={}", field, date));
  const std::string joined = join_words(pairs, ", ");
  if (dry_run()) {
    say(fmt::format("DRY-RUN: would set {} on {}.", joined, args.issue_id));
  } else {
    say(fmt::format("Scheduled {} ({}).", args.issue_id, joined));
  }
}

}  // namespace vorn::commands::issue::schedule
