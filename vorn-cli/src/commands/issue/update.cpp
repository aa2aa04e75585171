/*
 * Updates an issue's summary, description and command-language fields in up to two requests. The
 * first sends summary and description, and the second sends one command text joining state,
 * priority, type and assignee. The description comes from either a text argument or a file through
 * read_text_arg. Under dry run the planned requests are printed and nothing is sent.
 */
#include <fmt/format.h>

#include "commands/issue/common.hpp"
#include "platform/error.hpp"
#include "spindle/config.hpp"
#include "tallow/api/commands.hpp"
#include "tallow/api/issues.hpp"

namespace vorn::commands::issue::update {

std::string build_field_command(const IssueUpdateArgs& args) {
  // Fixed order: state, priority, type, assignee; pointers avoid copying the optionals. E.g. state
  // Done with assignee bob gives `state Done for bob`. An empty string is skipped like an absent
  // one.
  const std::pair<const char*, const std::optional<std::string>*> pieces[] = {
      {"state", &args.state}, {"priority", &args.priority}, {"type", &args.issue_type}, {"for", &args.assignee}};
  std::vector<std::string> words;
  for (const auto& [keyword, value] : pieces) {
    if (*value && !(*value)->empty()) words.push_back(fmt::format("{} {}", keyword, **value));
  }
  return join_words(words);
}

void run(const spindle::Config& config, const IssueUpdateArgs& args) {
  const tallow::Client client = config.client();
  const std::optional<std::string> description = read_text_arg(args.description, args.description_file);

  // An empty --state or similar passes this check but adds nothing to the command, so such a run
  // may send no request at all.
  if (!description && !args.summary && !args.state && !args.priority && !args.issue_type && !args.assignee) {
    throw std::runtime_error(
        "no fields to update: pass --summary, --description, --description-file, --state, --priority, --type, or "
        "--assignee");
  }

  const std::string command = build_field_command(args);

  // Dry run returns here, before the JSON branch, so --json with dry run prints only this text
  // plan.
  if (dry_run()) {
    say(fmt::format("DRY-RUN: would update {}", args.issue_id));
    if (args.summary) say(fmt::format("  - POST /api/issues/{} with new summary", args.issue_id));
    if (description) say(fmt::format("  - POST /api/issues/{} with new description", args.issue_id));
    if (!command.empty()) say(fmt::format("  - POST /api/commands with `{}`", command));
    return;
  }

  // The summary and description request comes first; if it throws, the command text below is not
  // applied.
  if (args.summary || description) {
    platform::with_context("update top-level fields",
                           [&] { tallow::api::update_issue(client, args.issue_id, args.summary, description); });
  }
  if (!command.empty()) {
    platform::with_context(fmt::format("apply command `{}`", command),
                           [&] { tallow::api::apply_command_one(client, command, args.issue_id); });
  }

  if (args.json) {
    Json report = Json::object();
    report["id"] = args.issue_id;
    report["command"] = command;
    // Tests only presence, so an empty --summary still reports true.
    report["summary_updated"] = args.summary.has_value();
    report["description_updated"] = description.has_value();
    print_json(report);
  } else {
    say(fmt::format("Updated {}.", args.issue_id));
  }
}

}  // namespace vorn::commands::issue::update
