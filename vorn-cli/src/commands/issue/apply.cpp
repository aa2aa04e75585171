// `issue apply`: any command-language text sent to a set of issues; a dry
// run shows how YouTrack would read it.
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "commands/issue/common.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "spindle/config.hpp"
#include "tallow/api/commands.hpp"
#include "tallow/model/server.hpp"

namespace vorn::commands::issue::apply {

// Blank command text or an empty id list is refused before either API call is made. A dry run asks
// the server only to parse the text and prints each parsed command, marked ERROR where the server
// flagged it, then returns before apply_command runs.
void run(const spindle::Config& config, const IssueApplyArgs& args) {
  const auto client = config.client();
  if (platform::text::is_blank(args.command)) throw std::runtime_error("--command is required");
  if (args.issue_ids.empty()) throw std::runtime_error("at least one issue id is required");
  // The ids are joined once, e.g. "A-1, A-2", because both the dry-run line and the applied line
  // show them.
  const std::string ids = join_words(args.issue_ids, ", ");

  if (dry_run()) {
    const auto assist = platform::with_context(fmt::format("parse `{}`", args.command), [&] {
      return tallow::api::assist_command(client, args.command, args.issue_ids);
    });
    say(fmt::format("DRY-RUN: would POST /api/commands with `{}` on {} issue(s): {}", args.command,
                    args.issue_ids.size(), ids));
    for (const auto& parsed : assist.commands) {
      say(fmt::format("  {}: {}", parsed.error ? "ERROR" : "would", parsed.description_text()));
    }
    // An empty parse result gets its own line, so a dry run never prints only the header.
    if (assist.commands.empty()) say("  YouTrack parsed no commands from that string.");
    return;
  }

  platform::with_context(fmt::format("apply `{}`", args.command),
                         [&] { tallow::api::apply_command(client, args.command, args.issue_ids); });
  say(fmt::format("Applied `{}` to {}.", args.command, ids));
}

}  // namespace vorn::commands::issue::apply
