// `issue sprint set`: issues moved into a sprint of a board through the
// command language.
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "commands/issue/common.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "spindle/config.hpp"
#include "tallow/api/agile.hpp"
#include "tallow/api/commands.hpp"
#include "tallow/sprint_resolution.hpp"

namespace vorn::commands::issue::sprint_set {

namespace {

// A given, non-blank text is used as typed; a blank one counts as not given.
std::optional<std::string> given(const std::optional<std::string>& text) {
  if (text && !platform::text::is_blank(*text)) return *text;
  return std::nullopt;
}

}  // namespace

// Order: a non-blank --board, then the configured board name, else an error; this step makes no
// request.
std::string pick_board(const spindle::Config& config, const std::optional<std::string>& board) {
  if (auto chosen = given(board)) return *chosen;
  if (!config.board_name.empty()) return config.board_name;
  throw std::runtime_error("no board specified: pass --board <name> or set `config set board <name>`");
}

// Order: a non-blank --sprint, then the configured default sprint, then the current sprint among
// the board's sprints listed from the server. Only that last step makes a request.
std::string resolve_sprint(const tallow::Client& client, const spindle::Config& config, const std::string& board,
                           const std::optional<std::string>& sprint) {
  if (auto chosen = given(sprint)) return *chosen;
  if (!config.default_sprint.empty()) return config.default_sprint;
  const auto sprints = platform::with_context("list sprints", [&] { return tallow::api::list_sprints(client, board); });
  // When determine_current_sprint_now yields nothing, the command fails and asks for --sprint.
  if (auto current = tallow::sprint_resolution::determine_current_sprint_now(sprints)) return current->name;
  throw std::runtime_error(fmt::format(
      "could not determine current sprint for board '{}' (no sprints found); pass --sprint <name>", board));
}

void run(const spindle::Config& config, const IssueSprintSetArgs& args) {
  const auto client = config.client();
  // The board is resolved first because the sprint fallback lists that board's sprints.
  const std::string board = pick_board(config, args.board);
  const std::string sprint = resolve_sprint(client, config, board, args.sprint);
  // Joined only for the text message; the JSON keeps the ids as an array.
  const std::string ids = join_words(args.issue_ids, ", ");
  // All issues are moved in one call with the same board and sprint. Board and sprint are resolved
  // even under dry run, so the sprint listing can still reach the server.
  if (!dry_run()) {
    platform::with_context("apply sprint to issues",
                           [&] { tallow::api::set_issues_sprint(client, args.issue_ids, board, sprint); });
  }
  if (args.json) {
    // Unlike the single-issue commands, this object holds an `issues` array rather than going
    // through envelope(issue_id, ...).
    Json envelope = Json::object();
    envelope["issues"] = args.issue_ids;
    envelope["action"] = "sprint-set";
    envelope["board"] = board;
    envelope["sprint"] = sprint;
    finish(std::move(envelope));
    return;
  }
  say(dry_run() ? fmt::format("DRY-RUN: would move {} to sprint {} on board {}.", ids, sprint, board)
                : fmt::format("Sprint updated for {} -> {} ({}).", ids, sprint, board));
}

}  // namespace vorn::commands::issue::sprint_set
