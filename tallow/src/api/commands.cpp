/*
 * Sends YouTrack commands for a list of issues, either applying them or asking the assist endpoint
 * for a preview; both post the same body of command text plus issue references by readable id.
 * Setting a sprint checks board, sprint and ids, then builds the command text with
 * query::build_apply_sprint_command.
 */
#include "tallow/api/commands.hpp"

#include "platform/text.hpp"
#include "tallow/errors.hpp"
#include "tallow/query.hpp"

namespace tallow::api {

namespace {

// For command "Fixed" and ids {"A-1"} the body is {"query": "Fixed", "issues": [{"idReadable":
// "A-1"}]}.
Json command_body(std::string_view command, const std::vector<std::string>& issue_ids) {
  Json issues = Json::array();
  for (const auto& id : issue_ids) issues.push_back(Json{{"idReadable", id}});
  return Json{{"query", command}, {"issues", std::move(issues)}};
}

}  // namespace

// No check for an empty id list here, unlike assist_command and set_issues_sprint.
void apply_command(const Client& client, std::string_view command, const std::vector<std::string>& issue_ids) {
  client.post_ignore("/api/commands", command_body(command, issue_ids));
}

void apply_command_one(const Client& client, std::string_view command, std::string_view issue_id) {
  apply_command(client, command, {std::string(issue_id)});
}

model::CommandAssist assist_command(const Client& client, std::string_view command,
                                    const std::vector<std::string>& issue_ids) {
  if (issue_ids.empty()) raise(ApiError::invalid("at least one issue id is required"));
  return client.post_json<model::CommandAssist>("/api/commands/assist?fields=commands(description,error,delete),comment",
                                                command_body(command, issue_ids));
}

void set_issues_sprint(const Client& client, const std::vector<std::string>& issue_ids, std::string_view board,
                       std::string_view sprint) {
  if (platform::text::is_blank(board)) raise(ApiError::invalid("board name is required"));
  if (platform::text::is_blank(sprint)) raise(ApiError::invalid("sprint name is required"));
  if (issue_ids.empty()) raise(ApiError::invalid("at least one issue id is required"));
  // A brace in either name makes the builder fail, and that message is raised as an invalid-input
  // error.
  auto command = query::build_apply_sprint_command(board, sprint);
  if (!command) raise(ApiError::invalid(command.error()));
  apply_command(client, *command, issue_ids);
}

std::optional<std::string> project_short_from_issue_id(std::string_view issue_id) {
  // Splits at the last dash: "ABC-12" gives "ABC" and "MY-PROJ-7" gives "MY-PROJ"; "ABC" and "-5"
  // give none, while "ABC-" gives "ABC".
  const auto dash = issue_id.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  return std::string(issue_id.substr(0, dash));
}

}  // namespace tallow::api
