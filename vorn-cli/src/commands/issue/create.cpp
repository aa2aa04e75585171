/*
 * Builds an issue-creation request from the arguments, taking the description from --description
 * or from --description-file. It then either prints a dry-run line, or posts the request and
 * reports the new issue as pretty JSON or a one-line summary.
 */
#include <fmt/format.h>

#include "commands/issue/common.hpp"
#include "platform/error.hpp"
#include "spindle/config.hpp"
#include "tallow/api/issues.hpp"
#include "tallow/json/record.hpp"

namespace vorn::commands::issue::create {

void run(const spindle::Config& config, const IssueCreateArgs& args) {
  const tallow::Client client = config.client();
  // The file is read before the dry-run test, so a dry run still fails on an unreadable
  // description file. A missing description becomes "".
  std::optional<std::string> description = read_text_arg(args.description, args.description_file);

  tallow::api::CreateIssueRequest request{
      .project_short_name = args.project,
      .summary = args.summary,
      .description = std::move(description).value_or(""),
      .issue_type = args.issue_type,
      .assignee = args.assignee,
  };

  if (dry_run()) {
    say(fmt::format("DRY-RUN: would POST /api/issues for project '{}' with summary '{}'", args.project, args.summary));
    return;
  }

  const tallow::model::Issue issue =
      platform::with_context("create issue", [&] { return tallow::api::create_issue(client, request); });

  if (args.json) {
    print_pretty(issue, "serialize issue as JSON");
  } else {
    say(fmt::format("Created {}: {}", issue.id_readable, issue.summary));
  }
}

}  // namespace vorn::commands::issue::create
