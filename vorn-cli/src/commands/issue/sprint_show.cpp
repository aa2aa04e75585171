// `issue sprint show`: the sprints an issue belongs to.
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "commands/issue/common.hpp"
#include "platform/error.hpp"
#include "spindle/config.hpp"
#include "tallow/api/issues.hpp"
#include "tallow/json/record.hpp"
#include "tallow/model/agile.hpp"

namespace vorn::commands::issue::sprint_show {

// Prints a heading, then one line per sprint. The current sprint is marked with a leading '*' and
// the others are indented two spaces so the names line up. An empty list prints "(none)" under the
// heading.
void render(std::string_view issue_id, const std::vector<tallow::model::Sprint>& sprints) {
  print_line(fmt::format("Sprints for issue '{}':", issue_id));
  if (sprints.empty()) {
    print_line("  (none)");
    return;
  }
  for (const auto& sprint : sprints) {
    print_line(sprint.is_current ? fmt::format("* {} [current]", sprint.name) : fmt::format("  {}", sprint.name));
  }
}

void run(const spindle::Config& config, const IssueSprintShowArgs& args) {
  const auto client = config.client();
  // No dry_run() check here, since the only request is a listing.
  const auto sprints = platform::with_context(
      "list issue sprints", [&] { return tallow::api::list_issue_sprints(client, args.issue_id); });
  if (args.json) {
    // The JSON is the serialized sprint list itself, with no envelope around it.
    print_json(platform::with_context("serialize sprints as JSON", [&] { return tallow::json::to_value(sprints); }));
    return;
  }
  render(args.issue_id, sprints);
}

}  // namespace vorn::commands::issue::sprint_show
