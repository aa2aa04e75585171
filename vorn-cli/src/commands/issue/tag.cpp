// `issue tag add` and `issue tag remove`, both one command-language text.
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "commands/issue/common.hpp"
#include "platform/error.hpp"
#include "spindle/config.hpp"
#include "tallow/api/commands.hpp"

namespace vorn::commands::issue::tag {

namespace {

// The client is built before the dry-run return, so a dry run still goes through config.client().
// The command text is sent as built by the caller, e.g. tag "urgent" gives `tag urgent`.
void apply_tag(const spindle::Config& config, std::string_view issue_id, const std::string& command) {
  const auto client = config.client();
  // Under dry run nothing is sent, and the callers still print their DRY-RUN or JSON output.
  if (dry_run()) return;
  platform::with_context(fmt::format("apply `{}` to {}", command, issue_id),
                         [&] { tallow::api::apply_command_one(client, command, issue_id); });
}

// Shared by add and remove, which differ only in the action name; the tag is added to the common
// envelope before output.
void tag_envelope(std::string_view issue_id, std::string_view action, const std::string& tag) {
  Json e = envelope(issue_id, action);
  e["tag"] = tag;
  finish(std::move(e));
}

}  // namespace

void run(const spindle::Config& config, const IssueTagAddArgs& args) {
  apply_tag(config, args.issue_id, "tag " + args.tag);
  // Returning the void call ends the command after the JSON output, so the text line below is
  // skipped.
  if (args.json) return tag_envelope(args.issue_id, "tag-add", args.tag);
  say(dry_run() ? fmt::format("DRY-RUN: would tag {} with `{}`.", args.issue_id, args.tag)
                : fmt::format("Tagged {} with `{}`.", args.issue_id, args.tag));
}

void run(const spindle::Config& config, const IssueTagRemoveArgs& args) {
  // The removal goes through the same command path, with the text `remove tag <tag>`.
  apply_tag(config, args.issue_id, "remove tag " + args.tag);
  if (args.json) return tag_envelope(args.issue_id, "tag-remove", args.tag);
  say(dry_run() ? fmt::format("DRY-RUN: would remove tag `{}` from {}.", args.tag, args.issue_id)
                : fmt::format("Removed `{}` from {}.", args.tag, args.issue_id));
}

}  // namespace vorn::commands::issue::tag
